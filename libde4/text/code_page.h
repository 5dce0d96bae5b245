// The 8-bit code page of a document's texts, as a table of 256 UTF-8
// sequences built once through iconv. Converting a text is then a table
// look-up per byte, with no iconv call per value. The table is read-only
// once built, so one CodePage serves every document and thread of a run.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace de4host {

class CodePage {
public:
    // The table for an iconv encoding name ("CP437", "CP850", "CP1252",
    // ...). Throws UsageError when iconv does not know the name. Bytes the
    // code page does not define become U+FFFD.
    explicit CodePage(const std::string& name);

    const std::string& name() const { return name_; }

    // Appends the UTF-8 form of 8-bit text. Runs of bytes that stand for
    // themselves go over in one append each: most texts are one such run.
    void AppendUtf8(std::string& out, std::string_view text) const {
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p != end) {
            const char* run = p;
            if (ascii_) {
                // Eight bytes at a time while no high bit is set.
                while (end - p >= 8) {
                    uint64_t word;
                    std::memcpy(&word, p, 8);
                    if ((word & 0x8080808080808080ull) != 0) {
                        break;
                    }
                    p += 8;
                }
                while (p != end && static_cast<uint8_t>(*p) < 0x80) {
                    ++p;
                }
                if (p != run) {
                    out.append(run, static_cast<size_t>(p - run));
                    continue;
                }
            }
            const auto b = static_cast<uint8_t>(*p++);
            out.append(utf8_[b].data(), length_[b]);
        }
    }
    std::string ToUtf8(std::string_view text) const {
        std::string out;
        AppendUtf8(out, text);
        return out;
    }

private:
    std::string name_;
    bool ascii_ = true;  // bytes 0 to 127 stand for themselves
    std::array<std::array<char, 4>, 256> utf8_{};
    std::array<uint8_t, 256> length_{};
};

}  // namespace de4host
