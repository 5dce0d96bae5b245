#include "text/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "error.h"

namespace libde4 {
namespace {

// The code point of one character's UTF-8 form (at most 4 bytes).
uint32_t CodePoint(const std::array<char, 4>& utf8, size_t length) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(utf8[i])); };
    switch (length) {
        case 1: return byte(0);
        case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default:
            return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
                   (byte(3) & 0x3F);
    }
}

bool IsControl(uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string Hex(int b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

struct IconvClose {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

}  // namespace

CodePage::CodePage(const std::string& name) : name_(name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw UsageError("unknown encoding " + name + " (see iconv -l)");
    }
    const std::unique_ptr<void, IconvClose> closer(cd);
    static const char kReplacement[] = "\xEF\xBF\xBD";
    // Bytes that begin a character of several bytes, or a shift into
    // another character set: no 8-bit code page has any.
    int firstPart = -1;
    int parts = 0;
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        char* inPtr = &in;
        size_t inLeft = 1;
        char* outPtr = utf8_[b].data();
        size_t outLeft = utf8_[b].size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (done == static_cast<size_t>(-1) && errno == EINVAL) {
            firstPart = firstPart < 0 ? b : firstPart;
            ++parts;
        }
        if (done != static_cast<size_t>(-1) && outLeft == utf8_[b].size()) {
            // A converter that holds a letter back for an accent that may
            // follow (CP1255, CP1258) gives it when flushed.
            done = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        }
        if (done == static_cast<size_t>(-1) || inLeft != 0 || outLeft == utf8_[b].size()) {
            utf8_[b] = {kReplacement[0], kReplacement[1], kReplacement[2], 0};
            length_[b] = 3;
            reading_[b] = ByteReading::kNoCharacter;
        } else {
            length_[b] = static_cast<uint8_t>(utf8_[b].size() - outLeft);
            const uint32_t c = CodePoint(utf8_[b], length_[b]);
            const bool controlByte = b < 0x20 || b == 0x7F;
            reading_[b] = c == 0xFFFD        ? ByteReading::kNoCharacter
                          : IsControl(c) && !controlByte ? ByteReading::kControl
                                                         : ByteReading::kText;
        }
        notText_[b] = reading_[b] == ByteReading::kText ? 0 : 1;
        maxLength_ = std::max<size_t>(maxLength_, length_[b]);
        if (b < 0x80 && !(length_[b] == 1 && utf8_[b][0] == static_cast<char>(b))) {
            ascii_ = false;
        }
    }
    if (parts > 0) {
        const std::string why =
            parts == 256 ? "each of its characters takes more than one byte"
                         : "some of its characters take more than one byte (byte " +
                               Hex(firstPart) + " begins one)";
        throw UsageError(name + " is not an 8-bit code page: " + why +
                         ", while a DataEase database's texts take one byte a character "
                         "(their code page is one such as CP437, CP850 or CP1252)");
    }
}

const std::vector<std::string>& CodePage::Offered() {
    static const std::vector<std::string> kOffered = {
        "CP437", "CP850",      "CP866",      "CP1250",      "CP1251",
        "CP1252", "ISO-8859-1", "ISO-8859-2", "ISO-8859-15", "KOI8-R",
    };
    return kOffered;
}

std::vector<std::string> CodePage::ReadingAsText(const std::array<uint8_t, 256>& seen) {
    std::vector<std::string> readers;
    for (const std::string& name : Offered()) {
        try {
            const CodePage page(name);
            bool all = true;
            for (int b = 0; b < 256 && all; ++b) {
                all = !seen[b] || page.Reading(static_cast<uint8_t>(b)) == ByteReading::kText;
            }
            if (all) {
                readers.push_back(name);
            }
        } catch (const UsageError&) {
            // A system whose iconv lacks the code page offers it not.
        }
    }
    return readers;
}

}  // namespace libde4
