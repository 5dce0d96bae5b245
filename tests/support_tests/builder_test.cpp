// The builder's files read back by hand, byte for byte where the layout is
// the point, and through the filter's own descriptor parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "de_builder.h"
#include "definition/field_desc.h"

namespace de4test {
namespace {

// Stops at a zero byte or at the end of the buffer, so an unterminated text gives the bytes that
// are left and a position past the end gives an empty string.
std::string TextAt(const Bytes& b, size_t pos) {
    std::string s;
    while (pos < b.size() && b[pos] != 0) {
        s.push_back(static_cast<char>(b[pos++]));
    }
    return s;
}

// Descriptor k is found at 40 + 16 * k, which holds only when the two leading blocks are 18 and 16
// bytes long: 2 + 18 + 2 + 16 + 2 = 40. A test that overrides those lengths moves the table and
// has to index the bytes itself, as MalformedOnRequest does.
FieldDesc Descriptor(const Bytes& def, int k) {
    FieldDesc d{};
    FieldDescParse(def.data() + 40 + 16 * k, &d);
    return d;
}

TEST(DatabaseBuilder, TwoFieldTableReadsBack) {
    DatabaseBuilder db;
    db.AddField(ChoiceField("STATUS", {"Active", "Closed"}));
    db.AddField(PictureField("ZIP", "00-000"));
    db.AddRecord({EncodeChoice(2), EncodeDigits("12345")});
    db.AddDeleted();
    db.EndRecord(32);
    const BuiltDatabase built = db.Build();
    const Bytes& def = built.definition;

    // The chain: 18 + 16 bytes of blocks put tableLength at 38, the table at 40.
    EXPECT_EQ(GetU16(def, 0), 18);
    // Each block follows its own two-byte length, so the second length is at 2 + 18 = 20 and the
    // length after it at 22 + 16 = 38.
    EXPECT_EQ(GetU16(def, 20), 16);
    EXPECT_EQ(built.tableLengthPos, 38);
    EXPECT_EQ(GetU16(def, 38), 32);
    EXPECT_EQ(built.fieldTablePos, 40);

    // One choice entry, pointing past the picture in the text pool.
    EXPECT_EQ(GetU16(def, 72), 6);
    EXPECT_EQ(built.choiceBase, 74);
    const std::string names = std::string("STATUS") + '\0' + "ZIP" + '\0';
    // The 32 bytes of descriptors end at 72, where the choice length stands. The 6-byte entry from
    // 74 leads to the name length at 80. The names take 7 + 4 = 11 bytes with their zeros, so the
    // text pool starts at 82 + 11 + 2 = 95.
    EXPECT_EQ(GetU16(def, 80), names.size());
    EXPECT_EQ(built.nameBase, 82);
    EXPECT_EQ(built.textBase, 82 + static_cast<int32_t>(names.size()) + 2);
    // The picture takes 7 bytes, the count byte 1 and each choice 7, together 22, which makes the
    // whole definition 95 + 22 = 117 bytes. The zeros are appended as single characters because a
    // string literal would end at the first one.
    const std::string pool = std::string("00-000") + '\0' + '\2' + "Active" + '\0' + "Closed" + '\0';
    EXPECT_EQ(GetU16(def, built.textBase - 2), pool.size());
    EXPECT_EQ(def.size(), static_cast<size_t>(built.textBase) + pool.size());

    const FieldDesc status = Descriptor(def, 0);
    const FieldDesc zip = Descriptor(def, 1);
    EXPECT_EQ(TextAt(def, built.nameBase + status.nameOffset), "STATUS");
    EXPECT_EQ(TextAt(def, built.nameBase + zip.nameOffset), "ZIP");
    EXPECT_EQ(status.fieldType, kTypeChoice);
    EXPECT_EQ(status.format, 0);  // entry 0
    // A choice entry is 6 bytes long and holds the offset of its list at byte 4. In the pool above
    // the list begins at 7, just after the picture: a count byte, then the texts. "Active" and its
    // zero fill 7 bytes, so the second text is 8 bytes from the start of the list.
    const auto listOffset = static_cast<int16_t>(GetU16(def, built.choiceBase + 6 * status.format + 4));
    EXPECT_EQ(def[built.textBase + listOffset], 2);
    EXPECT_EQ(TextAt(def, built.textBase + listOffset + 1), "Active");
    EXPECT_EQ(TextAt(def, built.textBase + listOffset + 8), "Closed");
    EXPECT_EQ(zip.fieldType, kTypeNumString);
    EXPECT_EQ(zip.format, kFormatPicture);
    EXPECT_EQ(zip.width, 6);
    EXPECT_EQ(zip.size, 5);
    EXPECT_EQ(TextAt(def, built.textBase + zip.subKind), "00-000");

    // Records: status, one flag byte, the fields, one spare byte.
    EXPECT_EQ(built.recordLength, (2 - 1) / 8 + 6 + 3);
    // The status byte is at 0 and the flag byte at 1, so the one-byte choice lies at 2 and the
    // five digits fill 3 to 7. The spare byte at 8 completes the 9 bytes, which is also the
    // distance between the record positions below.
    EXPECT_EQ(status.recordOffset, 2);
    EXPECT_EQ(zip.recordOffset, 3);
    // The first byte of each row is the record's status: 0 for AddRecord, 1 for AddDeleted, and
    // for EndRecord the value it was given, here 32. The last two records have no values, yet they
    // keep the full length with zeros.
    const Bytes expected = {0, 0, 2, '1', '2', '3', '4', '5', 0,
                            1, 0, 0, 0, 0, 0, 0, 0, 0,
                            32, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(built.data, expected);
    EXPECT_EQ(built.recordPositions, (std::vector<int32_t>{0, 9, 18}));
}

TEST(DatabaseBuilder, RecordLengthCountsOneFlagBytePerEightFields) {
    // The field counts lie on both sides of each step of (n - 1) / 8 + n + 3. Eight one-byte
    // fields give 0 + 8 + 3 = 11, while nine need a second flag byte and give 1 + 9 + 3 = 13.
    const struct {
        int fields;
        int32_t length;
    } cases[] = {{1, 4}, {8, 11}, {9, 13}, {16, 20}, {17, 22}};
    for (const auto& c : cases) {
        DatabaseBuilder db;
        for (int i = 0; i < c.fields; ++i) {
            db.AddField(TextField("F" + std::to_string(i), 1));
        }
        // A record without values still has to come out at its full length, which the check of the
        // data size below relies on.
        db.AddRecord({});
        const BuiltDatabase built = db.Build();
        EXPECT_EQ(built.recordLength, c.length) << c.fields << " fields";
        EXPECT_EQ(built.data.size(), static_cast<size_t>(c.length));
        // The last field ends just before the spare byte.
        EXPECT_EQ(built.recordOffsets.back() + 1, c.length - 1) << c.fields << " fields";
    }
}

TEST(DatabaseBuilder, MalformedOnRequest) {
    DatabaseBuilder db;
    db.AddField(TextField("A", 4));
    db.AddField(FieldSpec{.name = "B", .fieldType = 9, .width = 2, .size = 2});
    // The two block lengths move all that follows. The second length lands at 2 + 20 = 22, and
    // since a negative length brings no content, the table length comes directly after it at 24
    // and the table at 26.
    db.layout.firstBlockLength = 20;
    db.layout.secondBlockLength = -4;
    // The length covers two descriptors of 16 bytes and the 8 bytes of padding, so the first
    // padding byte is at 26 + 32.
    db.layout.tableLength = 40;
    db.layout.tablePadding = Bytes(8, 0xEE);
    // The name length is written as given, although the names themselves are far shorter. The
    // positions the builder reports must still follow the real bytes, or nameBase - 2 would not
    // find this value.
    db.layout.nameLength = 0x7FFF;
    const BuiltDatabase built = db.Build();
    const Bytes& def = built.definition;
    EXPECT_EQ(GetU16(def, 0), 20);
    EXPECT_EQ(GetU16(def, 22), 0xFFFC);  // -4; no content follows it
    EXPECT_EQ(built.tableLengthPos, 24);
    EXPECT_EQ(GetU16(def, 24), 40);
    EXPECT_EQ(def[26 + 16 + 2], 9);  // fieldType of the second descriptor
    EXPECT_EQ(def[26 + 32], 0xEE);
    EXPECT_EQ(GetU16(def, built.nameBase - 2), 0x7FFF);

    std::array<uint8_t, 16> raw{};
    raw.fill(0xAB);
    DatabaseBuilder cut;
    cut.AddField(FieldSpec{.name = "R", .rawDescriptor = raw});
    // This builder has the default blocks again, so its table starts at 40 and a cut at 50 leaves
    // the first 10 bytes of the raw descriptor. The size is asserted first because the range below
    // starts at begin() + 40.
    cut.layout.truncateAt = 50;
    const Bytes small = cut.Definition();
    ASSERT_EQ(small.size(), 50u);
    EXPECT_EQ(Bytes(small.begin() + 40, small.end()), Bytes(10, 0xAB));
}

TEST(DatabaseBuilder, ValueEncoders) {
    // Text is filled up with blanks or cut to its width, whereas digits are filled up with zero
    // bytes. Dates keep two digits of the year. Numbers are stored low byte first, and a null
    // integer is the smallest value of its width, such as 0x80 for one byte. The last case passes
    // an explicit length, since the literal alone would end at its inner zero.
    const struct {
        Bytes got, want;
    } cases[] = {
        {EncodeText("Hi", 5), {'H', 'i', ' ', ' ', ' '}},
        {EncodeText("Longer", 3), {'L', 'o', 'n'}},
        {EncodeDate(12, 31, 1999), {'1', '2', '3', '1', '9', '9'}},
        {EncodeTime(7, 5, 0), {'0', '7', '0', '5', '0', '0'}},
        {EncodeInt(-2, 1), {0xFE}},
        {EncodeInt(4660, 2), {0x34, 0x12}},
        {EncodeInt(305419896, 4), {0x78, 0x56, 0x34, 0x12}},
        {EncodeInt(-1, 8), Bytes(8, 0xFF)},
        {EncodeNullInt(1), {0x80}},
        {EncodeNullInt(2), {0x00, 0x80}},
        {EncodeNullInt(4), {0x00, 0x00, 0x00, 0x80}},
        {EncodeFloat32(1.0f), {0x00, 0x00, 0x80, 0x3F}},
        {EncodeFloat64(-2.5), {0, 0, 0, 0, 0, 0, 0x04, 0xC0}},
        {EncodeDigits("123", 5), {'1', '2', '3', 0, 0}},
        {EncodeChoice(3, 2), {3, 0}},
        {EncodeBytes(std::string_view("a\0b", 3)), {'a', 0, 'b'}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
    }
}

}  // namespace
}  // namespace de4test
