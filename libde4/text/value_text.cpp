/*
 * Turns one value at a time into text appended to an arena, and fills a Cell with where that text
 * lies, its type and, for numbers, the value itself. Format clears the cell, then branches on the
 * field's kind: texts go through FormatText, which may rewrite a date, and numbers through the
 * helpers above it, or out as hex when raw numbers are asked for. A value of unknown kind and a
 * wrong date are counted, and formatting goes on.
 */
#include "libde4/text/value_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "libde4/text/number_text.h"

namespace de4host {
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

// What std::to_chars(value, fixed, places) writes, made by integer
// arithmetic when the value scaled by 10^places is an integer below 2^52
// plus a remainder that is surely not a half: the remainder is exact up to
// one rounding (fma), so any other case goes to FixedNumberText.
template <typename T>
char* FixedPlaces(char* first, char* last, T value, int places) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double v = value;
    // Every table entry is an exact double, and 40 characters hold the longest result made here: a
    // sign, 16 digits and a point.
    if (places >= 0 && places < 16 && last - first >= 40) {
        const double scale = kPow10[places];
        const double scaled = v * scale;
        // NaN and infinity fail this test too and go to FixedNumberText.
        if (std::fabs(scaled) < 0x1p52) {
            const double n = std::nearbyint(scaled);
            // `scaled` may already be rounded, so the distance to n is taken from the unrounded
            // product. 3.14159 with 2 places gives n = 314 and rest 0.159, hence 3.14; 0.125 gives
            // n = 12 and rest 0.5, a tie that goes to FixedNumberText.
            const double rest = std::fma(v, scale, -n);
            if (rest < 0.5 && rest > -0.5) {
                char digits[24];
                auto u = static_cast<uint64_t>(std::fabs(n));
                int len = 0;
                do {
                    digits[len++] = static_cast<char>('0' + u % 10);
                    u /= 10;
                } while (u != 0);
                // The digits lie in reverse, last place first. Padding ensures one digit before
                // the point: 0.05 with 2 places starts as 5, is filled up to 500, and reads 0.05.
                while (len <= places) {
                    digits[len++] = '0';
                }
                char* p = first;
                // Takes the sign from v, as n can be zero: -0.001 with 2 places gives -0.00.
                if (std::signbit(v)) {
                    *p++ = '-';
                }
                for (int i = len - 1; i >= places; --i) {
                    *p++ = digits[i];
                }
                if (places > 0) {
                    *p++ = '.';
                    for (int i = places - 1; i >= 0; --i) {
                        *p++ = digits[i];
                    }
                }
                return p;
            }
        }
    }
    return FixedNumberText(first, last, value, places);
}

void AppendHex(std::string& arena, const void* data, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    const auto* b = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        arena += kHex[b[i] >> 4];
        arena += kHex[b[i] & 15];
    }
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

void ValueFormatter::FormatText(const FieldInfo& field, const char* text, std::string& arena,
                                Cell& cell) {
    // Takes the text up to its first zero byte, which must be there.
    const std::string_view raw(text);
    if (options_.dateFormat == DateFormat::kIso && field.mayHoldDates() && raw.size() == 8) {
        if (raw[2] == '/' && raw[5] == '/') {
            char iso[10];
            if (IsoDate(raw, options_.centuryPivot, iso)) {
                arena.append(iso, sizeof iso);
                cell.shape = TextShape::kDate;
                return;
            }
            // A date left blank is no date, not a wrong one.
            if (raw == "  /  /  ") {
                cell.shape = TextShape::kBlank;
            } else {
                // A wrong date such as 13/01/99 is counted, then written below as it stands.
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
    codePage_.AppendUtf8(arena, raw);
}

void ValueFormatter::Format(const FieldInfo* field, const void* data, std::string& arena,
                            Cell& cell) {
    // Cells are used again from record to record, so old content must go first. A null value
    // leaves with the offset set and nothing appended.
    cell = Cell{};
    cell.offset = static_cast<uint32_t>(arena.size());
    if (data == nullptr) {
        return;
    }
    if (field == nullptr || field->kind == FieldKind::kUnknown) {
        ++unreadable_;
        return;
    }
    char buf[kNumberBuffer];
    switch (field->kind) {
        case FieldKind::kText:
            cell.type = CellType::kText;
            FormatText(*field, static_cast<const char*>(data), arena, cell);
            cell.length = static_cast<uint32_t>(arena.size() - cell.offset);
            return;
        case FieldKind::kInteger:
        case FieldKind::kInteger64: {
            // The int32 form arrives as a number in the host's byte order; other forms are stored
            // bytes, read as little-endian. Only the latter can be shown raw, by leaving the
            // switch for the hex at the end.
            const bool stored = field->valueForm != DE4_VALUE_INT32;
            if (stored && options_.rawNumbers) {
                break;
            }
            int64_t v = 0;
            if (field->valueForm == DE4_VALUE_INT32) {
                int32_t i;
                std::memcpy(&i, data, 4);
                v = i;
            } else if (field->kind == FieldKind::kInteger) {
                v = LoadLittleEndian<int32_t>(data);
            } else {
                v = LoadLittleEndian<int64_t>(data);
            }
            cell.type = CellType::kInteger;
            cell.jsonNumber = true;
            cell.integer = v;
            arena.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
            cell.length = static_cast<uint32_t>(arena.size() - cell.offset);
            return;
        }
        case FieldKind::kFloat32:
        case FieldKind::kFloat64: {
            if (options_.rawNumbers) {
                break;
            }
            double v;
            char* end;
            if (field->kind == FieldKind::kFloat32) {
                // The text comes from the float, not from the widened v, which would show digits
                // the float does not hold.
                const float f = LoadLittleEndian<float>(data);
                v = f;
                end = field->places ? FixedPlaces(buf, buf + sizeof buf, f, *field->places)
                                    : ShortestNumberText(buf, buf + sizeof buf, f);
            } else {
                v = LoadLittleEndian<double>(data);
                end = field->places ? FixedPlaces(buf, buf + sizeof buf, v, *field->places)
                                    : ShortestNumberText(buf, buf + sizeof buf, v);
            }
            cell.type = CellType::kReal;
            cell.real = v;
            // Infinity and NaN have no form in JSON; v - v is NaN for both.
            cell.jsonNumber = v - v == 0;  // finite
            arena.append(buf, end);
            cell.length = static_cast<uint32_t>(arena.size() - cell.offset);
            return;
        }
        case FieldKind::kUnknown:
            return;
    }
    // The stored bytes themselves.
    cell.type = CellType::kText;
    // Bytes go out in stored order: a float32 of 1.0 reads 0000803f.
    AppendHex(arena, data, field->valueForm == DE4_VALUE_RAW8 ? 8 : 4);
    cell.length = static_cast<uint32_t>(arena.size() - cell.offset);
}

}  // namespace de4host
