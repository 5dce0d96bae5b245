// The host's fast paths give the text the plain ones give: numbers with
// decimal places against std::to_chars in fixed notation (ties, negative
// zero, huge and tiny values, random bit patterns), and texts through the
// code page with runs of plain ASCII between other bytes.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "host/code_page.h"
#include "host/value_text.h"

namespace {

using de4host::Cell;
using de4host::FieldInfo;
using de4host::FieldKind;

template <typename T>
std::string Expected(T v, int places) {
    char buf[700];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places);
    return std::string(buf, r.ptr);
}

template <typename T>
std::string Formatted(de4host::ValueFormatter& formatter, T v, int places) {
    FieldInfo field;
    field.kind = sizeof(T) == 8 ? FieldKind::kFloat64 : FieldKind::kFloat32;
    field.valueForm = sizeof(T) == 8 ? DE4_VALUE_RAW8 : DE4_VALUE_RAW4;
    field.numberStyle = 4;
    field.places = places;
    uint8_t stored[8] = {};
    std::memcpy(stored, &v, sizeof v);  // little-endian, as the files hold it
    std::string arena;
    Cell cell;
    formatter.Format(&field, stored, arena, cell);
    return arena.substr(cell.offset, cell.length);
}

template <typename T>
void ExpectSame(de4host::ValueFormatter& formatter, T v, int places) {
    ASSERT_EQ(Formatted(formatter, v, places), Expected(v, places))
        << (sizeof(T) == 8 ? "double " : "float ") << v << " places " << places;
}

TEST(FastPaths, FixedPlacesAsToChars) {
    const de4host::CodePage cp("CP437");
    de4host::ValueFormatter formatter(cp, {});
    const double cases[] = {0.0, -0.0, -0.001, 0.005, 0.125, 0.375, 1.005, 2.5, -2.5, 3.5,
                            7078.3, -7078.305, 28.7, 1e15, 4503599627370495.5, 9007199254740993.0,
                            1e300, -1e-300, 5e-324, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (const double v : cases) {
        for (int places = 0; places <= 20; ++places) {
            ExpectSame(formatter, v, places);
            ExpectSame(formatter, static_cast<float>(v), places);
        }
    }
    std::mt19937_64 random(8);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = random();
        const int places = static_cast<int>(random() % 17);
        double v;
        switch (i % 3) {
            case 0: std::memcpy(&v, &bits, 8); break;  // any pattern
            case 1: v = static_cast<double>(static_cast<int64_t>(bits % 20000001) - 10000000) /
                        std::pow(10.0, static_cast<double>(random() % 9));
                    break;  // money-like
            default: v = std::ldexp(static_cast<double>(bits % 4096), static_cast<int>(random() % 90) - 45);
        }
        ExpectSame(formatter, v, places);
        float f;
        const auto low = static_cast<uint32_t>(bits);
        if (i % 3 == 0) {
            std::memcpy(&f, &low, 4);
        } else {
            f = static_cast<float>(v);
        }
        ExpectSame(formatter, f, places);
    }
}

TEST(FastPaths, CodePageRunsAsByteByByte) {
    const de4host::CodePage cp437("CP437");
    const de4host::CodePage cp1252("CP1252");
    const std::string texts[] = {"", "plain", "M\x81nchen", "\x81", "ab\x81\x82" "cd\xff", "\x80x"};
    for (const de4host::CodePage* cp : {&cp437, &cp1252}) {
        for (const std::string& t : texts) {
            std::string slow;
            for (const char c : t) {
                cp->AppendUtf8(slow, std::string_view(&c, 1));
            }
            EXPECT_EQ(cp->ToUtf8(t), slow) << cp->name() << " " << t;
        }
    }
}

}  // namespace
