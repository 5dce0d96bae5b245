// Text, date and time values: the text builders over literal field bytes.
// The converters' fetching and the host calls are covered through the
// exported entry points in record_scan_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "records/converters.h"

using namespace std::string_literals;

namespace {

// The field's bytes are `bytes`, of which only the first `size` belong to
// the field; whatever follows them must never show in the value.
FieldBytes Field(const std::string& bytes, unsigned size) {
    return FieldBytes{reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint8_t>(size)};
}

struct TextCase {
    const char* name;
    std::string bytes;
    unsigned size;
    std::string expected;
};

class TextValueFormatTest : public testing::TestWithParam<TextCase> {};

TEST_P(TextValueFormatTest, TrimsBlanksAndStopsAtZero) {
    const TextCase& c = GetParam();
    char out[300];
    std::memset(out, 'Z', sizeof out);
    EXPECT_TRUE(TextValueFormat(Field(c.bytes, c.size), out));
    EXPECT_EQ(std::string(out), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextValueFormatTest,
    testing::Values(
        TextCase{"LeadingAndTrailing", "  Hello   ", 10, "Hello"},
        TextCase{"ZeroEndsText", "World\0abcd"s, 10, "World"},
        TextCase{"AllBlanks", "          ", 10, ""},
        TextCase{"InnerBlanksKept", "a  b      ", 10, "a  b"},
        TextCase{"FullSizeNoZero", "ABCDEFGHIJ", 10, "ABCDEFGHIJ"},
        TextCase{"FirstByteZero", "\0Hello"s, 6, ""},
        TextCase{"SizeZero", "Hello", 0, ""},
        // Only the blank itself is trimmed.
        TextCase{"TabsStay", "\tab\t  ", 6, "\tab\t"},
        TextCase{"BlanksThenZero", "   \0xyz"s, 7, ""},
        // Bytes after the field's size are the next field's: not read.
        TextCase{"StopsAtSize", " abcXYZ", 4, "abc"},
        TextCase{"HighBytesKept", "\xe9t\xe9"s, 3, "\xe9t\xe9"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(TextValueFormat, LongestFieldIsCopiedWhole) {
    const std::string bytes(255, 'x');
    char out[300];
    EXPECT_TRUE(TextValueFormat(Field(bytes, 255), out));
    EXPECT_EQ(std::string(out), bytes);
}

struct DateCase {
    const char* name;
    std::string bytes;
    unsigned size;
    char separator;
    bool hasValue;
    std::string expected;  // when hasValue
};

class DateTimeValueFormatTest : public testing::TestWithParam<DateCase> {};

TEST_P(DateTimeValueFormatTest, InsertsSeparatorsOrIsNull) {
    const DateCase& c = GetParam();
    char out[300];
    const bool value = DateTimeValueFormat(Field(c.bytes, c.size), c.separator, out);
    ASSERT_EQ(value, c.hasValue);
    if (c.hasValue) {
        EXPECT_EQ(std::string(out), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeValueFormatTest,
    testing::Values(
        DateCase{"Date", "123199", 6, '/', true, "12/31/99"},
        DateCase{"Time", "235959", 6, ':', true, "23:59:59"},
        DateCase{"CharactersUnchecked", "ABCDEF", 6, '/', true, "AB/CD/EF"},
        DateCase{"ZeroAfterTwo", "12\0\0\0\0"s, 6, '/', false, ""},
        DateCase{"AllZero", "\0\0\0\0\0\0"s, 6, '/', false, ""},
        DateCase{"ZeroInLastPlace", "12319\0"s, 6, ':', false, ""},
        // Only six characters are taken, whatever the size.
        DateCase{"LongerField", "12319999", 8, '/', true, "12/31/99"},
        // A byte beyond the field's size counts as zero.
        DateCase{"SizeFour", "123199", 4, '/', false, ""},
        DateCase{"SizeFive", "123199", 5, ':', false, ""},
        DateCase{"SizeZero", "123199", 0, '/', false, ""}),
    [](const testing::TestParamInfo<DateCase>& info) { return std::string(info.param.name); });

TEST(DateTimeValueFormat, TextIsAlwaysEightCharacters) {
    char out[300];
    std::memset(out, 'Z', sizeof out);
    const std::string bytes = "010203";
    ASSERT_TRUE(DateTimeValueFormat(Field(bytes, 6), '.', out));
    EXPECT_EQ(out[8], '\0');
    EXPECT_EQ(std::string(out), "01.02.03");
}

}  // namespace
