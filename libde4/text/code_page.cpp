/*
 * Builds the table that turns each byte of an 8-bit text into UTF-8, from iconv or, on Windows,
 * from the system's conversion adjusted to iconv's results. Both constructors convert one byte at
 * a time into utf8_ and then call Take, which derives the lengths, readings and flags that the
 * inline conversion in the header relies on. An encoding with characters of several bytes is
 * refused with UsageError, so a finished CodePage is always a full table. ReadingAsText builds a
 * page for each offered name and tests the marked bytes against it.
 */
#include "text/code_page.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "error.h"

namespace libde4 {
namespace {

// The code point of one character's UTF-8 form (at most 4 bytes).
uint32_t CodePoint(const std::array<char, 4>& utf8, size_t length) {
    // The step through uint8_t matters where char is signed: without it a byte such as 0xE2 would
    // widen to 0xFFFFFFE2 and spoil the shifts.
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(utf8[i])); };
    switch (length) {
        case 1: return byte(0);
        case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        // For the euro sign, E2 82 AC, this is 0x2000 | 0x80 | 0x2C = 0x20AC.
        case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        // Taken as four bytes whatever the length, so callers must pass 1 to 4. Take calls this
        // for defined bytes alone, whose form is never empty.
        default:
            return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
                   (byte(3) & 0x3F);
    }
}

// The second range holds DEL as well as C1. Space (0x20) and the no-break space (0xA0) fall
// outside both.
bool IsControl(uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string Hex(int b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

// The refusal of an encoding in which `parts` bytes begin a character of
// several bytes, the first of them `firstPart` (all 256: every character).
std::string NotEightBit(const std::string& name, int parts, int firstPart) {
    // The count matters just as 256 or not 256, so a caller that knows no exact number may pass 1.
    // With 256, firstPart is not used.
    const std::string why = parts == 256 ? "each of its characters takes more than one byte"
                                         : "some of its characters take more than one byte (byte " +
                                               Hex(firstPart) + " begins one)";
    return name + " is not an 8-bit code page: " + why +
           ", while a DataEase database's texts take one byte a character "
           "(their code page is one such as CP437, CP850 or CP1252)";
}

#ifndef _WIN32
// Lets a unique_ptr own the iconv handle, so that it is closed when the constructor throws too;
// the destructor of a half-built CodePage would not run then.
struct IconvClose {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
#endif

}  // namespace

// Call this once per byte, after its UTF-8 form is in utf8_[b], since the code point is decoded
// from there. It also updates maxLength_ and ascii_, which sum up the whole table and are final
// after byte 255.
void CodePage::Take(int b, bool defined, size_t length) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    if (!defined) {
        // Overwrites whatever a failed conversion left behind. The fourth byte is filler: the
        // writer copies four bytes but moves on by length_, here 3.
        utf8_[b] = {kReplacement[0], kReplacement[1], kReplacement[2], 0};
        length_[b] = 3;
        reading_[b] = ByteReading::kNoCharacter;
    } else {
        length_[b] = static_cast<uint8_t>(length);
        const uint32_t c = CodePoint(utf8_[b], length_[b]);
        // A control byte that reads as a control character counts as text: 0x0A read as U+000A is
        // kText, while 0x85 read as U+0085 is kControl.
        const bool controlByte = b < 0x20 || b == 0x7F;
        // U+FFFD is tested even for a defined byte, because a converter may itself answer with the
        // replacement character.
        reading_[b] = c == 0xFFFD                    ? ByteReading::kNoCharacter
                      : IsControl(c) && !controlByte ? ByteReading::kControl
                                                     : ByteReading::kText;
    }
    // Kept as a number beside reading_, so that the writing loop can add it up per byte without a
    // branch.
    notText_[b] = reading_[b] == ByteReading::kText ? 0 : 1;
    // Utf8Room multiplies by this, so it must cover the longest form in the table, the three bytes
    // of U+FFFD included. With a maximum of 3, ten bytes of text get 34 bytes of room.
    maxLength_ = std::max<size_t>(maxLength_, length_[b]);
    // One differing byte in the lower half turns off the plain copy for the whole page. CP864 is
    // such a page: its 0x25 is U+066A, which takes two bytes, so copying it unchanged would write
    // a different character.
    if (b < 0x80 && !(length_[b] == 1 && utf8_[b][0] == static_cast<char>(b))) {
        ascii_ = false;
    }
}

#ifndef _WIN32

CodePage::CodePage(const std::string& name) : name_(name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    // iconv_open reports failure as -1 cast to the handle type, not as null.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw UsageError("unknown encoding " + name + " (see iconv -l)");
    }
    // Created after the check above, so the failure value is never passed to iconv_close.
    const std::unique_ptr<void, IconvClose> closer(cd);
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
        // Puts the converter back in its initial state. Without this, an unfinished character or a
        // letter held back from the previous byte could combine with this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // EINVAL means the input ended inside a character, so the byte begins a longer one. A byte
        // that is invalid in itself gives another error and is not counted here; it becomes
        // U+FFFD.
        if (done == static_cast<size_t>(-1) && errno == EINVAL) {
            firstPart = firstPart < 0 ? b : firstPart;
            ++parts;
        }
        if (done != static_cast<size_t>(-1) && outLeft == utf8_[b].size()) {
            // A converter that holds a letter back for an accent that may
            // follow (CP1255, CP1258) gives it when flushed.
            done = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        }
        // A byte is undefined if the conversion failed, left the input unread, or gave no output
        // even after the flush. Otherwise the length is the room used: 1 of 4 bytes left means 3
        // written.
        Take(b, !(done == static_cast<size_t>(-1) || inLeft != 0 || outLeft == utf8_[b].size()),
             utf8_[b].size() - outLeft);
    }
    // Refused after all 256 bytes have been tried, because the message depends on the full count
    // and names the lowest such byte.
    if (parts > 0) {
        throw UsageError(NotEightBit(name, parts, firstPart));
    }
}

#endif

#ifdef _WIN32

namespace {

// The code pages Windows converts, by the names iconv knows them by (its
// aliases too), compared without regard to case. `firstPart` for the
// encodings that are no 8-bit code page: the first byte that begins a
// character of several bytes, as iconv finds it, or 256 where every
// character takes several; those are refused by name.
struct SystemCodePage {
    // Must be in capitals, with single spaces between: the search folds the case of the name asked
    // for, not of these.
    const char* names;  // separated by spaces
    UINT codePage;
    int firstPart = -1;
    // The code page converted where the system lacks this one (wine has no
    // CP858, which is CP850 with the euro sign for one letter).
    UINT fallback = 0;
};

// Searched from the top, and the first entry holding the name wins. A code page number may occur
// twice with different first bytes, as 936, 949 and 950 do, so the number alone does not identify
// an entry.
constexpr SystemCodePage kSystemCodePages[] = {
    {"CP437 IBM437 437 CSPC8CODEPAGE437", 437},
    {"CP737", 737},
    {"CP775 IBM775 CSPC775BALTIC", 775},
    {"CP850 IBM850 850 CSPC850MULTILINGUAL", 850},
    {"CP852 IBM852 852 CSPCP852", 852},
    {"CP855 IBM855 855 CSIBM855", 855},
    {"CP857 IBM857 857 CSIBM857", 857},
    {"CP858 IBM858", 858, -1, 850},
    {"CP860 IBM860 860 CSIBM860", 860},
    {"CP861 IBM861 861 CP-IS CSIBM861", 861},
    {"CP862 IBM862 862 CSPC862LATINHEBREW", 862},
    {"CP863 IBM863 863 CSIBM863", 863},
    {"CP864 IBM864 864 CSIBM864", 864},
    {"CP865 IBM865 865 CSIBM865", 865},
    {"CP866 IBM866 866 CSIBM866", 866},
    {"CP869 IBM869 869 CP-GR CSIBM869", 869},
    {"CP874 WINDOWS-874", 874},
    {"CP037 IBM037 EBCDIC-CP-US EBCDIC-CP-CA EBCDIC-CP-WT EBCDIC-CP-NL CSIBM037", 37},
    {"CP500 IBM500 EBCDIC-CP-BE EBCDIC-CP-CH CSIBM500", 500},
    {"CP875 IBM875", 875},
    {"CP1026 IBM1026 CSIBM1026", 1026},
    {"CP1250 WINDOWS-1250 MS-EE", 1250},
    {"CP1251 WINDOWS-1251 MS-CYRL", 1251},
    {"CP1252 WINDOWS-1252 MS-ANSI", 1252},
    {"CP1253 WINDOWS-1253 MS-GREEK", 1253},
    {"CP1254 WINDOWS-1254 MS-TURK", 1254},
    {"CP1255 WINDOWS-1255 MS-HEBR", 1255},
    {"CP1256 WINDOWS-1256 MS-ARAB", 1256},
    {"CP1257 WINDOWS-1257 WINBALTRIM", 1257},
    {"CP1258 WINDOWS-1258", 1258},
    {"MACINTOSH MAC CSMACINTOSH", 10000},
    {"KOI8-R CSKOI8R", 20866},
    {"KOI8-U", 21866},
    {"ISO-8859-1 ISO8859-1 ISO_8859-1 ISO88591 LATIN1 L1 IBM819 CP819 ISO-IR-100 CSISOLATIN1",
     28591},
    {"ISO-8859-2 ISO8859-2 ISO_8859-2 ISO88592 LATIN2 L2 ISO-IR-101 CSISOLATIN2", 28592},
    {"ISO-8859-3 ISO8859-3 ISO_8859-3 ISO88593 LATIN3 L3 ISO-IR-109 CSISOLATIN3", 28593},
    {"ISO-8859-4 ISO8859-4 ISO_8859-4 ISO88594 LATIN4 L4 ISO-IR-110 CSISOLATIN4", 28594},
    {"ISO-8859-5 ISO8859-5 ISO_8859-5 ISO88595 CYRILLIC ISO-IR-144 CSISOLATINCYRILLIC", 28595},
    {"ISO-8859-6 ISO8859-6 ISO_8859-6 ISO88596 ARABIC ISO-IR-127 CSISOLATINARABIC", 28596},
    {"ISO-8859-7 ISO8859-7 ISO_8859-7 ISO88597 GREEK GREEK8 ISO-IR-126 CSISOLATINGREEK", 28597},
    {"ISO-8859-8 ISO8859-8 ISO_8859-8 ISO88598 HEBREW ISO-IR-138 CSISOLATINHEBREW", 28598},
    {"ISO-8859-9 ISO8859-9 ISO_8859-9 ISO88599 LATIN5 L5 ISO-IR-148 CSISOLATIN5", 28599},
    {"ISO-8859-13 ISO8859-13 ISO_8859-13 ISO885913 LATIN7 L7 ISO-IR-179", 28603},
    {"ISO-8859-15 ISO8859-15 ISO_8859-15 ISO885915 LATIN-9 LATIN9 ISO-IR-203", 28605},
    // Not 8-bit: refused with iconv's reasons.
    {"UTF-8 UTF8", 65001, 0xC2},
    {"UTF-7 UTF7", 65000, 0x2B},
    {"SHIFT_JIS SHIFT-JIS SJIS MS_KANJI CSSHIFTJIS CP932 IBM-943 MS932 WINDOWS-31J", 932, 0x81},
    {"CP936 GBK MS936 WINDOWS-936", 936, 0x81},
    {"GB18030", 54936, 0x81},
    {"CP949 UHC", 949, 0x81},
    {"CP950", 950, 0xA1},
    {"BIG5 BIG-5 BIG-FIVE BIGFIVE CN-BIG5 CSBIG5", 950, 0xA1},
    {"GB2312 EUC-CN EUCCN CSGB2312 CHINESE", 936, 0xA1},
    {"EUC-KR EUCKR CSEUCKR", 949, 0xA1},
    {"EUC-JP EUCJP CSEUCPKDFMTJAPANESE", 20932, 0x8E},
    {"UTF-16 UTF16 UTF-16LE UTF16LE UTF-16BE UTF16BE UCS-2 UCS2 UCS-2LE UCS-2BE UNICODE "
     "UNICODELITTLE UNICODEBIG UTF-32 UTF32 UTF-32LE UTF-32BE UCS-4 UCS4 UCS-4LE UCS-4BE "
     "ISO-10646 ISO-10646/UCS2 ISO-10646/UCS4 WCHAR_T",
     1200, 256},
};

// Where the system's table differs from iconv's, iconv's is the one every
// build reads by (code_pages.txt holds iconv's tables; the Windows build's
// test compares them). Most are bytes iconv has no character for that the
// system reads as the C1 control of the same number; the others are
// characters the two tables assign differently.
constexpr uint32_t kNone = 0xFFFFFFFF;  // no character: U+FFFD
// One correction to the system's table. A code point must fit in one UTF-16 unit, because the
// constructor stores it in a single wchar_t.
struct IconvByte {
    UINT codePage;
    uint8_t byte;
    uint32_t codePoint;
};
// Scanned in full for every byte, so the order has no effect on the result; if a page and byte
// were listed twice, the later entry would win.
constexpr IconvByte kIconvBytes[] = {
    {858, 0xD5, 0x20AC},   {864, 0x25, 0x066A},   {864, 0x9B, kNone},    {864, 0x9C, kNone},
    {864, 0x9F, kNone},    {869, 0x80, kNone},    {869, 0x81, kNone},    {869, 0x82, kNone},
    {869, 0x83, kNone},    {869, 0x84, kNone},    {869, 0x85, kNone},    {869, 0x87, kNone},
    {869, 0x93, kNone},    {869, 0x94, kNone},    {874, 0x81, kNone},    {874, 0x82, kNone},
    {874, 0x83, kNone},    {874, 0x84, kNone},    {874, 0x86, kNone},    {874, 0x87, kNone},
    {874, 0x88, kNone},    {874, 0x89, kNone},    {874, 0x8A, kNone},    {874, 0x8B, kNone},
    {874, 0x8C, kNone},    {874, 0x8D, kNone},    {874, 0x8E, kNone},    {874, 0x8F, kNone},
    {874, 0x90, kNone},    {874, 0x98, kNone},    {874, 0x99, kNone},    {874, 0x9A, kNone},
    {874, 0x9B, kNone},    {874, 0x9C, kNone},    {874, 0x9D, kNone},    {874, 0x9E, kNone},
    {874, 0x9F, kNone},    {875, 0x6A, kNone},    {875, 0x74, 0x2207},   {875, 0xDC, kNone},
    {875, 0xDD, 0x00B7},   {875, 0xE1, kNone},    {875, 0xEC, kNone},    {875, 0xED, kNone},
    {875, 0xFC, kNone},    {875, 0xFD, kNone},    {1026, 0x9D, 0x02DB},  {1026, 0xBC, 0x2014},
    {1250, 0x81, kNone},   {1250, 0x83, kNone},   {1250, 0x88, kNone},   {1250, 0x90, kNone},
    {1250, 0x98, kNone},   {1251, 0x98, kNone},   {1252, 0x81, kNone},   {1252, 0x8D, kNone},
    {1252, 0x8F, kNone},   {1252, 0x90, kNone},   {1252, 0x9D, kNone},   {1253, 0x81, kNone},
    {1253, 0x88, kNone},   {1253, 0x8A, kNone},   {1253, 0x8C, kNone},   {1253, 0x8D, kNone},
    {1253, 0x8E, kNone},   {1253, 0x8F, kNone},   {1253, 0x90, kNone},   {1253, 0x98, kNone},
    {1253, 0x9A, kNone},   {1253, 0x9C, kNone},   {1253, 0x9D, kNone},   {1253, 0x9E, kNone},
    {1253, 0x9F, kNone},   {1254, 0x81, kNone},   {1254, 0x8D, kNone},   {1254, 0x8E, kNone},
    {1254, 0x8F, kNone},   {1254, 0x90, kNone},   {1254, 0x9D, kNone},   {1254, 0x9E, kNone},
    {1255, 0x81, kNone},   {1255, 0x8A, kNone},   {1255, 0x8C, kNone},   {1255, 0x8D, kNone},
    {1255, 0x8E, kNone},   {1255, 0x8F, kNone},   {1255, 0x90, kNone},   {1255, 0x9A, kNone},
    {1255, 0x9C, kNone},   {1255, 0x9D, kNone},   {1255, 0x9E, kNone},   {1255, 0x9F, kNone},
    {1255, 0xCA, kNone},   {1257, 0x81, kNone},   {1257, 0x83, kNone},   {1257, 0x88, kNone},
    {1257, 0x8A, kNone},   {1257, 0x8C, kNone},   {1257, 0x90, kNone},   {1257, 0x98, kNone},
    {1257, 0x9A, kNone},   {1257, 0x9C, kNone},   {1257, 0x9F, kNone},   {1258, 0x81, kNone},
    {1258, 0x8A, kNone},   {1258, 0x8D, kNone},   {1258, 0x8E, kNone},   {1258, 0x8F, kNone},
    {1258, 0x90, kNone},   {1258, 0x9A, kNone},   {1258, 0x9D, kNone},   {1258, 0x9E, kNone},
    {10000, 0xBD, 0x03A9}, {10000, 0xC6, 0x0394}, {10000, 0xF0, 0xE01E}, {21866, 0xAE, 0x255D},
    {21866, 0xBE, 0x256C}, {28597, 0xA1, 0x2018}, {28597, 0xA2, 0x2019}, {28597, 0xA4, 0x20AC},
    {28597, 0xA5, 0x20AF}, {28597, 0xAA, 0x037A}, {28598, 0xAF, 0x00AF}, {28598, 0xFD, 0x200E},
    {28598, 0xFE, 0x200F},
};

// Answers a pointer into the constant table, valid for the whole run, or null for an unknown name.
// An empty name matches nothing, since no listed name is empty.
const SystemCodePage* FindSystemCodePage(const std::string& name) {
    for (const SystemCodePage& page : kSystemCodePages) {
        const std::string_view names = page.names;
        size_t at = 0;
        while (at < names.size()) {
            // The last name has no space after it, so find answers npos and min turns that into
            // the end. "CP858 IBM858" gives the ranges 0 to 5 and 6 to 12.
            const size_t end = std::min(names.find(' ', at), names.size());
            const std::string_view one = names.substr(at, end - at);
            // The sizes must agree before std::equal runs, as it reads as many characters of name
            // as the listed one has. This also keeps "CP85" from matching "CP850".
            if (one.size() == name.size() &&
                std::equal(one.begin(), one.end(), name.begin(), [](char a, char b) {
                    // Folds ASCII letters by hand, independent of the locale, so "cp850" finds
                    // CP850.
                    return a == (b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : b);
                })) {
                return &page;
            }
            at = end + 1;
        }
    }
    return nullptr;
}

}  // namespace

CodePage::CodePage(const std::string& name) : name_(name) {
    const SystemCodePage* page = FindSystemCodePage(name);
    // The 0 for an unknown name is never converted with: the checks below throw first.
    UINT system = page != nullptr ? page->codePage : 0;
    CPINFOEXW info{};
    // The system is asked just for pages listed as 8-bit. Those with a firstPart are refused below
    // by name, whether or not the system has them installed.
    if (page != nullptr && page->firstPart < 0 && GetCPInfoExW(system, 0, &info) == 0 &&
        page->fallback != 0) {
        system = page->fallback;
    }
    // Asks again because system may now be the fallback, and info must describe the page that will
    // really be used. If that one is absent as well, the name is reported as unknown.
    if (page == nullptr || (page->firstPart < 0 && GetCPInfoExW(system, 0, &info) == 0)) {
        throw UsageError("unknown encoding " + name +
                         " (the names are iconv's: CP437, CP850, CP1252, ISO-8859-1, ...)");
    }
    // firstPart is tested first because info is still all zero for such entries. MaxCharSize then
    // catches a page listed as 8-bit that the system nevertheless treats as multibyte, and its
    // first lead byte goes into the message.
    if (page->firstPart >= 0 || info.MaxCharSize != 1) {
        throw UsageError(NotEightBit(name, page->firstPart == 256 ? 256 : 1,
                                     page->firstPart >= 0 ? page->firstPart : info.LeadByte[0]));
    }
    for (int b = 0; b < 256; ++b) {
        const char in = static_cast<char>(b);
        wchar_t wide[4];
        // With this flag an invalid byte gives 0 units instead of a default character, so it
        // reaches Take as undefined.
        int units = MultiByteToWideChar(system, MB_ERR_INVALID_CHARS, &in, 1, wide, 4);
        for (const IconvByte& i : kIconvBytes) {
            // Compared with the number of the table entry, not with system. When CP858 is
            // converted through 850, its entry for 0xD5 therefore still applies and gives the euro
            // sign.
            if (i.codePage == page->codePage && i.byte == b) {
                units = i.codePoint == kNone ? 0 : 1;
                // For kNone the value is cut to fit wchar_t and means nothing, but units is 0
                // then, so it is not converted.
                wide[0] = static_cast<wchar_t>(i.codePoint);
            }
        }
        // Stays 0 when there is no character, and WideCharToMultiByte answers 0 on failure too, so
        // both cases end as U+FFFD.
        int length = 0;
        if (units > 0) {
            length = WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8_[b].data(),
                                         static_cast<int>(utf8_[b].size()), nullptr, nullptr);
        }
        Take(b, length > 0, static_cast<size_t>(std::max(length, 0)));
    }
}

#endif

// The list is built on the first call, which C++ makes safe between threads, and the reference
// stays valid from then on.
const std::vector<std::string>& CodePage::Offered() {
    static const std::vector<std::string> kOffered = {
        "CP437", "CP850",      "CP866",      "CP1250",      "CP1251",
        "CP1252", "ISO-8859-1", "ISO-8859-2", "ISO-8859-15", "KOI8-R",
    };
    return kOffered;
}

// With nothing marked in `seen`, each offered page that can be built is returned. The marks are
// raw bytes, so a tally gathered under one code page can be tested against the others.
std::vector<std::string> CodePage::ReadingAsText(const std::array<uint8_t, 256>& seen) {
    std::vector<std::string> readers;
    for (const std::string& name : Offered()) {
        // The try is inside the loop, so a page that cannot be built drops out alone and the
        // remaining names are still tested.
        try {
            const CodePage page(name);
            bool all = true;
            for (int b = 0; b < 256 && all; ++b) {
                // Unmarked bytes pass, and the first marked byte that is not text ends the loop.
                // If 0x81 is marked, CP1252 drops out because it has no character there, while
                // CP437 reads it as a letter and can stay.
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
