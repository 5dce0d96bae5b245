// Every code page both builds offer, as the library's table has it: each
// byte's UTF-8 form (as code points) and its reading, one line a byte; an
// encoding that is refused, its message. The Linux build's tables come
// from iconv, the Windows build's from MultiByteToWideChar; both must
// print code_pages.txt, byte for byte.
#include <cstdio>
#include <string>

#include "error.h"
#include "text/code_page.h"

namespace {

const char* const kNames[] = {
    "CP437", "CP737", "CP775", "CP850", "CP852", "CP855", "CP857", "CP858", "CP860", "CP861",
    "CP862", "CP863", "CP864", "CP865", "CP866", "CP869", "CP874", "CP037", "CP500", "CP875",
    "CP1026", "CP1250", "CP1251", "CP1252", "CP1253", "CP1254", "CP1255", "CP1256", "CP1257",
    "CP1258", "MACINTOSH", "KOI8-R", "KOI8-U", "ISO-8859-1", "ISO-8859-2", "ISO-8859-3",
    "ISO-8859-4", "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9",
    "ISO-8859-13", "ISO-8859-15",
    // Other names of the same, in other cases.
    "ibm850", "latin1", "Windows-1252", "l2", "cp866",
    // Refused.
    "UTF-8", "UTF-7", "UTF-16", "UCS-2", "UTF-32", "SHIFT_JIS", "CP932", "CP936", "GBK", "GB18030",
    "CP949", "EUC-KR", "BIG5", "CP950", "EUC-JP"};

// The code points of one UTF-8 sequence.
std::string CodePoints(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        unsigned long cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n && i + k < utf8.size(); ++k) {
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        char text[16];
        std::snprintf(text, sizeof text, " U+%04lX", cp);
        out += text;
        i += n;
    }
    return out;
}

}  // namespace

int main() {
    static const char* const kReadings[] = {"text", "none", "control"};
    for (const char* name : kNames) {
        try {
            const libde4::CodePage page(name);
            std::printf("%s\n", name);
            for (int b = 0; b < 256; ++b) {
                const std::string byte(1, static_cast<char>(b));
                std::printf("  %02X%s %s\n", b, CodePoints(page.ToUtf8(byte)).c_str(),
                            kReadings[static_cast<int>(page.Reading(static_cast<uint8_t>(b)))]);
            }
        } catch (const libde4::UsageError& e) {
            std::printf("%s refused: %s\n", name, e.what());
        }
    }
    return 0;
}
