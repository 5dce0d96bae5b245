#include "text/value_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "text/byte_copy.h"
#include "text/number_text.h"

namespace libde4 {
namespace {

// Long enough for any binary64 in fixed notation with 255 places.
constexpr size_t kNumberBuffer = 640;

template <typename T>
T LoadLittleEndian(const void* data) {
    // Puts the number together byte by byte, so the host's byte order and the alignment of `data`
    // do not matter.
    const auto* b = static_cast<const uint8_t*>(data);
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        v |= static_cast<uint64_t>(b[i]) << (8 * i);
    }
    T out;
    if constexpr (sizeof(T) == 4) {
        const auto v32 = static_cast<uint32_t>(v);
        std::memcpy(&out, &v32, 4);
    } else {
        std::memcpy(&out, &v, 8);
    }
    return out;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }
int Two(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Two decimal digits of each number below 100.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The count of the digits of an unsigned 32-bit integer.
[[gnu::always_inline]] inline int Uint32Digits(uint32_t u) {
    // From the count of bits: 1233 / 4096 is just above log10(2), so that
    // `t` is the count of digits or one less, which a power of ten tells.
    static constexpr uint32_t kPow10[] = {1,      10,      100,      1000,      10000,
                                          100000, 1000000, 10000000, 100000000, 1000000000};
    const auto t = static_cast<unsigned>(std::bit_width(u | 1) * 1233) >> 12;
    return static_cast<int>(t) + ((u | 1) >= kPow10[t] ? 1 : 0);
}

// What std::to_chars writes for an unsigned 32-bit integer (at most 10
// bytes), made here so that the most common numbers cost no call: the
// digits are counted first, then written from the last, two at a time.
[[gnu::always_inline]] inline char* Uint32Text(char* out, uint32_t u) {
    char* const end = out + Uint32Digits(u);
    char* p = end;
    while (u >= 100) {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * (u % 100), 2);
        u /= 100;
    }
    if (u >= 10) {
        std::memcpy(p - 2, kDigitPairs + 2 * u, 2);
    } else {
        p[-1] = static_cast<char>('0' + u);
    }
    return end;
}

// The same for a signed one (at most 11 bytes).
char* Int32Text(char* out, int32_t value) {
    if (value < 0) {
        *out++ = '-';
    }
    return Uint32Text(out, value < 0 ? 0u - static_cast<uint32_t>(value)
                                     : static_cast<uint32_t>(value));
}

// What std::to_chars(value, fixed, places) writes, made by integer
// arithmetic when the value scaled by 10^places lies surely less than a
// half from an integer below 2^51: the scaled value is off the exact one
// by half its last place at most, which is below |scaled| * 2^-52, and
// with that added the distance to the integer must stay below a half. The
// integer is then the exact value rounded, as to_chars rounds it; any
// other case (a tie, or too close to one to tell) goes to FixedNumberText.
template <typename T>
char* FixedPlaces(char* first, char* last, T value, int places) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double v = value;
    // Where arithmetic is done in double precision exactly (not in the
    // x87's wider registers), as the reasoning above needs.
    if (FLT_EVAL_METHOD == 0 && places >= 0 && places < 16 && last - first >= 40) {
        const double scaled = std::fabs(v * kPow10[places]);
        if (scaled < 0x1p51) {
            // Added to 2^52, the scaled value is rounded to an integer,
            // which then stands in the low bits of the sum.
            const double shifted = scaled + 0x1p52;
            const double rest = std::fabs(scaled - (shifted - 0x1p52));  // exact
            if (rest + scaled * 0x1p-52 < 0.5) {
                uint64_t n;
                std::memcpy(&n, &shifted, 8);
                n &= (uint64_t{1} << 52) - 1;
                const auto fraction = static_cast<size_t>(places);
                if (n <= UINT32_MAX) {
                    // The digits written where they go, not through a
                    // buffer and a copy; the point goes in by moving the
                    // last `places` of them one on.
                    const auto u = static_cast<uint32_t>(n);
                    char* p = first;
                    if (std::signbit(v)) {
                        *p++ = '-';
                    }
                    const auto count = static_cast<size_t>(Uint32Digits(u));
                    if (count <= fraction) {
                        *p++ = '0';
                        *p++ = '.';
                        std::memset(p, '0', 16);
                        return Uint32Text(p + (fraction - count), u);
                    }
                    char* const end = Uint32Text(p, u);
                    if (fraction == 0) {
                        return end;
                    }
                    for (size_t i = 0; i < fraction; ++i) {
                        end[-static_cast<ptrdiff_t>(i)] = end[-1 - static_cast<ptrdiff_t>(i)];
                    }
                    end[-static_cast<ptrdiff_t>(fraction)] = '.';
                    return end + 1;
                }
                // A larger integer: its digits, then the point put in
                // before the last `places` of them (zeros first where it has
                // fewer). It has 16 digits at most, so that 16 bytes are
                // copied each time, whatever the count (the room holds 40).
                char digits[40] = {};
                const auto count =
                    static_cast<size_t>(std::to_chars(digits, digits + 24, n).ptr - digits);
                char* p = first;
                if (std::signbit(v)) {
                    *p++ = '-';
                }
                if (count <= fraction) {
                    *p++ = '0';
                    *p++ = '.';
                    std::memset(p, '0', 16);
                    p += fraction - count;
                    std::memcpy(p, digits, 16);
                    return p + count;
                }
                std::memcpy(p, digits, 16);
                p += count - fraction;
                if (fraction == 0) {
                    return p;
                }
                *p++ = '.';
                std::memcpy(p, digits + count - fraction, 16);
                return p + fraction;
            }
        }
    }
    return FixedNumberText(first, last, value, places);
}

char* WriteHex(char* out, const void* data, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    const auto* b = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        *out++ = kHex[b[i] >> 4];
        *out++ = kHex[b[i] & 15];
    }
    return out;
}

}  // namespace

// Reads month/day/year with two digits each, and writes ten characters without a terminating zero;
// `out` is written only when the date is valid.
bool IsoDate(std::string_view text, int centuryPivot, char out[10]) {
    if (text.size() != 8 || text[2] != '/' || text[5] != '/') {
        return false;
    }
    const char* p = text.data();
    for (int i : {0, 1, 3, 4, 6, 7}) {
        if (!Digit(p[i])) {
            return false;
        }
    }
    const int month = Two(p);
    const int day = Two(p + 3);
    const int yy = Two(p + 6);
    // With a pivot of 50, 49 means 2049 and 50 means 1950.
    const int year = (yy < centuryPivot ? 2000 : 1900) + yy;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    // The century counts here: 02/29/00 is a valid day in 2000 but not in 1900.
    const int last = kDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0);
    if (day > last) {
        return false;
    }
    out[0] = static_cast<char>('0' + year / 1000);
    out[1] = static_cast<char>('0' + year / 100 % 10);
    out[2] = static_cast<char>('0' + year / 10 % 10);
    out[3] = static_cast<char>('0' + year % 10);
    out[4] = '-';
    out[5] = p[0];
    out[6] = p[1];
    out[7] = '-';
    out[8] = p[3];
    out[9] = p[4];
    return true;
}

bool IsTimeOfDay(std::string_view text) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') {
        return false;
    }
    for (int i : {0, 1, 3, 4, 6, 7}) {
        if (!Digit(text[i])) {
            return false;
        }
    }
    // 24:00:00 and a leap second, 23:59:60, are refused.
    return Two(text.data()) < 24 && Two(text.data() + 3) < 60 && Two(text.data() + 6) < 60;
}

void ValueArena::Grow(size_t n) {
    bytes_.resize(std::max(bytes_.size() * 2, used_ + n + kSlack));
}

char* ValueFormatter::WriteText(const FieldInfo& field, const char* text, size_t size, char* out,
                                Cell& cell) {
    const std::string_view raw(text, size);
    if (options_.dateFormat == DateFormat::kIso && field.mayHoldDates() && raw.size() == 8) {
        if (raw[2] == '/' && raw[5] == '/') {
            if (IsoDate(raw, options_.centuryPivot, out)) {
                cell.shape = TextShape::kDate;
                return out + 10;
            }
            // A date left blank is no date, not a wrong one.
            if (raw == "  /  /  ") {
                cell.shape = TextShape::kBlank;
            } else {
                ++invalidDates_;
            }
        } else if (raw[2] == ':' && raw[5] == ':') {
            if (IsTimeOfDay(raw)) {
                cell.shape = TextShape::kTime;
            } else if (raw == "  :  :  ") {
                cell.shape = TextShape::kBlank;
            }
        }
    }
    return codePage_.WriteUtf8(out, text, size, texts_);
}

char* ValueFormatter::WriteNumber(const FieldInfo& field, const void* data, char* out,
                                  Cell& cell) {
    char* const last = out + kNumberBuffer;
    switch (field.kind) {
        case FieldKind::kInteger:
        case FieldKind::kInteger64: {
            const bool stored = field.valueForm != DE4_VALUE_INT32;
            if (stored && options_.rawNumbers) {
                break;
            }
            int64_t v = 0;
            if (field.valueForm == DE4_VALUE_INT32) {
                int32_t i;
                std::memcpy(&i, data, 4);
                v = i;
            } else if (field.kind == FieldKind::kInteger) {
                v = LoadLittleEndian<int32_t>(data);
            } else {
                v = LoadLittleEndian<int64_t>(data);
            }
            cell.type = CellType::kInteger;
            cell.jsonNumber = true;
            cell.integer = v;
            return std::to_chars(out, last, v).ptr;
        }
        case FieldKind::kFloat32:
        case FieldKind::kFloat64: {
            if (options_.rawNumbers) {
                break;
            }
            double v;
            char* end;
            if (field.kind == FieldKind::kFloat32) {
                const float f = LoadLittleEndian<float>(data);
                v = f;
                end = field.places ? FixedPlaces(out, last, f, *field.places)
                                   : ShortestNumberText(out, last, f);
            } else {
                v = LoadLittleEndian<double>(data);
                end = field.places ? FixedPlaces(out, last, v, *field.places)
                                   : ShortestNumberText(out, last, v);
            }
            cell.type = CellType::kReal;
            cell.real = v;
            cell.jsonNumber = v - v == 0;  // finite
            return end;
        }
        case FieldKind::kText:
        case FieldKind::kUnknown:
            return out;
    }
    // The stored bytes themselves.
    cell.type = CellType::kText;
    return WriteHex(out, data, field.valueForm == DE4_VALUE_RAW8 ? 8 : 4);
}

void ValueFormatter::Format(const FieldInfo* field, const void* data, ValueArena& arena,
                            Cell& cell) {
    if (data != nullptr && field != nullptr && field->kind == FieldKind::kInteger &&
        field->valueForm == DE4_VALUE_INT32) {
        // The integers the filter hands over as machine integers.
        int32_t v;
        std::memcpy(&v, data, 4);
        char* const out = arena.Room(16);
        char* const end = Int32Text(out, v);
        Cell c;
        c.type = CellType::kInteger;
        c.jsonNumber = true;
        c.integer = v;
        c.offset = static_cast<uint32_t>(arena.size());
        c.length = static_cast<uint32_t>(end - out);
        cell = c;
        arena.Commit(end);
        return;
    }
    if (data != nullptr && field != nullptr && field->kind == FieldKind::kText && !isoDates_) {
        // Most values: a text that is only converted to UTF-8, mostly a
        // short plain one, which is then found, looked through and copied
        // as one vector.
        const auto* text = static_cast<const char*>(data);
        ShortText shortText;
        char* out = arena.Room(16);
        char* end;
        if (LoadShortText(text, shortText) && codePage_.WriteShortUtf8(out, shortText)) {
            end = out + shortText.length;
        } else {
            const size_t size = std::strlen(text);
            out = arena.Room(codePage_.Utf8Room(size));
            end = codePage_.WriteUtf8(out, text, size, texts_);
        }
        Cell c;
        c.type = CellType::kText;
        c.offset = static_cast<uint32_t>(arena.size());
        c.length = static_cast<uint32_t>(end - out);
        cell = c;
        arena.Commit(end);
        return;
    }
    cell = Cell{};
    cell.offset = static_cast<uint32_t>(arena.size());
    if (data == nullptr) {
        return;
    }
    if (field == nullptr || field->kind == FieldKind::kUnknown) {
        ++unreadable_;
        return;
    }
    if (field->kind == FieldKind::kText) {
        const auto* text = static_cast<const char*>(data);
        const size_t size = std::strlen(text);
        cell.type = CellType::kText;
        arena.Commit(WriteText(*field, text, size, arena.Room(codePage_.Utf8Room(size)), cell));
    } else {
        arena.Commit(WriteNumber(*field, data, arena.Room(kNumberBuffer), cell));
    }
    cell.length = static_cast<uint32_t>(arena.size() - cell.offset);
}

void ValueFormatter::Format(const FieldInfo* field, const void* data, std::string& arena,
                            Cell& cell) {
    scratch_.clear();
    Format(field, data, scratch_, cell);
    cell.offset = static_cast<uint32_t>(arena.size());
    arena.append(scratch_.data(), cell.length);
}

}  // namespace libde4
