// Number values through the record scan: every kind, size and null mark,
// the widening of small integers with their sign, the stored bytes handed
// over unchanged, and what a field whose bytes cannot be fetched gets.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "de_builder.h"
#include "scan_fixture.h"

using de4test::Bytes;
using de4test::DatabaseBuilder;
using de4test::FieldSpec;
using Lines = std::vector<std::string>;

namespace {

using records_test::ReadAllLines;

FieldSpec Number(uint8_t subKind, uint8_t size) {
    FieldSpec f;
    f.name = "N";
    f.fieldType = de4test::kTypeNumber;
    f.width = 10;
    f.size = size;
    f.subKind = subKind;
    f.places = subKind == 1 || subKind == 2 ? 2 : 0;
    return f;
}

struct NumberCase {
    const char* name;
    uint8_t subKind;
    uint8_t size;
    Bytes stored;
    std::string expected;  // the field's line
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberValueTest : public testing::TestWithParam<NumberCase> {};

// The number field is followed directly by a text field of "ZZZZ", so that
// a converter reading past its own bytes would show it.
TEST_P(NumberValueTest, ValueOfTheStoredBytes) {
    const NumberCase& c = GetParam();
    DatabaseBuilder db;
    db.AddField(Number(c.subKind, c.size));
    db.AddField(de4test::TextField("TAIL", 4));
    db.AddRecord({c.stored, de4test::EncodeText("ZZZZ")});
    EXPECT_EQ(ReadAllLines(db),
              (Lines{c.expected, "field \"ZZZZ\"", "break 5 tag 0 -> 0", "break 2 tag 0 -> 1"}));
}

INSTANTIATE_TEST_SUITE_P(
    Integers, NumberValueTest,
    testing::Values(
        NumberCase{"Byte05", 0, 1, {0x05}, "field int 5"},
        NumberCase{"Byte7F", 0, 1, {0x7F}, "field int 127"},
        NumberCase{"Byte81", 0, 1, {0x81}, "field int -127"},
        NumberCase{"ByteFF", 0, 1, {0xFF}, "field int -1"},
        NumberCase{"Byte00", 0, 1, {0x00}, "field int 0"},
        NumberCase{"ByteNull", 0, 1, {0x80}, "field null"},
        NumberCase{"Word4660", 0, 2, {0x34, 0x12}, "field int 4660"},
        NumberCase{"WordFFFF", 0, 2, {0xFF, 0xFF}, "field int -1"},
        NumberCase{"Word8001", 0, 2, {0x01, 0x80}, "field int -32767"},
        NumberCase{"WordFF00", 0, 2, {0x00, 0xFF}, "field int -256"},
        NumberCase{"WordFE00", 0, 2, {0x00, 0xFE}, "field int -512"},
        NumberCase{"Word7FFF", 0, 2, {0xFF, 0x7F}, "field int 32767"},
        NumberCase{"WordNull", 0, 2, {0x00, 0x80}, "field null"},
        NumberCase{"Long12345678", 0, 4, {0x78, 0x56, 0x34, 0x12}, "field int 305419896"},
        NumberCase{"LongMinus2", 0, 4, {0xFE, 0xFF, 0xFF, 0xFF}, "field int -2"},
        NumberCase{"LongAboveMark", 0, 4, {0x01, 0x00, 0x00, 0x80}, "field int -2147483647"},
        NumberCase{"LongMax", 0, 4, {0xFF, 0xFF, 0xFF, 0x7F}, "field int 2147483647"},
        NumberCase{"LongNull", 0, 4, {0x00, 0x00, 0x00, 0x80}, "field null"},
        // Kinds 3 and above hand over 0, whatever is stored.
        NumberCase{"KindThree", 3, 4, {0x01, 0x02, 0x03, 0x04}, "field int 0"},
        NumberCase{"KindFive", 5, 2, {0x01, 0x02}, "field int 0"},
        NumberCase{"Kind255", 255, 8, {1, 2, 3, 4, 5, 6, 7, 8}, "field int 0"}),
    [](const testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    StoredBytes, NumberValueTest,
    testing::Values(
        NumberCase{"KindZeroEight", 0, 8, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},
                   "field raw8 00 00 00 00 00 00 00 80"},
        NumberCase{"KindOneFour", 1, 4, {0x00, 0x00, 0x80, 0x3F}, "field raw4 00 00 80 3f"},
        // Not a null mark for the kinds with places.
        NumberCase{"KindOneFourMark", 1, 4, {0x00, 0x00, 0x00, 0x80}, "field raw4 00 00 00 80"},
        NumberCase{"KindTwoFour", 2, 4, {0x01, 0x02, 0x03, 0x04}, "field raw4 01 02 03 04"},
        NumberCase{"KindOneEight", 1, 8, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F},
                   "field raw8 00 00 00 00 00 00 f0 3f"},
        NumberCase{"KindTwoEight", 2, 8, {1, 2, 3, 4, 5, 6, 7, 8}, "field raw8 01 02 03 04 05 06 07 08"},
        // Other sizes: the field's own bytes, then zero bytes up to four.
        NumberCase{"KindOneTwo", 1, 2, {0x34, 0x12}, "field raw4 34 12 00 00"},
        NumberCase{"KindTwoOne", 2, 1, {0xAB}, "field raw4 ab 00 00 00"},
        NumberCase{"KindOneZero", 1, 0, {}, "field raw4 00 00 00 00"},
        NumberCase{"KindTwoSix", 2, 6, {1, 2, 3, 4, 5, 6}, "field raw4 01 02 03 04"}),
    [](const testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

// A field placed where no byte of the data file lies.
FieldSpec Unfetchable(uint8_t subKind, uint8_t size) {
    FieldSpec f = Number(subKind, size);
    f.recordOffset = 60000;
    return f;
}

struct UnfetchableCase {
    const char* name;
    uint8_t subKind;
    uint8_t size;
    bool scanGoesOn;
    std::string line;  // the field's line when the scan goes on
};

void PrintTo(const UnfetchableCase& c, std::ostream* os) { *os << c.name; }

class UnfetchableNumberTest : public testing::TestWithParam<UnfetchableCase> {};

TEST_P(UnfetchableNumberTest, NullOrEndBreak) {
    const UnfetchableCase& c = GetParam();
    DatabaseBuilder db;
    db.AddField(de4test::TextField("HEAD", 4));
    db.AddField(Unfetchable(c.subKind, c.size));
    db.AddField(de4test::TextField("TAIL", 4));
    db.AddRecord({de4test::EncodeText("head"), {}, de4test::EncodeText("tail")});
    if (c.scanGoesOn) {
        EXPECT_EQ(ReadAllLines(db), (Lines{"field \"head\"", c.line, "field \"tail\"", "break 5 tag 0 -> 0",
                                           "break 2 tag 0 -> 1"}));
    } else {
        EXPECT_EQ(ReadAllLines(db), (Lines{"field \"head\"", "break 2 tag 0 -> 1"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnfetchableNumberTest,
    testing::Values(UnfetchableCase{"KindZeroOne", 0, 1, false, ""},
                    UnfetchableCase{"KindZeroTwo", 0, 2, false, ""},
                    UnfetchableCase{"KindZeroFour", 0, 4, false, ""},
                    UnfetchableCase{"KindZeroEight", 0, 8, true, "field null"},
                    UnfetchableCase{"KindOneFour", 1, 4, true, "field null"},
                    UnfetchableCase{"KindOneEight", 1, 8, true, "field null"},
                    UnfetchableCase{"KindTwoFour", 2, 4, true, "field null"},
                    UnfetchableCase{"KindTwoTwo", 2, 2, true, "field null"},
                    // Nothing is fetched for these two.
                    UnfetchableCase{"KindFive", 5, 4, true, "field int 0"},
                    UnfetchableCase{"KindZeroThree", 0, 3, false, ""}),
    [](const testing::TestParamInfo<UnfetchableCase>& info) { return std::string(info.param.name); });

// Data-file opens while one record of a single field is read: the window
// load for the record, one for each fetch of the field's far-off bytes,
// and one for the next record's place (unless the scan ended first).
struct FetchCase {
    uint8_t subKind;
    uint8_t size;
    size_t opens;
};

TEST(NumberValue, KindFiveAndKindZeroOfSizeThreeFetchNothing) {
    for (const FetchCase c : {FetchCase{1, 4, 3}, FetchCase{5, 4, 2}, FetchCase{0, 3, 1}}) {
        DatabaseBuilder db;
        db.AddField(Unfetchable(c.subKind, c.size));
        db.AddRecord({});
        size_t opens = 0;
        ReadAllLines(db, &opens);
        EXPECT_EQ(opens, c.opens) << "kind " << int(c.subKind) << " size " << int(c.size);
    }
}

TEST(NumberValue, KindZeroOfSizeThreeEndsTheScan) {
    DatabaseBuilder db;
    db.AddField(de4test::TextField("HEAD", 4));
    db.AddField(Number(0, 3));
    db.AddField(de4test::TextField("TAIL", 4));
    db.AddRecord({de4test::EncodeText("head"), {0x01, 0x02, 0x03}, de4test::EncodeText("tail")});
    db.AddRecord({de4test::EncodeText("next")});
    EXPECT_EQ(ReadAllLines(db), (Lines{"field \"head\"", "break 2 tag 0 -> 1"}));
}

// Records of 32 bytes whose last two bytes are a 2-byte number of kind 1:
// the 64th record's number takes the last two bytes of the window. The
// status byte 14 behind every number shows a read past the field.
TEST(NumberValue, ShortKindOneNumberAtTheEndOfTheWindow) {
    DatabaseBuilder db;
    db.AddField(de4test::TextField("T", 27));
    FieldSpec n = Number(1, 2);
    n.recordOffset = 30;
    db.AddField(n);
    ASSERT_EQ(db.RecordLength(), 32);
    for (int k = 0; k < 66; ++k) {
        db.AddRecord({de4test::EncodeText("r"), {static_cast<uint8_t>(k), 0x7E}}, 14);
    }
    const Lines lines = ReadAllLines(db);
    ASSERT_EQ(lines.size(), 66u * 3 + 1);
    for (int k = 0; k < 66; ++k) {
        char expected[40];
        std::snprintf(expected, sizeof expected, "field raw4 %02x 7e 00 00", k);
        EXPECT_EQ(lines[3 * k + 1], expected) << "record " << k;
    }
}

}  // namespace
