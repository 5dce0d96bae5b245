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
#include <vector>

#include "text/byte_copy.h"
#include "text/byte_vector.h"

namespace libde4 {

// How a code page reads a byte of text.
enum class ByteReading : uint8_t {
    kText,
    kNoCharacter,  // the code page does not define it: written as U+FFFD
    kControl,      // a control character (C0, DEL, C1), though not a control byte
};

// What the texts a code page converted held that it does not read as
// text: bytes it has no character for, and bytes it reads as control
// characters while they are none in ASCII (0x00 to 0x1F and 0x7F are
// control bytes under every code page, so they say nothing of a wrong
// one). Counted as the texts go by, per thread; joined with Add.
struct TextTally {
    uint64_t values = 0;  // texts holding any such byte
    uint64_t bytes = 0;   // such bytes in them, all together
    // 1 for each byte that a text held and the conversion looked at one
    // by one: those above 127 (every byte under a code page whose lower
    // half is not ASCII).
    std::array<uint8_t, 256> seen{};

    void Add(const TextTally& other) {
        values += other.values;
        bytes += other.bytes;
        for (size_t b = 0; b < seen.size(); ++b) {
            seen[b] |= other.seen[b];
        }
    }
};

class CodePage {
public:
    // The table for an iconv encoding name ("CP437", "CP850", "CP1252",
    // ...); where there is no iconv (Windows), the same names of the code
    // pages the system converts, with the same tables. Throws UsageError
    // when iconv does not know the name, or when it is no 8-bit code page
    // (UTF-8, UTF-16, UCS-2, a stateful or a multibyte encoding: one whose
    // character a byte alone may not make). Bytes the code page does not
    // define become U+FFFD.
    explicit CodePage(const std::string& name);

    const std::string& name() const { return name_; }

    ByteReading Reading(uint8_t byte) const { return reading_[byte]; }

    // The room WriteUtf8 needs for `size` bytes of text: the most bytes the
    // UTF-8 form of a byte takes (at most 4) per byte, and a word's slack.
    size_t Utf8Room(size_t size) const { return maxLength_ * size + 4; }

    // Writes the UTF-8 form of 8-bit text at `out`, which has Utf8Room
    // bytes of room, and answers its end. Plain text (every byte below 128,
    // where those stand for themselves) is one copy; other text is written
    // again a run at a time, and what it holds that is no text is counted
    // in `tally` (plain text holds nothing of the kind).
    char* WriteUtf8(char* out, const char* text, size_t size, TextTally& tally) const {
        if (ascii_ && (CopyBytesOr(out, text, size) & kHighBitsOfWord) == 0) {
            return out + size;
        }
        return WriteUtf8Bytes(out, text, size, tally);
    }

    // The same for a short text loaded whole (LoadShortText), into `out`
    // with room for 16 bytes: false, with nothing written, unless the text
    // is plain and so its own UTF-8 form.
    bool WriteShortUtf8(char* out, const ShortText& text) const {
        const uint32_t textLanes = (1u << text.length) - 1;
        if (!ascii_ || (LaneBits(text.bytes) & textLanes) != 0) {
            return false;
        }
        std::memcpy(out, &text.bytes, 16);
        return true;
    }

    // Appends the UTF-8 form of 8-bit text.
    void AppendUtf8(std::string& out, std::string_view text, TextTally& tally) const {
        const size_t at = out.size();
        out.resize(at + Utf8Room(text.size()));
        out.resize(static_cast<size_t>(
            WriteUtf8(out.data() + at, text.data(), text.size(), tally) - out.data()));
    }
    void AppendUtf8(std::string& out, std::string_view text) const {
        TextTally ignored;
        AppendUtf8(out, text, ignored);
    }
    std::string ToUtf8(std::string_view text) const {
        std::string out;
        AppendUtf8(out, text);
        return out;
    }

    // The code pages offered for a database's texts (iconv names), the
    // page's choices too: DOS's (437, 850, 866), Windows' (1250 to 1252),
    // ISO-8859-1, -2, -15 and KOI8-R.
    static const std::vector<std::string>& Offered();
    // Of the code pages offered, those under which every byte marked in
    // `seen` is text, in the order of Offered.
    static std::vector<std::string> ReadingAsText(const std::array<uint8_t, 256>& seen);

private:
    static constexpr uint64_t kHighBitsOfWord = 0x8080808080808080ull;

    // Runs of bytes that stand for themselves go over in one copy each.
    char* WriteUtf8Bytes(char* out, const char* text, size_t size, TextTally& tally) const {
        const char* p = text;
        const char* const end = p + size;
        const bool ascii = ascii_;
        uint64_t notText = 0;
        while (p != end) {
            const char* run = p;
            if (ascii) {
                // Eight bytes at a time while no high bit is set.
                while (end - p >= 8 && (LoadWord(p) & kHighBitsOfWord) == 0) {
                    p += 8;
                }
                while (p != end && static_cast<uint8_t>(*p) < 0x80) {
                    ++p;
                }
                if (p != run) {
                    out = CopyBytes(out, run, static_cast<size_t>(p - run));
                    continue;
                }
            }
            const auto b = static_cast<uint8_t>(*p++);
            std::memcpy(out, utf8_[b].data(), 4);
            out += length_[b];
            tally.seen[b] = 1;
            notText += notText_[b];
        }
        if (notText != 0) {
            tally.bytes += notText;
            ++tally.values;
        }
        return out;
    }

    // Records byte `b`'s reading from the UTF-8 form in utf8_[b], which is
    // `length` bytes long; `defined` false: the code page has no character
    // for it (written as U+FFFD).
    void Take(int b, bool defined, size_t length);

    std::string name_;
    size_t maxLength_ = 1;
    bool ascii_ = true;  // bytes 0 to 127 stand for themselves
    std::array<std::array<char, 4>, 256> utf8_{};
    std::array<uint8_t, 256> length_{};
    std::array<uint8_t, 256> notText_{};  // 1: Reading is not kText
    std::array<ByteReading, 256> reading_{};
};

}  // namespace libde4
