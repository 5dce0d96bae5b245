// Numeric-string layouts (formats 0, 3 and 4) over literal field bytes.
// Pictures (format 127) read the definition file and are covered through
// the exported entry points in record_scan_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "records/converters.h"

using namespace std::string_literals;

namespace {

struct LayoutCase {
    const char* name;
    uint8_t format;
    uint8_t width;
    std::string bytes;
    unsigned size;  // the field's own bytes: the first `size` of `bytes`
    bool hasValue;
    std::string expected;
};

class NumStringLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(NumStringLayoutTest, LaysOutTheStoredCharacters) {
    const LayoutCase& c = GetParam();
    char out[300];
    std::memset(out, 'Z', sizeof out);
    const FieldBytes field{reinterpret_cast<const uint8_t*>(c.bytes.data()),
                           static_cast<uint8_t>(c.size)};
    ASSERT_EQ(NumStringLayout(field, c.format, c.width, out), c.hasValue);
    if (c.hasValue) {
        EXPECT_EQ(std::string(out), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plain, NumStringLayoutTest,
    testing::Values(
        LayoutCase{"Digits", 0, 5, "12345", 5, true, "12345"},
        LayoutCase{"ZeroInside", 0, 5, "12\0"s "45", 5, false, ""},
        LayoutCase{"BlanksStay", 0, 5, "  345", 5, true, "  345"},
        LayoutCase{"WidthZero", 0, 0, "12345", 5, true, ""},
        LayoutCase{"OnlyWidthBytes", 0, 3, "12345", 5, true, "123"},
        LayoutCase{"ZeroAfterWidth", 0, 3, "123\0"s, 4, true, "123"},
        // Bytes past the field's size count as zero.
        LayoutCase{"SizeBelowWidth", 0, 5, "12345", 3, false, ""}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Dashed, NumStringLayoutTest,
    testing::Values(
        LayoutCase{"Full", 3, 11, "123456789", 9, true, "123-45-6789"},
        LayoutCase{"ZeroAfterFour", 3, 11, "1234\0"s "6789", 9, true, "123-4 -    "},
        LayoutCase{"FirstByteZero", 3, 11, "\0"s "23456789", 9, true, "   -  -    "},
        LayoutCase{"WidthNine", 3, 9, "123456789", 9, true, "123-45-67"},
        // A dash on the last position is followed by the step's character.
        LayoutCase{"WidthFourRunsPast", 3, 4, "1234", 4, true, "123-4"},
        LayoutCase{"WidthFourZero", 3, 4, "123\0"s, 4, true, "123-"},
        LayoutCase{"WidthSevenRunsPast", 3, 7, "1234567", 7, true, "123-45-6"},
        LayoutCase{"WidthThree", 3, 3, "123456", 6, true, "123"},
        LayoutCase{"WidthZero", 3, 0, "123", 3, true, ""},
        LayoutCase{"SizeZero", 3, 11, "123456789", 0, true, "   -  -    "},
        LayoutCase{"SizeBelowLayout", 3, 11, "123456789", 4, true, "123-4 -    "},
        LayoutCase{"SizeThreeWidthFour", 3, 4, "1234", 3, true, "123-"}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Phone, NumStringLayoutTest,
    testing::Values(
        LayoutCase{"Full", 4, 14, "1234567890", 10, true, "(123)-456-7890"},
        LayoutCase{"ZeroAfterFive", 4, 14, "12345\0"s "7890", 10, true, "(123)-45 -    "},
        LayoutCase{"FirstByteZero", 4, 14, "\0"s "234567890", 10, true, "(   )-   -    "},
        LayoutCase{"WidthTenRunsPast", 4, 10, "1234567890", 10, true, "(123)-456-7"},
        LayoutCase{"WidthFiveRunsPast", 4, 5, "1234", 4, true, "(123)-4"},
        LayoutCase{"WidthFiveZero", 4, 5, "123\0"s, 4, true, "(123)-"},
        LayoutCase{"WidthOne", 4, 1, "1234567890", 10, true, "("},
        LayoutCase{"WidthZero", 4, 0, "1234567890", 10, true, "("},
        LayoutCase{"WidthFour", 4, 4, "1234567890", 10, true, "(123"},
        LayoutCase{"SizeZero", 4, 14, "1234567890", 0, true, "(   )-   -    "},
        LayoutCase{"SizeBelowLayout", 4, 14, "1234567890", 3, true, "(123)-   -    "}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    OtherFormats, NumStringLayoutTest,
    testing::Values(LayoutCase{"One", 1, 5, "12345", 5, false, ""},
                    LayoutCase{"Two", 2, 5, "12345", 5, false, ""},
                    LayoutCase{"Five", 5, 5, "12345", 5, false, ""},
                    LayoutCase{"Nine", 9, 5, "12345", 5, false, ""},
                    LayoutCase{"OneTwentyEight", 128, 5, "12345", 5, false, ""},
                    LayoutCase{"TwoFiftyFive", 255, 5, "12345", 5, false, ""}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The widest layouts stay inside the value buffer and end where they should.
TEST(NumStringLayout, WidestLayouts) {
    const std::string digits(255, '7');
    const FieldBytes field{reinterpret_cast<const uint8_t*>(digits.data()), 255};
    char out[300];
    ASSERT_TRUE(NumStringLayout(field, 3, 255, out));
    EXPECT_EQ(std::strlen(out), 255u);
    EXPECT_EQ(std::string(out, 8), "777-77-7");
    ASSERT_TRUE(NumStringLayout(field, 4, 255, out));
    EXPECT_EQ(std::strlen(out), 255u);
    EXPECT_EQ(std::string(out, 11), "(777)-777-7");
    ASSERT_TRUE(NumStringLayout(field, 0, 255, out));
    EXPECT_EQ(std::string(out), digits);
}

}  // namespace
