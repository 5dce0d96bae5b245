// The portable number text (printf and strtod, for C++ libraries without
// floating-point to_chars) against to_chars and from_chars themselves: the
// same text for every number, and the same reading of every text.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/float_bits.h"
#include "text/number_text.h"

namespace libde4test {
namespace {

using namespace libde4;

// Checks the portable conversions by running them beside the standard library's and comparing
// results, so no expected text is written down here. Four small helpers turn a number into a
// string, one native and one portable for each of the shortest and fixed forms; each builds its
// string from the buffer start and the end pointer the conversion returns. Hand-picked values come
// first, then pseudo-random ones from fixed seeds, so a mismatch can be reproduced. The reading
// test goes the other way, feeding texts to both readers.
template <typename T>
std::string Native(T v) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}
template <typename T>
std::string Portable(T v) {
    char buf[64];
    return std::string(buf, portable::ShortestNumberText(buf, buf + sizeof buf, v));
}
std::string NativeFixed(double v, int places) {
    // The longest double has 309 digits before the point; with a sign, the point and the 255
    // places asked for below it still fits.
    char buf[700];
    return std::string(buf,
                       std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places).ptr);
}
std::string PortableFixed(double v, int places) {
    char buf[700];
    return std::string(buf, portable::FixedNumberText(buf, buf + sizeof buf, v, places));
}

using de4test::FromBits;

// Numbers where the choices of the shortest text lie: the switch between
// fixed and scientific notation, integers beyond 2^53 (exact digits), the
// narrow reading interval just at and above a power of two, the ends of
// the range, ties, and the values the filter's money fields hold.
template <typename T>
std::vector<T> Awkward() {
    using L = std::numeric_limits<T>;
    std::vector<T> v = {0, -0.0f, 1, -1, 0.1f, 0.5, 2.5, 1e-3f, 1e-4f, 1e-5f, 1234e-7f, 1234e-8f,
                        1e4f, 1e5f, 12345, 123456, 1234567, 1.5e7f, 3e10f, L::max(), L::lowest(),
                        L::min(), L::denorm_min(), L::epsilon(), L::infinity(), -L::infinity(),
                        L::quiet_NaN(), -L::quiet_NaN()};
    for (int e = -40; e <= 40; ++e) {
        const T p = static_cast<T>(std::pow(10.0, e));
        v.insert(v.end(), {p, std::nextafter(p, T(0)), std::nextafter(p, L::infinity())});
    }
    // Starts at the smallest subnormal, 2^-1074 for double and 2^-149 for float. Steps of 3 land
    // exactly on the largest power of two, 2^1023 and 2^127; one exponent more would overflow to
    // infinity.
    for (int e = L::min_exponent - L::digits; e < L::max_exponent; e += 3) {
        const T p = std::ldexp(T(1), e);
        v.insert(v.end(), {p, std::nextafter(p, T(0)), std::nextafter(p, L::infinity()),
                           std::nextafter(std::nextafter(p, L::infinity()), L::infinity())});
    }
    for (int cents = -100000; cents <= 100000; cents += 137) {
        v.push_back(static_cast<T>(cents / 100.0));
    }
    return v;
}

// Returns void because gtest's ASSERT macros need it; the first mismatch ends the whole comparison
// for that type.
template <typename T>
void ExpectShortestAlike() {
    for (const T x : Awkward<T>()) {
        ASSERT_EQ(Portable(x), Native(x)) << "bits of " << Native(x);
    }
    std::mt19937_64 random(42);
    for (int i = 0; i < 30000; ++i) {
        const T x = FromBits<T>(random());
        ASSERT_EQ(Portable(x), Native(x));
        // Numbers of few digits and a modest exponent, as data holds them.
        const T y = static_cast<T>(static_cast<double>(random() % 2000001) *
                                   std::pow(10.0, static_cast<int>(random() % 31) - 15));
        ASSERT_EQ(Portable(y), Native(y));
    }
}

TEST(PortableNumberText, ShortestDoubleAsToChars) { ExpectShortestAlike<double>(); }
// Float needs its own run, since the shortest text depends on the type's neighbours: 0.1f gives
// 0.1, but widened to double it gives 0.10000000149011612.
TEST(PortableNumberText, ShortestFloatAsToChars) { ExpectShortestAlike<float>(); }

TEST(PortableNumberText, FixedPlacesAsToChars) {
    // Ties go to even; exact halves only where the binary value is one.
    const struct {
        // 0.125 is an exact tie and gives 0.12, while 0.375 gives 0.38. 1.005 is stored slightly
        // below the half and gives 1.00. 1e15 + 0.3 is stored as 1e15 + 0.25, so one place is a
        // tie again.
        double v;
        int places;
    } cases[] = {{0.125, 2}, {0.375, 2}, {2.5, 0}, {3.5, 0}, {-0.5, 0}, {-0.0, 3},
                 {1e300, 2}, {-1.7976931348623157e308, 5}, {5e-324, 255}, {1.005, 2},
                 {2.675, 2}, {1e15 + 0.3, 1}, {0.1, 40}};
    for (const auto& c : cases) {
        EXPECT_EQ(PortableFixed(c.v, c.places), NativeFixed(c.v, c.places)) << c.v;
    }
    for (const double x : Awkward<double>()) {
        for (int places : {0, 1, 2, 4, 9, 17}) {
            ASSERT_EQ(PortableFixed(x, places), NativeFixed(x, places)) << x << " " << places;
        }
    }
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        // A 53-bit integer converts exactly, and dividing by a power of two keeps it exact. Small
        // shifts make real ties: an odd integer shifted by 1 ends in .5, a tie at 0 places.
        const double x = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 80));
        const int places = static_cast<int>(random() % 20);
        ASSERT_EQ(PortableFixed(x, places), NativeFixed(x, places)) << x << " " << places;
        const auto f = static_cast<float>(x);
        ASSERT_EQ(PortableFixed(f, places), NativeFixed(f, places));
    }
}

TEST(PortableNumberText, ReadsAsFromChars) {
    // Includes forms strtod accepts by itself but from_chars does not, such as a leading blank, a
    // plus sign and hexadecimal.
    const char* texts[] = {"0",       "-0",       "12.50",    "00012.50", "1.",     ".5",
                           "1e5",     "1E-5",     "1e+05",    "1e",       "1e+",    "e5",
                           "-",       "",         "+1",       " 1",       "1 ",     "0x10",
                           "inf",     "-inf",     "INF",      "infinity", "infin",  "nan",
                           "-nan",    "nan(123)", "nan(",     "1e400",    "-1e400", "1e-400",
                           "4e-320",  "0e999",    "1.5.5",    "--1",      "1,5",    "9e999",
                           "-9e999",  "2.2250738585072011e-308"};
    for (const char* t : texts) {
        // No text in the list spells -7, so a reader that writes its output despite refusing the
        // text shows up.
        double native = -7, mine = -7;
        const bool n = ReadNumberText(t, native);
        const bool p = portable::ReadNumberText(t, mine);
        EXPECT_EQ(p, n) << '"' << t << '"';
        if (n && p) {
            // Compares bytes because == would take -0 for 0; NaNs never compare equal and may
            // differ in bits, so two of them count as alike.
            EXPECT_EQ(std::memcmp(&mine, &native, 8) == 0 || (std::isnan(mine) && std::isnan(native)),
                      true)
                << '"' << t << '"';
        } else {
            EXPECT_EQ(mine, -7) << "untouched: \"" << t << '"';
        }
    }
    std::mt19937_64 random(9);
    for (int i = 0; i < 20000; ++i) {
        const double x = FromBits<double>(random());
        // The fixed text may run to hundreds of digits for a large number, or round a tiny one to
        // zero.
        for (const std::string& t : {Native(x), NativeFixed(x, static_cast<int>(random() % 12))}) {
            double native = 0, mine = 0;
            ASSERT_EQ(portable::ReadNumberText(t, mine), ReadNumberText(t, native)) << t;
            ASSERT_TRUE(std::memcmp(&mine, &native, 8) == 0 || std::isnan(native)) << t;
        }
    }
}

}  // namespace
}  // namespace libde4test
