/*
 * Writes floating-point numbers as text and reads them back. The outer functions pass each call to
 * std::to_chars and std::from_chars, or to the portable functions where the library lacks these
 * for floating point. The portable shortest text comes from trying growing digit counts until the
 * C library reads the same number back, then laying the digits out in fixed or scientific
 * notation. Portable reading checks the text's shape before strtod converts it. No state is kept
 * between calls.
 */
#include "text/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <version>

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
#define DE4_FLOAT_CHARCONV 1
#else
#define DE4_FLOAT_CHARCONV 0
#endif

namespace libde4 {

#if DE4_FLOAT_CHARCONV

char* ShortestNumberText(char* first, char* last, double value) {
    return std::to_chars(first, last, value).ptr;
}
char* ShortestNumberText(char* first, char* last, float value) {
    return std::to_chars(first, last, value).ptr;
}
char* FixedNumberText(char* first, char* last, double value, int places) {
    return std::to_chars(first, last, value, std::chars_format::fixed, places).ptr;
}
char* FixedNumberText(char* first, char* last, float value, int places) {
    return std::to_chars(first, last, value, std::chars_format::fixed, places).ptr;
}
bool ReadNumberText(std::string_view text, double& value) {
    double parsed = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // from_chars stops at the first character it cannot use: 12x parses as 12 with ptr at the x,
    // and the second test rejects it.
    if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) {
        return false;
    }
    value = parsed;
    return true;
}

#else

char* ShortestNumberText(char* first, char* last, double value) {
    return portable::ShortestNumberText(first, last, value);
}
char* ShortestNumberText(char* first, char* last, float value) {
    return portable::ShortestNumberText(first, last, value);
}
char* FixedNumberText(char* first, char* last, double value, int places) {
    return portable::FixedNumberText(first, last, value, places);
}
char* FixedNumberText(char* first, char* last, float value, int places) {
    // Widening to double is exact, so the fixed digits stay the float's own. The shortest text
    // does depend on the type: 0.1f gives 0.1, but widened first 0.10000000149011612.
    return portable::FixedNumberText(first, last, static_cast<double>(value), places);
}
bool ReadNumberText(std::string_view text, double& value) {
    return portable::ReadNumberText(text, value);
}

#endif

namespace portable {
namespace {

template <typename T>
T ReadBack(const char* text);
template <>
double ReadBack<double>(const char* text) {
    return std::strtod(text, nullptr);
}
template <>
float ReadBack<float>(const char* text) {
    // strtof rounds once, straight to float; strtod and a narrowing after it would round twice and
    // could land on a neighbouring float.
    return std::strtof(text, nullptr);
}

// Copies `text` to the caller's buffer; answers `first` when it does not
// fit (the callers' buffers always hold it).
char* Put(char* first, char* last, const char* text, size_t length) {
    if (static_cast<size_t>(last - first) < length) {
        return first;
    }
    std::memcpy(first, text, length);
    return first + length;
}

// A positive finite number as the fewest decimal digits that read back as
// it, the closest such digits where several do: digits * 10^exponent.
struct Decimal {
    uint64_t digits = 0;
    int count = 0;
    int exponent = 0;
};

int DigitCount(uint64_t v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Counts go up from one, so the first that reads back is the smallest. At max_digits10 digits (17
// for double, 9 for float) the closest decimal reads back, which ends the search. The value must
// be positive and finite; Shortest deals with the rest before.
template <typename T>
Decimal ShortestDecimal(T value) {
    constexpr int kMaxDigits = std::numeric_limits<T>::max_digits10;
    char text[48];
    Decimal d;
    for (int count = 1; count <= kMaxDigits; ++count) {
        // The closest decimal of `count` digits, d.ddde±XX.
        std::snprintf(text, sizeof text, "%.*e", count - 1, static_cast<double>(value));
        uint64_t digits = 0;
        const char* p = text;
        for (; *p != 'e'; ++p) {
            if (*p != '.') {
                digits = digits * 10 + static_cast<uint64_t>(*p - '0');
            }
        }
        // The printed exponent belongs to the first digit, while `digits` is a whole integer:
        // 1.25e+03 gives digits 125 and exponent 3 - 2 = 1.
        const int exponent = std::atoi(p + 1) - (count - 1);
        const T back = ReadBack<T>(text);
        if (back == value) {
            d = {digits, count, exponent};
            break;
        }
        // Where the number lies near the end of its reading interval (the
        // interval is narrower below a power of two), the closest decimal may
        // fall outside it and the next one on the number's other side inside.
        uint64_t other = back > value ? digits - 1 : digits + 1;
        int otherExponent = exponent;
        uint64_t low = 1;
        for (int i = 1; i < count; ++i) {
            low *= 10;
        }
        // A step past either end of the range of `count` digits must change the exponent to stay a
        // true neighbour: below 10e5 comes 99e4, not 9e5, and above 99e4 comes 10e5. With one
        // digit, 1 steps down to 0 and becomes 9.
        if (other < low) {
            other = low * 10 - 1;
            --otherExponent;
        } else if (other == low * 10) {
            other = low;
            ++otherExponent;
        }
        std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(other),
                      otherExponent);
        if (ReadBack<T>(text) == value) {
            d = {other, DigitCount(other), otherExponent};
            break;
        }
    }
    while (d.count > 1 && d.digits % 10 == 0) {
        d.digits /= 10;
        --d.count;
        ++d.exponent;
    }
    return d;
}

template <typename T>
char* Shortest(char* first, char* last, T value) {
    if (std::isnan(value)) {
        // A nan compares false with everything, so its sign has to come from signbit, not from
        // value < 0.
        return std::signbit(value) ? Put(first, last, "-nan", 4) : Put(first, last, "nan", 3);
    }
    if (std::isinf(value)) {
        return value < 0 ? Put(first, last, "-inf", 4) : Put(first, last, "inf", 3);
    }
    char text[400];
    char* p = text;
    if (std::signbit(value)) {
        *p++ = '-';
        value = -value;
    }
    if (value == 0) {
        *p++ = '0';
        return Put(first, last, text, static_cast<size_t>(p - text));
    }
    const Decimal d = ShortestDecimal(value);
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(d.digits));
    // Fixed notation where it is not longer than scientific notation.
    const int lower = d.count == 1 ? -3 : -(d.count + 3);
    const int upper = d.count == 1 ? 4 : 5;
    // Scientific takes 5 characters for one digit and count + 5 for more. Fixed takes count +
    // exponent for an integer, and 2 - exponent for a number below one, which gives the bounds. So
    // 0.001 stays fixed, as long as 1e-03, but 0.0001 becomes 1e-04.
    if (d.exponent >= lower && d.exponent <= upper) {
        if (d.exponent >= 0) {
            // An integer: its exact digits, as long as the shortest ones
            // followed by zeros, and closer to the number.
            p += std::snprintf(p, sizeof text - static_cast<size_t>(p - text), "%.0f",
                               static_cast<double>(value));
        } else if (-d.exponent < d.count) {
            // The point falls inside the digits: 1234 with exponent -2 has 4 - 2 = 2 whole digits,
            // giving 12.34.
            const int whole = d.count + d.exponent;
            std::memcpy(p, digits, static_cast<size_t>(whole));
            p += whole;
            *p++ = '.';
            std::memcpy(p, digits + whole, static_cast<size_t>(-d.exponent));
            p += -d.exponent;
        } else {
            *p++ = '0';
            *p++ = '.';
            for (int i = 0; i < -d.exponent - d.count; ++i) {
                *p++ = '0';
            }
            std::memcpy(p, digits, static_cast<size_t>(d.count));
            p += d.count;
        }
    } else {
        *p++ = digits[0];
        if (d.count > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, static_cast<size_t>(d.count - 1));
            p += d.count - 1;
        }
        // Back to the exponent of the first digit: 15 with exponent 9 is 9 + 2 - 1 = 10, written
        // 1.5e+10.
        const int scientific = d.exponent + d.count - 1;
        p += std::snprintf(p, 8, "e%c%02d", scientific < 0 ? '-' : '+', std::abs(scientific));
    }
    return Put(first, last, text, static_cast<size_t>(p - text));
}

// Takes `word` off the front of `text`, or leaves `text` unchanged when it does not match. Only
// the text's letters are lowered, so `word` must be lower case.
bool Letters(std::string_view& text, std::string_view word) {
    if (text.size() < word.size()) {
        return false;
    }
    for (size_t i = 0; i < word.size(); ++i) {
        if ((text[i] | 0x20) != word[i]) {
            return false;
        }
    }
    text.remove_prefix(word.size());
    return true;
}

size_t Digits(std::string_view& text) {
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        ++n;
    }
    text.remove_prefix(n);
    return n;
}

// Whether the whole text has the shape from_chars reads: a sign, then
// inf, infinity, nan, nan(chars), or digits with a point and an exponent.
bool NumberShape(std::string_view text, bool& nonzero) {
    nonzero = false;
    if (!text.empty() && text[0] == '-') {
        text.remove_prefix(1);
    }
    if (Letters(text, "inf")) {
        // The answer does not matter: after a plain inf nothing is left, and a broken ending such
        // as infin leaves letters that fail the next test.
        Letters(text, "inity");
        return text.empty();
    }
    if (Letters(text, "nan")) {
        if (!text.empty() && text[0] == '(' && text.back() == ')') {
            return text.find_first_not_of(
                       "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_",
                       1) == text.size() - 1;
        }
        return text.empty();
    }
    const std::string_view mantissa = text;
    size_t digits = Digits(text);
    if (!text.empty() && text[0] == '.') {
        text.remove_prefix(1);
        digits += Digits(text);
    }
    if (digits == 0) {
        return false;
    }
    // Only the part before the exponent counts, so 0e5 is a true zero, while 1e-400 is nonzero and
    // lets ReadNumberText recognise an underflow.
    nonzero = mantissa.substr(0, mantissa.size() - text.size()).find_first_of("123456789") !=
              std::string_view::npos;
    if (!text.empty() && (text[0] == 'e' || text[0] == 'E')) {
        text.remove_prefix(1);
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
            text.remove_prefix(1);
        }
        if (Digits(text) == 0) {
            return false;
        }
    }
    return text.empty();
}

}  // namespace

char* ShortestNumberText(char* first, char* last, double value) {
    return Shortest(first, last, value);
}

char* ShortestNumberText(char* first, char* last, float value) {
    return Shortest(first, last, value);
}

char* FixedNumberText(char* first, char* last, double value, int places) {
    if (std::isnan(value)) {
        return std::signbit(value) ? Put(first, last, "-nan", 4) : Put(first, last, "nan", 3);
    }
    if (std::isinf(value)) {
        return value < 0 ? Put(first, last, "-inf", 4) : Put(first, last, "inf", 3);
    }
    // snprintf also needs room for its terminating zero, so a text of exactly last - first
    // characters counts as not fitting and gives `first`.
    const int n = std::snprintf(first, static_cast<size_t>(last - first), "%.*f", places, value);
    return n >= 0 && n < last - first ? first + n : first;
}

bool ReadNumberText(std::string_view text, double& value) {
    bool nonzero = false;
    // strtod alone would also take leading blanks, a plus sign, hexadecimal digits and trailing
    // text, which must be refused here.
    if (!NumberShape(text, nonzero)) {
        return false;
    }
    const std::string terminated(text);
    const double parsed = std::strtod(terminated.c_str(), nullptr);
    // Out of range: a finite text beyond the largest number, or one too
    // small to be told from zero.
    const bool infinite = std::isinf(parsed) && terminated.find_first_of("iI") == std::string::npos;
    // strtod answers infinity for 1e999 as well as for inf; only the second has an i in its text.
    if (infinite || (parsed == 0 && nonzero)) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace portable
}  // namespace libde4
