// The 16-byte field descriptor: its parsed form, and reading one from the
// definition stream with and without positioning.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "definition/field_desc.h"
#include "support/memory_handle.h"
#include "vantric.h"

namespace {

// Each byte has its own value, so two members read from swapped places would fail. Bytes 0 and 1,
// 0x34 and 0x12, give 0x1234. The values from 0x81 to 0x83 also show that attr8, attr11 and attr12
// are not taken as negative.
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

// A value above 4 becomes 0 and is not lowered to 4. The rows 0x80 and 0xFF matter because as
// signed bytes they would be negative and slip under the limit.
TEST(FieldDescParse, Attr13AboveFourIsZero) {
    const struct {
        uint8_t byte13, expected;
    } cases[] = {{0, 0}, {3, 3}, {4, 4}, {5, 0}, {7, 0}, {0x80, 0}, {0xFF, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte13));
        uint8_t bytes[16] = {};
        bytes[13] = c.byte13;
        FieldDesc desc{};
        // Starts from a value that is neither 0 nor kept by the parser, so the expected zeros must
        // really be written.
        desc.attr13 = 99;
        FieldDescParse(bytes, &desc);
        EXPECT_EQ(desc.attr13, c.expected);
    }
}

// Read as signed, 0xFFFF would be -1 and the sum below would be 99, a place before the base.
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

// ---- FieldDescRead ------------------------------------------------------

using de4test::Bytes;
using de4test::IoRoutine;

// Descriptor k of the file starts with the bytes k*16 + 1, k*16 + 2, ...;
// byte 13 is always 2, so that attr13 shows the byte unchanged.
Bytes Descriptors(size_t count) {
    Bytes bytes;
    for (size_t k = 0; k < count; ++k) {
        for (size_t i = 0; i < 16; ++i) {
            // Byte 13 is an exception because the parser turns anything above 4 into 0, which
            // would hide what was read. The other values repeat only after 256 bytes, far more
            // than the three descriptors used here.
            bytes.push_back(i == 13 ? 2 : static_cast<uint8_t>(k * 16 + i + 1));
        }
    }
    return bytes;
}

// FieldDesc as FieldDescParse makes it from descriptor k of Descriptors().
FieldDesc Expected(size_t k) {
    const Bytes all = Descriptors(k + 1);
    FieldDesc desc{};
    FieldDescParse(all.data() + 16 * k, &desc);
    return desc;
}

// Compares member by member, so padding bytes in the struct, if there are any, cannot make equal
// descriptors differ.
bool Same(const FieldDesc& a, const FieldDesc& b) {
    return a.nameOffset == b.nameOffset && a.fieldType == b.fieldType && a.width == b.width &&
           a.subKind == b.subKind && a.places == b.places && a.format == b.format &&
           a.size == b.size && a.attr8 == b.attr8 && a.recordOffset == b.recordOffset &&
           a.attr11 == b.attr11 && a.attr12 == b.attr12 && a.attr13 == b.attr13 &&
           a.attr14 == b.attr14;
}

// Serves to show that a failed read left the descriptor alone. It cannot be mistaken for a parsed
// one, since attr13 is 0xA5 here and parsing never gives more than 4.
FieldDesc Sentinel() {
    FieldDesc desc;
    std::memset(&desc, 0xA5, sizeof desc);
    return desc;
}

class FieldDescReadTest : public ::testing::Test {
protected:
    // Stands in for SetUp because each test needs its own file contents; it must run before stream
    // is used.
    void Make(Bytes bytes) {
        VantricClearOption(VANTRIC_OPTION_BUFFER_KB);
        files.Add("T.DBD", std::move(bytes));
        stream = BufStreamCreate(files.Handle("T.DBD")->io_handle());
        ASSERT_NE(stream, nullptr);
    }
    void TearDown() override {
        if (stream != nullptr) {
            BufStreamRelease(stream);
        }
    }
    // Adds up both host seek routines, so a zero means no positioning by either of them.
    size_t Seeks() const { return files.log.Count(IoRoutine::kSeek) + files.log.Count(IoRoutine::kSeek64); }

    de4test::MemoryFiles files;
    BufStream* stream = nullptr;
};

TEST_F(FieldDescReadTest, ConsecutiveReadsDoNotPosition) {
    Make(Descriptors(3));
    int32_t lastPos = 0;
    FieldDesc desc = Sentinel();
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // The position is passed equal to lastPos, which tells FieldDescRead that the stream
        // already stands there. Each call then moves lastPos on by 16, ready for the next.
        ASSERT_EQ(FieldDescRead(stream, lastPos, &lastPos, &desc), 0);
        EXPECT_TRUE(Same(desc, Expected(k)));
        EXPECT_EQ(lastPos, static_cast<int32_t>(16 * (k + 1)));
    }
    EXPECT_EQ(Seeks(), 0u);
    // All 48 bytes come with the first filling of the buffer, so the later descriptors need no
    // host read.
    EXPECT_EQ(files.log.Count(IoRoutine::kRead), 1u);
}

TEST_F(FieldDescReadTest, EqualPositionsReadOnWhereTheStreamStands) {
    Make(Descriptors(3));
    // The caller claims the stream stands at 32, but it stands at 0: the
    // descriptor read is the one at 0, and lastPos still follows pos.
    int32_t lastPos = 32;
    FieldDesc desc = Sentinel();
    ASSERT_EQ(FieldDescRead(stream, 32, &lastPos, &desc), 0);
    EXPECT_TRUE(Same(desc, Expected(0)));
    // lastPos is computed as 32 + 16 and not asked from the stream, which really stands at 16.
    EXPECT_EQ(lastPos, 48);
    EXPECT_EQ(BufStreamTell(stream), 16);
}

TEST_F(FieldDescReadTest, DifferentPositionsPositionTheStream) {
    Make(Descriptors(3));
    int32_t lastPos = 0;
    FieldDesc desc = Sentinel();
    ASSERT_EQ(FieldDescRead(stream, 32, &lastPos, &desc), 0);
    EXPECT_TRUE(Same(desc, Expected(2)));
    EXPECT_EQ(lastPos, 48);
    // Now lastPos is 48 and the wanted position 16, so the stream has to go backwards.
    ASSERT_EQ(FieldDescRead(stream, 16, &lastPos, &desc), 0);
    EXPECT_TRUE(Same(desc, Expected(1)));
    EXPECT_EQ(lastPos, 32);
}

TEST_F(FieldDescReadTest, CutOffAfterTenBytes) {
    Bytes bytes = Descriptors(2);
    bytes.resize(16 + 10);
    Make(bytes);
    int32_t lastPos = 0;
    FieldDesc desc = Sentinel();
    ASSERT_EQ(FieldDescRead(stream, 0, &lastPos, &desc), 0);
    // The first call filled desc, so it is reset to make the check for an untouched descriptor
    // mean something.
    desc = Sentinel();
    EXPECT_EQ(FieldDescRead(stream, 16, &lastPos, &desc), -1);
    // lastPos moves on to 16 + 16 = 32 although the read failed; only a failed positioning leaves
    // it as it was.
    EXPECT_EQ(lastPos, 32);
    EXPECT_TRUE(Same(desc, Sentinel()));
    // Its low 16 bits are what callers test.
    EXPECT_EQ(static_cast<uint16_t>(FieldDescRead(stream, 100, &lastPos, &desc)), 0xFFFF);
    // Position 100 lies beyond the 26 bytes of the file, yet it is the read that fails and not the
    // positioning, so lastPos becomes 100 + 16.
    EXPECT_EQ(lastPos, 116);
    EXPECT_TRUE(Same(desc, Sentinel()));
}

TEST_F(FieldDescReadTest, FailedPositioningChangesNothing) {
    Make(Descriptors(3));
    files.FailAt(IoRoutine::kSeek, 1);
    int32_t lastPos = 0;
    FieldDesc desc = Sentinel();
    EXPECT_EQ(FieldDescRead(stream, 16, &lastPos, &desc), -1);
    EXPECT_EQ(lastPos, 0);
    EXPECT_TRUE(Same(desc, Sentinel()));
    // The failure is reported before anything is read, so no bytes from the wrong place can reach
    // desc.
    EXPECT_EQ(files.log.Count(IoRoutine::kRead), 0u);
}

}  // namespace
