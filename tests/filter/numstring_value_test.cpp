// Numeric-string values: the layouts of formats 0, 3 and 4 over literal
// field bytes, then, through the record scan, pictures (format 127) from
// the definition file and the fetch that comes before every format.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "records/converters.h"
#include "de_builder.h"
#include "scan_fixture.h"

using namespace std::string_literals;

namespace {

// Checks how stored bytes become a numeric string's text, on two levels. Layout cases call
// NumStringLayout directly on literal bytes and compare its return value and the text it leaves in
// the buffer. The later tests build a small database around one numeric string and compare the
// lines the record scan gives, so they also tell a null field, after which the scan goes on, from
// a field that ends the scan. Pictures are tested on the second level alone, since their
// characters come from the definition file.
struct LayoutCase {
    const char* name;
    uint8_t format;
    uint8_t width;
    std::string bytes;
    unsigned size;  // the field's own bytes: the first `size` of `bytes`
    bool hasValue;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is shown by its
// name instead of a dump of the struct's bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class NumStringLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(NumStringLayoutTest, LaysOutTheStoredCharacters) {
    const LayoutCase& c = GetParam();
    char out[300];
    // The filler makes a terminator put too late visible: the text compared below would then carry
    // Zs behind the expected characters.
    std::memset(out, 'Z', sizeof out);
    // The view may be shorter than the string behind it. In SizeBelowWidth the size is 3 while '4'
    // and '5' still lie in memory, so a layout that ignored the size would find real digits and
    // return true.
    const FieldBytes field{reinterpret_cast<const uint8_t*>(c.bytes.data()),
                           static_cast<uint8_t>(c.size)};
    ASSERT_EQ(NumStringLayout(field, c.format, c.width, out), c.hasValue);
    // Without a value the buffer's content is left unchecked, so `expected` is just a placeholder
    // in those cases.
    if (c.hasValue) {
        EXPECT_EQ(std::string(out), c.expected);
    }
}

// Format 0 copies `width` bytes and has no value if one of them is zero; a zero behind the width
// does no harm. Literals with a zero inside are split after it, because "\045" would be read as
// one octal escape, and the s suffix keeps the characters behind the zero in the string.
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

// Dashes stand at positions 3 and 6, and from the first zero byte on the remaining places are
// blank, even if later bytes hold digits. The width is tested once per step, and a step may write
// a dash and a character: with width 4, "1234" gives "123-4", five characters. With a zero as
// fourth byte the same width gives "123-".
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

// The opening parenthesis is written before the width is looked at, so width 0 still gives "(". A
// step may also write more than one character: with width 5 the step at position 4 adds ")-" and
// the next digit, giving the seven characters "(123)-4".
INSTANTIATE_TEST_SUITE_P(
    Phone, NumStringLayoutTest,
    testing::Values(
        LayoutCase{"Full", 4, 14, "1234567890", 10, true, "(123)-456-7890"},
        LayoutCase{"ZeroAfterFive", 4, 14, "12345\0"s "7890", 10, true, "(123)-45 -    "},
        LayoutCase{"ZeroNinth", 4, 14, "12345678\0"s "0", 10, true, "(123)-456-78  "},
        LayoutCase{"ZeroLast", 4, 14, "123456789\0"s, 10, true, "(123)-456-789 "},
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

// Format 127 is absent here because it needs a picture; its neighbour 128 has no layout.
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
    // 255 is the largest size and width a uint8_t holds. Digits go on past the usual nine or ten
    // until the width is reached: format 3 takes 253 of them beside its 2 dashes, format 4 takes
    // 251 beside its 4 fixed characters.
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

// ---- through the record scan: pictures and the fetch ----

namespace {

using Lines = std::vector<std::string>;
using de4test::DatabaseBuilder;

// Fourteen characters with ten '0' places. Each '0' takes the next stored character, and the
// others are copied as they are.
const char kPicture[] = "(000) 000-0000";

// One numeric string and a text field behind it, one record; the lines of
// the record's fields, or of what ended the scan.
Lines ReadNumString(de4test::FieldSpec field, de4test::Bytes stored, DatabaseBuilder db = {}) {
    db.AddField(std::move(field));
    db.AddField(de4test::TextField("TAIL", 4));
    // The text field's bytes give the scan something to report after the number, which proves that
    // it went on.
    db.AddRecord({std::move(stored), de4test::EncodeText("tail")});
    return records_test::ReadAllLines(db);
}

// What a scan that ran to its end reports: both fields, one break 5 for the record and the closing
// break 2.
Lines Value(const std::string& text) {
    return {"field \"" + text + "\"", "field \"tail\"", "break 5 tag 0 -> 0", "break 2 tag 0 -> 1"};
}

// The scan stopped at the numeric string: neither the tail nor the record's own break 5 appears. A
// null value differs, as it leaves both in place.
const Lines kNoValue = {"break 2 tag 0 -> 1"};

struct PictureCase {
    const char* name;
    uint8_t width;
    std::string stored;
    std::string expected;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class PictureTest : public testing::TestWithParam<PictureCase> {};

// The stored size stays 10 while the width varies. Unlike format 4, a picture stops exactly at the
// width: width 10 ends on the dash in "(555) 123-", and width 0 gives an empty text without the
// parenthesis.
TEST_P(PictureTest, StoredCharactersInTheZeroPlaces) {
    const PictureCase& c = GetParam();
    const de4test::FieldSpec f = de4test::PictureField("P", kPicture, 10, c.width);
    EXPECT_EQ(ReadNumString(f, de4test::EncodeBytes(c.stored)), Value(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureTest,
    testing::Values(PictureCase{"Full", 14, "5551234567", "(555) 123-4567"},
                    PictureCase{"ZeroAfterFive", 14, "12345\0"s "7890", "(123) 45 -    "},
                    PictureCase{"FirstByteZero", 14, "\0"s "551234567", "(   )    -    "},
                    PictureCase{"WidthTen", 10, "5551234567", "(555) 123-"},
                    PictureCase{"WidthTwentyEndsWithThePicture", 20, "5551234567", "(555) 123-4567"},
                    PictureCase{"WidthZero", 0, "5551234567", ""}),
    [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

// The field's own bytes only: a zero byte beyond them.
TEST(Picture, SizeBelowTheZeroPlaces) {
    // Size 4 and width 14: the four characters fill the first four places, and the other six
    // become blanks between the picture's own characters.
    const de4test::FieldSpec f = de4test::PictureField("P", kPicture, 4, 14);
    EXPECT_EQ(ReadNumString(f, de4test::EncodeBytes("5551")), Value("(555) 1  -    "));
}

// The picture is the last thing in the definition file, cut after "(00".
class CutPictureTest : public testing::Test {
protected:
    Lines Read(uint8_t width, size_t keep) {
        DatabaseBuilder db;
        db.AddField(de4test::PictureField("P", kPicture, 10, width));
        db.AddField(de4test::TextField("TAIL", 4));
        // A first build, with the same fields the real one will have, tells where the text pool
        // starts. The picture must lie at offset 0 of the pool, or `keep` would not count picture
        // characters.
        const de4test::BuiltDatabase built = db.Build();
        EXPECT_EQ(built.descriptors[0][4], 0) << "the picture opens the text pool";
        db.layout.truncateAt = static_cast<size_t>(built.textBase) + keep;
        // ReadNumString adds both fields itself, so it gets a fresh builder that carries just the
        // layout with the cut; passing `db` would add the fields twice.
        return ReadNumString(db.fields()[0], de4test::EncodeBytes("5551234567"), [&] {
            DatabaseBuilder d;
            d.layout = db.layout;
            return d;
        }());
    }
};

// The file ends right where the picture would begin, yet the value is an empty text and the scan
// goes on.
TEST_F(CutPictureTest, WidthZeroReadsNoPictureCharacter) {
    EXPECT_EQ(Read(0, 0), Value(""));
}

// Width 3 needs "(00" and no more, so the missing fourth character does not matter.
TEST_F(CutPictureTest, CharactersBeforeTheCutAreEnough) {
    EXPECT_EQ(Read(3, 3), Value("(55"));
}

TEST_F(CutPictureTest, EndOfFileInsideThePictureEndsTheScan) {
    // One character too few is enough to end the scan, and the part already laid out, "(55", is
    // not handed over.
    EXPECT_EQ(Read(4, 3), kNoValue);
    EXPECT_EQ(Read(14, 3), kNoValue);
    EXPECT_EQ(Read(1, 0), kNoValue);
}

TEST(NumStringValueEmit, LayoutsOfARecord) {
    EXPECT_EQ(ReadNumString(de4test::NumStringField("S", 3, 9), de4test::EncodeDigits("123456789")),
              Value("123-45-6789"));
    EXPECT_EQ(ReadNumString(de4test::NumStringField("S", 4, 10), de4test::EncodeDigits("1234567890")),
              Value("(123)-456-7890"));
    EXPECT_EQ(ReadNumString(de4test::NumStringField("S", 0, 5, 5), de4test::EncodeDigits("12345")),
              Value("12345"));
    // Two digits do not fill the five places of format 0, so the field is null instead of a
    // shortened "12".
    EXPECT_EQ(ReadNumString(de4test::NumStringField("S", 0, 5, 5), de4test::EncodeDigits("12", 5)),
              (Lines{"field null", "field \"tail\"", "break 5 tag 0 -> 0", "break 2 tag 0 -> 1"}));
    // A format without a layout also gives null, and the tail is still read.
    de4test::FieldSpec nine = de4test::NumStringField("S", 0, 5, 5);
    nine.format = 9;
    EXPECT_EQ(ReadNumString(nine, de4test::EncodeDigits("12345")),
              (Lines{"field null", "field \"tail\"", "break 5 tag 0 -> 0", "break 2 tag 0 -> 1"}));
}

// The layout takes more characters than the field stores: the next
// field's bytes do not fill it.
TEST(NumStringValueEmit, SizeBelowTheLayout) {
    // Four characters are stored for nine places; the five left over are blank, although "tail"
    // lies directly behind the field.
    EXPECT_EQ(ReadNumString(de4test::NumStringField("S", 3, 4, 11), de4test::EncodeDigits("1234")),
              Value("123-4 -    "));
    EXPECT_EQ(ReadNumString(de4test::NumStringField("S", 4, 3, 14), de4test::EncodeDigits("123")),
              Value("(123)-   -    "));
}

// The bytes are fetched first, whatever the format: a format without a
// layout still ends the scan when they cannot be had.
TEST(NumStringValueEmit, FetchComesFirst) {
    for (const uint8_t format : {0, 3, 4, 9, 127}) {
        de4test::FieldSpec f = format == 127 ? de4test::PictureField("S", kPicture, 10)
                                             : de4test::NumStringField("S", format, 5, 5);
        f.format = format;
        // No byte of the data file lies this far out, so the fetch fails. Format 9 shows the
        // order: with its bytes at hand it gives null and the scan goes on, but here it ends the
        // scan like the others.
        f.recordOffset = 60000;
        EXPECT_EQ(ReadNumString(f, {}), kNoValue) << "format " << int(format);
    }
}

}  // namespace
