// Choice values through the record scan: the stored choice looked up in
// the field's choice list in the definition file.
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

const Lines kEnd = {"break 5 tag 0 -> 0", "break 2 tag 0 -> 1"};

Lines Record(Lines fields) {
    fields.insert(fields.end(), kEnd.begin(), kEnd.end());
    return fields;
}

// One choice field and a text field behind it, one record.
Lines ReadChoice(FieldSpec choice, DatabaseBuilder db, Bytes stored) {
    db.AddField(std::move(choice));
    db.AddField(de4test::TextField("TAIL", 4));
    db.AddRecord({std::move(stored), de4test::EncodeText("tail")});
    return ReadAllLines(db);
}

struct ColorCase {
    uint8_t stored;
    bool scanGoesOn;
    std::string line;
};

void PrintTo(const ColorCase& c, std::ostream* os) { *os << "stored " << int(c.stored); }

class RedGreenBlueTest : public testing::TestWithParam<ColorCase> {};

// The list lies 16 bytes into the text pool, as the entry's bytes 4-5
// (10 00) say.
TEST_P(RedGreenBlueTest, StoredChoice) {
    const ColorCase& c = GetParam();
    DatabaseBuilder db;
    db.layout.textPoolPrefix = Bytes(16, '#');
    db.AddField(de4test::ChoiceField("COLOR", {"Red", "Green", "Blue"}));
    const de4test::BuiltDatabase built = db.Build();
    ASSERT_EQ(de4test::GetU16(built.definition, built.choiceBase + 4), 0x0010);

    DatabaseBuilder withTail = db;
    withTail.AddField(de4test::TextField("TAIL", 4));
    withTail.AddRecord({de4test::EncodeChoice(c.stored), de4test::EncodeText("tail")});
    const Lines lines = ReadAllLines(withTail);
    if (c.scanGoesOn) {
        EXPECT_EQ(lines, Record({c.line, "field \"tail\""}));
    } else {
        EXPECT_EQ(lines, (Lines{"break 2 tag 0 -> 1"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Choices, RedGreenBlueTest,
                         testing::Values(ColorCase{1, true, "field \"Red\""}, ColorCase{2, true, "field \"Green\""},
                                         ColorCase{3, true, "field \"Blue\""}, ColorCase{0, true, "field null"},
                                         ColorCase{4, false, ""}, ColorCase{255, false, ""}),
                         [](const testing::TestParamInfo<ColorCase>& info) {
                             return "Stored" + std::to_string(info.param.stored);
                         });

// An entry whose offset is FE FF puts the list two bytes before the text
// pool: its count is the low byte of the pool's length word (2), its first
// text the empty one ending at the word's high byte, its second the pool's
// first text.
TEST(ChoiceValue, NegativeListOffset) {
    DatabaseBuilder db;
    db.layout.choicePrefix = {0, 0, 0, 0, 0xFE, 0xFF};
    db.layout.textLength = 2;
    db.layout.textPoolPrefix = de4test::EncodeBytes(std::string_view("Red\0Green\0", 10));
    FieldSpec choice;
    choice.name = "C";
    choice.fieldType = de4test::kTypeChoice;
    choice.width = 5;
    choice.size = 1;
    choice.format = 0;
    EXPECT_EQ(ReadChoice(choice, db, {2}), Record({"field \"Red\"", "field \"tail\""}));
    EXPECT_EQ(ReadChoice(choice, db, {1}), Record({"field \"\"", "field \"tail\""}));
    EXPECT_EQ(ReadChoice(choice, db, {3}), (Lines{"break 2 tag 0 -> 1"}));
}

TEST(ChoiceValue, LongTextsAreCutTo254Characters) {
    const std::string longText(300, 'x');
    const FieldSpec choice = de4test::ChoiceField("C", {longText, "Second"});
    EXPECT_EQ(ReadChoice(choice, {}, {1}), Record({"field \"" + longText.substr(0, 254) + "\"", "field \"tail\""}));
    // The rest of the long text is passed over to reach the next one.
    EXPECT_EQ(ReadChoice(choice, {}, {2}), Record({"field \"Second\"", "field \"tail\""}));
}

TEST(ChoiceValue, TextsOf254AndOfNoCharacters) {
    const std::string exact(254, 'y');
    const FieldSpec choice = de4test::ChoiceField("C", {exact, "", "z"});
    EXPECT_EQ(ReadChoice(choice, {}, {1}), Record({"field \"" + exact + "\"", "field \"tail\""}));
    EXPECT_EQ(ReadChoice(choice, {}, {2}), Record({"field \"\"", "field \"tail\""}));
    EXPECT_EQ(ReadChoice(choice, {}, {3}), Record({"field \"z\"", "field \"tail\""}));
}

TEST(ChoiceValue, OnlyTheFirstStoredByteCounts) {
    const FieldSpec choice = de4test::ChoiceField("C", {"Red", "Green", "Blue"}, 2);
    EXPECT_EQ(ReadChoice(choice, {}, {0x02, 0x07}), Record({"field \"Green\"", "field \"tail\""}));
}

TEST(ChoiceValue, FieldsSharingAnEntry) {
    DatabaseBuilder db;
    FieldSpec first = de4test::ChoiceField("A", {"Red", "Green", "Blue"});
    first.choiceEntry = 0;
    FieldSpec second;
    second.name = "B";
    second.fieldType = de4test::kTypeChoice;
    second.width = 5;
    second.size = 1;
    second.choiceEntry = 0;
    db.AddField(first);
    db.AddField(second);
    db.AddRecord({de4test::EncodeChoice(1), de4test::EncodeChoice(3)});
    EXPECT_EQ(ReadAllLines(db), Record({"field \"Red\"", "field \"Blue\""}));
}

// A field of no stored bytes has no choice, whatever lies behind it: here
// the bytes of the next field, which holds choice 2.
TEST(ChoiceValue, SizeZeroIsNull) {
    DatabaseBuilder db;
    FieldSpec empty = de4test::ChoiceField("A", {"Red", "Green", "Blue"}, 0);
    empty.choiceEntry = 0;
    FieldSpec next = de4test::ChoiceField("B", {}, 1);
    next.fieldType = de4test::kTypeChoice;
    next.choiceEntry = 0;
    db.AddField(empty);
    db.AddField(next);
    ASSERT_EQ(db.RecordOffset(0), db.RecordOffset(1));
    db.AddRecord({{}, de4test::EncodeChoice(2)});
    EXPECT_EQ(ReadAllLines(db), Record({"field null", "field \"Green\""}));
}

// The definition file ends inside the list: no value, and the scan ends.
TEST(ChoiceValue, ListCutByTheEndOfTheDefinitionFile) {
    DatabaseBuilder db;
    db.AddField(de4test::ChoiceField("C", {"Red", "Green", "Blue"}));
    const de4test::BuiltDatabase built = db.Build();
    db.layout.truncateAt = static_cast<size_t>(built.textBase) + 6;  // count, "Red", "G"
    DatabaseBuilder one = db;
    one.AddRecord({de4test::EncodeChoice(1)});
    EXPECT_EQ(ReadAllLines(one), Record({"field \"Red\""}));
    DatabaseBuilder two = db;
    two.AddRecord({de4test::EncodeChoice(2)});
    EXPECT_EQ(ReadAllLines(two), (Lines{"break 2 tag 0 -> 1"}));
}

}  // namespace
