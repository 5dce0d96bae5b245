// Text, date and time values: the text builders over literal field bytes,
// then the converters through the record scan; the look for a zero byte
// they share.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "records/converters.h"
#include "de_builder.h"
#include "support/guard_page.h"
#include "scan_fixture.h"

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

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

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

// Blanks before and after a text go, however many there are (texts are
// mostly padded to their field's size), and blanks inside it stay.
TEST(TextValueFormat, BlanksTrimmedWhateverTheirCount) {
    for (const std::string text :
         {"x", "a b", "Frank Castro", "ab      cd", "12345678", "a         b"}) {
        for (size_t lead = 0; lead <= 9; ++lead) {
            for (size_t trail = 0; trail <= 25; ++trail) {
                const std::string bytes = std::string(lead, ' ') + text + std::string(trail, ' ');
                char out[300];
                const auto size = static_cast<unsigned>(bytes.size());
                EXPECT_TRUE(TextValueFormat(Field(bytes, size), out));
                ASSERT_EQ(std::string(out), text) << "lead " << lead << " trail " << trail;
            }
        }
    }
}

struct DateCase {
    const char* name;
    std::string bytes;
    unsigned size;
    char separator;
    bool hasValue;
    std::string expected;  // when hasValue
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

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

// ---- through the record scan ----

namespace {

using Lines = std::vector<std::string>;

TEST(TextValueEmit, FieldsOfARecord) {
    de4test::DatabaseBuilder db;
    db.AddField(de4test::TextField("A", 10));
    db.AddField(de4test::TextField("B", 10));
    db.AddField(de4test::DateField("D"));
    db.AddField(de4test::TimeField("T"));
    db.AddRecord({de4test::EncodeText("  Hello   "), de4test::EncodeBytes(std::string_view("World\0abcd", 10)),
                  de4test::EncodeDate(12, 31, 99), de4test::EncodeTime(23, 59, 59)});
    db.AddRecord({de4test::EncodeText("          "), de4test::EncodeText("a  b"),
                  de4test::EncodeBytes(std::string_view("12\0\0\0\0", 6)), de4test::EncodeBytes("ABCDEF")});
    EXPECT_EQ(records_test::ReadAllLines(db),
              (Lines{"field \"Hello\"", "field \"World\"", "field \"12/31/99\"", "field \"23:59:59\"",
                     "break 5 tag 0 -> 0", "field \"\"", "field \"a  b\"", "field null", "field \"AB:CD:EF\"",
                     "break 5 tag 35 -> 0", "break 2 tag 0 -> 1"}));
}

// A date of four stored bytes is null even though the next field's bytes
// would complete it.
TEST(DateTimeValueEmit, ShortDateIsNull) {
    de4test::DatabaseBuilder db;
    de4test::FieldSpec day = de4test::DateField("D");
    day.size = 4;
    db.AddField(day);
    db.AddField(de4test::TextField("NEXT", 2));
    db.AddRecord({de4test::EncodeBytes("1231"), de4test::EncodeText("99")});
    EXPECT_EQ(records_test::ReadAllLines(db),
              (Lines{"field null", "field \"99\"", "break 5 tag 0 -> 0", "break 2 tag 0 -> 1"}));
}

TEST(DateTimeValueEmit, WidthOtherThanEightEndsTheScan) {
    for (const uint8_t width : {0, 6, 7, 9, 10}) {
        de4test::DatabaseBuilder db;
        db.AddField(de4test::TextField("A", 2));
        de4test::FieldSpec at = de4test::TimeField("T");
        at.width = width;
        db.AddField(at);
        db.AddRecord({de4test::EncodeText("a"), de4test::EncodeTime(1, 2, 3)});
        EXPECT_EQ(records_test::ReadAllLines(db), (Lines{"field \"a\"", "break 2 tag 0 -> 1"}))
            << "width " << int(width);
    }
}

// Text, dates and times whose bytes lie outside the data file make the
// end break, with no value for the field.
TEST(TextValueEmit, UnfetchableFieldsEndTheScan) {
    for (de4test::FieldSpec f : {de4test::TextField("X", 4), de4test::DateField("X")}) {
        f.recordOffset = 60000;
        de4test::DatabaseBuilder db;
        db.AddField(de4test::TextField("A", 2));
        db.AddField(f);
        db.AddRecord({de4test::EncodeText("a")});
        EXPECT_EQ(records_test::ReadAllLines(db), (Lines{"field \"a\"", "break 2 tag 0 -> 1"}));
    }
}

}  // namespace

TEST(FindZeroByte, AsMemchrWhereverTheZeroIsAndNoFurther) {
    de4test::BytesBeforeAGuardPage guard;
    ASSERT_TRUE(guard.ok());
    // Every count up to past the point where memchr takes over, with the
    // zero at every place or none, the bytes ending at the guard page.
    for (size_t count = 0; count <= 90; ++count) {
        uint8_t* bytes = guard.Last(count);
        for (size_t zero = 0; zero <= count; ++zero) {
            for (size_t i = 0; i < count; ++i) {
                // 0x80 and 0x01 next to the zero are what a word-wise look
                // for zeros could take for one.
                bytes[i] = i % 3 == 0 ? 0x80 : i % 3 == 1 ? 0x01 : 'a';
            }
            if (zero < count) {
                bytes[zero] = 0;
            }
            ASSERT_EQ(FindZeroByte(bytes, count), std::memchr(bytes, 0, count))
                << "count " << count << " zero at " << zero;
        }
    }
}
