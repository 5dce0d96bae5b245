// The 16-byte field descriptor: its parsed form, and reading one from the
// definition stream with and without positioning.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "definition/field_desc.h"

namespace {

TEST(FieldDescParse, EveryFieldLowByteFirst) {
    const uint8_t bytes[16] = {0x34, 0x12, 3,    10,   1,    2,    4,    8,
                               0x81, 0x78, 0x56, 0x82, 0x83, 4,    0xCD, 0xAB};
    FieldDesc desc{};
    FieldDescParse(bytes, &desc);
    EXPECT_EQ(desc.nameOffset, 0x1234);
    EXPECT_EQ(desc.fieldType, 3);
    EXPECT_EQ(desc.width, 10);
    EXPECT_EQ(desc.subKind, 1);
    EXPECT_EQ(desc.places, 2);
    EXPECT_EQ(desc.format, 4);
    EXPECT_EQ(desc.size, 8);
    EXPECT_EQ(desc.attr8, 0x81);
    EXPECT_EQ(desc.recordOffset, 0x5678);
    EXPECT_EQ(desc.attr11, 0x82);
    EXPECT_EQ(desc.attr12, 0x83);
    EXPECT_EQ(desc.attr13, 4);
    EXPECT_EQ(desc.attr14, 0xABCD);
}

TEST(FieldDescParse, Attr13AboveFourIsZero) {
    const struct {
        uint8_t byte13, expected;
    } cases[] = {{0, 0}, {3, 3}, {4, 4}, {5, 0}, {7, 0}, {0x80, 0}, {0xFF, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte13));
        uint8_t bytes[16] = {};
        bytes[13] = c.byte13;
        FieldDesc desc{};
        desc.attr13 = 99;
        FieldDescParse(bytes, &desc);
        EXPECT_EQ(desc.attr13, c.expected);
    }
}

TEST(FieldDescParse, OffsetsAreUnsigned) {
    uint8_t bytes[16] = {};
    bytes[0] = bytes[1] = 0xFF;
    bytes[9] = bytes[10] = 0xFF;
    FieldDesc desc{};
    FieldDescParse(bytes, &desc);
    EXPECT_EQ(desc.nameOffset, 65535);
    EXPECT_EQ(desc.recordOffset, 65535);
    // Added to a base as a positive number.
    EXPECT_EQ(100 + desc.nameOffset, 65635);
}

}  // namespace
