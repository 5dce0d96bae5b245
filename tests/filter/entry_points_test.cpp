// The exported surface as the host sees it: the routine table, the
// information queries, the instance record's life and the small accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "de4filter.h"
#include "interface/filter_proc.h"
#include "processheap.h"

namespace {

// Read a routine's address through an opaque barrier, so that the compiler
// cannot decide at compile time that two distinct names differ.
template <typename Fn>
uintptr_t Addr(Fn fn) {
    uintptr_t a = reinterpret_cast<uintptr_t>(fn);
    // The empty asm emits no instruction, but the "+r" operand marks the value as both read and
    // written, so everything the compiler knew about the address is forgotten here.
    asm volatile("" : "+r"(a));
    return a;
}

// Brings routines of different signatures to the one type the table holds, so that they can be
// compared by address. To call one, cast it back first, as CallAsHostDoes does.
VwRoutine R(auto fn) { return reinterpret_cast<VwRoutine>(fn); }

// A value the filter can never write into a slot.
VwRoutine Canary(int slot) {
    // The slot number is part of the value, slot 5 holding 0xC0DE0005, so an entry copied from one
    // slot to another shows up as well as one overwritten.
    return reinterpret_cast<VwRoutine>(static_cast<uintptr_t>(0xC0DE0000u + slot));
}

// Larger than the 36 slots the filter may write, to catch writes beyond.
constexpr int kTableSlots = 40;

// Each flag stands for a group of slots that changes from some host version on. Slots 34 and 35
// have no flag, because the test expects them cleared for each version, even 0.
struct RtnsCase {
    uint16_t version;
    bool fillsBase;       // slots 0 to 17
    bool fillsSlot18;     // VwDoSpecial
    bool clears19to22;
    bool clears23to33;
};
// GoogleTest finds this by argument-dependent lookup and prints the version in a failure message
// in place of the raw bytes of the struct.
void PrintTo(const RtnsCase& c, std::ostream* os) { *os << "hostVersion " << c.version; }

class VwGetRtnsTest : public testing::TestWithParam<RtnsCase> {};

// The table is filled with canaries before the call, so the check covers both what VwGetRtns
// writes and what it must leave alone.
TEST_P(VwGetRtnsTest, WritesExactlyTheSlotsOfItsVersion) {
    const RtnsCase c = GetParam();
    std::array<VwRoutine, kTableSlots> table;
    for (int i = 0; i < kTableSlots; ++i) {
        table[i] = Canary(i);
    }
    VwGetRtns(table.data(), c.version);

    // The index is the slot number, so the order matters. Slots 15 and 16 are expected to be
    // written as null, which is not the same as being left alone: there the canary must be gone.
    const std::array<VwRoutine, 18> base = {
        R(&VwStreamOpen), R(&VwStreamSection), R(&VwStreamRead), R(&VwDoSpecial),
        R(&VwDoSpecial),  R(&VwGetInfo),       R(&VwGetData),    R(&VwSetData),
        R(&VwLocalUp),    R(&VwLocalDown),     R(&VwAllocProc),  R(&VwFreeProc),
        R(&VwSetUser),    R(&VwSetSoRtn),      R(&SODummy),      nullptr,
        nullptr,          R(&VwStreamReadRecord),
    };
    for (int slot = 0; slot < kTableSlots; ++slot) {
        // A slot that no branch below claims must still hold its canary. For version 18 that means
        // routines in 0 to 17, canaries in 18 to 33, null in 34 and 35, and canaries again in 36
        // to 39.
        VwRoutine expected = Canary(slot);
        if (slot <= 17 && c.fillsBase) {
            expected = base[slot];
        } else if (slot == 18 && c.fillsSlot18) {
            expected = R(&VwDoSpecial);
        } else if (slot >= 19 && slot <= 22 && c.clears19to22) {
            expected = nullptr;
        } else if (slot >= 23 && slot <= 33 && c.clears23to33) {
            expected = nullptr;
        } else if (slot == 34 || slot == 35) {
            expected = nullptr;
        }
        EXPECT_EQ(table[slot], expected) << "slot " << slot << ", version " << c.version;
    }
}

// The versions sit on both sides of each threshold: 18 and 19 for slot 18, 22 and 23 for slots 19
// to 22, 29 and 30 for slots 23 to 33. The 16-bit maximum shows that nothing further changes above
// 30.
INSTANTIATE_TEST_SUITE_P(HostVersions, VwGetRtnsTest,
                         testing::Values(RtnsCase{0, false, false, false, false},
                                         RtnsCase{18, true, false, false, false},
                                         RtnsCase{19, true, true, false, false},
                                         RtnsCase{22, true, true, false, false},
                                         RtnsCase{23, true, true, true, false},
                                         RtnsCase{29, true, true, true, false},
                                         RtnsCase{30, true, true, true, true},
                                         RtnsCase{0xFFFF, true, true, true, true}),
                         [](const testing::TestParamInfo<RtnsCase>& info) {
                             return "v" + std::to_string(info.param.version);
                         });

// ---- VwGetInfo --------------------------------------------------------

constexpr uint8_t kFill = 0xA5;
// Longer than the longest answer, the 12 bytes of the date, so that there are always filled bytes
// behind an answer to show an overrun.
constexpr size_t kAnswerArea = 32;

// Gives the low byte first, as the answer lies in memory: Le(3232, 2) is A0 0C, since 3232 is
// 0x0CA0.
std::vector<uint8_t> Le(uint32_t value, int width) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < width; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return bytes;
}

// The width is the number of bytes the answer takes in the caller's buffer, not the size of the
// value: id 3 answers 0 but must still write two bytes.
struct InfoCase {
    uint16_t id;
    uint32_t value;
    int width;
};

TEST(VwGetInfo, NumericAnswersHaveTheirExactWidth) {
    // Ids 8 and 9 are left out because they answer with text and have tests of their own below.
    const InfoCase cases[] = {
        {1, 8, 2},     {2, 3232, 2}, {3, 0, 2},  {4, 400, 2},         {5, 440, 2},
        {6, 1, 2},     {7, 1205, 2}, {10, 0, 2}, {11, 0, 2},          {12, 0x12345678, 4},
        {13, 0, 4},
    };
    for (const InfoCase& c : cases) {
        std::array<uint8_t, kAnswerArea> area;
        area.fill(kFill);
        EXPECT_EQ(VwGetInfo(area.data(), c.id), 1u) << "id " << c.id;
        const std::vector<uint8_t> expected = Le(c.value, c.width);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), area.begin())) << "id " << c.id;
        // A 2-byte answer written as four bytes would pass the comparison above, so the bytes
        // behind it must still hold the fill value.
        EXPECT_TRUE(std::all_of(area.begin() + c.width, area.end(),
                                [](uint8_t b) { return b == kFill; }))
            << "id " << c.id << " wrote beyond " << c.width << " bytes";
    }
}

// Ties the answer for id 2 to the layout of FilterProc: the region runs from the start of the
// record up to SoRoutineTable. The test above fixes the same answer at 3232, so a member added or
// resized before the table makes one of the two fail.
TEST(VwGetInfo, StateRegionLengthIsTheFilterProcsOwn) {
    uint16_t length = 0;
    ASSERT_EQ(VwGetInfo(&length, 2), 1u);
    EXPECT_EQ(length, offsetof(FilterProc, SoRoutineTable));
}

TEST(VwGetInfo, IdsOutsideOneToThirteenWriteNothing) {
    // 0 and 14 are the direct neighbours of the valid range. An unknown id is reported by the
    // return value 0 alone.
    for (uint16_t id : {uint16_t{0}, uint16_t{14}, uint16_t{15}, uint16_t{255}, uint16_t{0xFFFF}}) {
        std::array<uint8_t, kAnswerArea> area;
        area.fill(kFill);
        EXPECT_EQ(VwGetInfo(area.data(), id), 0u) << "id " << id;
        EXPECT_TRUE(std::all_of(area.begin(), area.end(), [](uint8_t b) { return b == kFill; }))
            << "id " << id;
    }
}

TEST(VwGetInfo, BuildDateIsTwelveBytesOfCompilerDateText) {
    std::array<uint8_t, kAnswerArea> area;
    area.fill(kFill);
    ASSERT_EQ(VwGetInfo(area.data(), 8), 1u);
    // The length is given as 11 so that the text does not depend on the closing zero, which is
    // checked separately at index 11.
    const std::string text(reinterpret_cast<const char*>(area.data()), 11);
    EXPECT_EQ(area[11], 0);
    EXPECT_TRUE(std::all_of(area.begin() + 12, area.end(), [](uint8_t b) { return b == kFill; }));

    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::string month = text.substr(0, 3);
    // A real month name starts at a multiple of three, while a chance match such as "anF" starts
    // at 1. The largest size_t value, npos, is itself divisible by three, so a month that is not
    // found passes this line and needs the next one.
    EXPECT_EQ(months.find(month) % 3, 0u) << text;
    EXPECT_NE(months.find(month), std::string::npos) << text;
    EXPECT_EQ(text[3], ' ') << text;
    // The compiler's date text pads a day below ten with a space, as in "Jan  5 2000", so the tens
    // place may be blank.
    EXPECT_TRUE(text[4] == ' ' || (text[4] >= '1' && text[4] <= '3')) << text;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[5]))) << text;
    EXPECT_EQ(text[6], ' ') << text;
    for (int i = 7; i < 11; ++i) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
    }
}

// The text has the form hh:mm:ss, eight characters and a closing zero. The loop checks the six
// digit positions, and the two colons are checked by themselves.
TEST(VwGetInfo, BuildTimeIsNineBytesOfCompilerTimeText) {
    std::array<uint8_t, kAnswerArea> area;
    area.fill(kFill);
    ASSERT_EQ(VwGetInfo(area.data(), 9), 1u);
    const std::string text(reinterpret_cast<const char*>(area.data()), 8);
    EXPECT_EQ(area[8], 0);
    EXPECT_TRUE(std::all_of(area.begin() + 9, area.end(), [](uint8_t b) { return b == kFill; }));
    for (int i : {0, 1, 3, 4, 6, 7}) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
    }
    EXPECT_EQ(text[2], ':') << text;
    EXPECT_EQ(text[5], ':') << text;
}

// ---- the instance record ----------------------------------------------

class InstanceTest : public testing::Test {
protected:
    void SetUp() override { liveAtStart_ = ProcessHeapLiveCount(); }
    void TearDown() override {
        // RefusedHeapGivesNull sets this to 1. It goes back to 0 here so that the setting does not
        // reach the next test.
        ProcessHeapFailAt(0);
        EXPECT_EQ(ProcessHeapLiveCount(), liveAtStart_) << "a block was left behind";
    }
    int64_t liveAtStart_ = 0;
};

TEST_F(InstanceTest, NewRecordIsAllZeroWithSelfSet) {
    // Leave a dirty block of the same size behind, which the heap is likely
    // to hand out again, so that a missing clear shows.
    void* dirty = ProcessHeapAlloc(ProcessHeapHandle(), 0, sizeof(FilterProc));
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xEE, sizeof(FilterProc));
    ProcessHeapFree(ProcessHeapHandle(), 0, dirty);

    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc->self, proc);
    const auto* bytes = reinterpret_cast<const uint8_t*>(proc);
    const size_t beforeSelf = offsetof(FilterProc, self);
    // The check stops before self, which holds the record's own address and so cannot be zero.
    EXPECT_TRUE(std::all_of(bytes, bytes + beforeSelf, [](uint8_t b) { return b == 0; }));
    for (int position = 0; position < kSoRoutineSlots; ++position) {
        EXPECT_EQ(proc->SoRoutineTable[position], nullptr) << "position " << position;
    }
    // An instance costs exactly one heap block, so the single VwFreeProc below is enough to
    // satisfy TearDown.
    EXPECT_EQ(ProcessHeapLiveCount(), liveAtStart_ + 1);
    VwFreeProc(proc);
}

// The first allocation is refused, and the null must be passed on to the caller. A write to the
// record before that check would crash here.
TEST_F(InstanceTest, RefusedHeapGivesNull) {
    ProcessHeapFailAt(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
}

// VwFreeProc goes by the self member: once that is null, the block stays live even though a valid
// pointer is passed. The test therefore hands the block back to the heap itself, or TearDown would
// report it.
TEST_F(InstanceTest, FreeWithoutSelfReleasesNothing) {
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    proc->self = nullptr;
    VwFreeProc(proc);
    EXPECT_EQ(ProcessHeapLiveCount(), liveAtStart_ + 1);
    ProcessHeapFree(ProcessHeapHandle(), 0, proc);
}

TEST_F(InstanceTest, PositionBlockIsEightZeroBytesWhenNew) {
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    std::array<uint8_t, 16> out;
    out.fill(kFill);
    VwGetData(out.data(), proc);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 8, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(out.begin() + 8, out.end(), [](uint8_t b) { return b == kFill; }));
    VwFreeProc(proc);
}

// The block is eight bytes, recordPos in bytes 0 to 3 and recordCount in 4 to 7. The eight byte
// values all differ, so swapped halves or a changed byte order would show.
TEST_F(InstanceTest, PositionBlockRoundTripsThroughRecordPosAndCount) {
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    const int32_t pos = 0x01020304;
    const uint32_t count = 0xF0E0D0C0u;
    std::array<uint8_t, 8> in;
    std::memcpy(in.data(), &pos, 4);
    std::memcpy(in.data() + 4, &count, 4);

    VwSetData(in.data(), proc);
    EXPECT_EQ(proc->recordPos, pos);
    EXPECT_EQ(proc->recordCount, count);
    // Nothing but the position block changes.
    const auto* bytes = reinterpret_cast<const uint8_t*>(proc);
    EXPECT_TRUE(std::all_of(bytes + 8, bytes + offsetof(FilterProc, self),
                            [](uint8_t b) { return b == 0; }));

    std::array<uint8_t, 12> out;
    out.fill(kFill);
    VwGetData(out.data(), proc);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 8, out.end(), [](uint8_t b) { return b == kFill; }));
    VwFreeProc(proc);
}

// Both words use their full 64 bits, so a store cut to 32 bits or the two words exchanged would
// fail.
TEST_F(InstanceTest, SetUserStoresBothWords) {
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    VwSetUser(0x1122334455667788ull, 0x99AABBCCDDEEFF00ull, proc);
    EXPECT_EQ(proc->user1, 0x1122334455667788ull);
    EXPECT_EQ(proc->user2, 0x99AABBCCDDEEFF00ull);
    EXPECT_EQ(proc->self, proc);
    VwFreeProc(proc);
}

// ---- the routines under several names and the load-time entry ---------

TEST(SharedRoutines, AliasesShareOneAddress) {
    EXPECT_EQ(Addr(&VwStreamSeek), Addr(&VwDoSpecial));
    EXPECT_EQ(Addr(&VwStreamTell), Addr(&VwDoSpecial));
    EXPECT_EQ(Addr(&VwStreamClose), Addr(&SODummy));
    EXPECT_EQ(Addr(&VwGetSectionData), Addr(&SODummy));
    EXPECT_EQ(Addr(&VwSetSectionData), Addr(&SODummy));
    // The two shared routines must stay distinct from each other. If they were merged into one
    // address, the table test could not tell slot 14, which holds SODummy, from the slots that
    // hold VwDoSpecial.
    EXPECT_NE(Addr(&VwDoSpecial), Addr(&SODummy));
}

// The host calls the do-nothing routine through its table slots with
// arguments of its own, as a routine of another type.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
uint32_t CallAsHostDoes(void* a, uint64_t b, uint64_t c, void* d) {
    using WithArgs = uint32_t (*)(void*, uint64_t, uint64_t, void*);
    // The call uses a signature other than the routine's own, which Clang's function sanitizer
    // would report; the attribute above turns that check off for this one function.
    return reinterpret_cast<WithArgs>(R(&VwDoSpecial))(a, b, c, d);
}

TEST(SharedRoutines, DoSpecialAnswersZeroWhateverItIsPassed) {
    EXPECT_EQ(CallAsHostDoes(nullptr, 0, 0, nullptr), 0u);
    int dummy = 0;
    EXPECT_EQ(CallAsHostDoes(&dummy, ~0ull, 12345, &dummy), 0u);
    EXPECT_EQ(VwStreamSeek(), 0u);
    EXPECT_EQ(VwStreamTell(), 0u);
}

// Reasons 0 to 3 are the ones Windows passes, and the last is outside them. The answer must not be
// 0, because Windows takes that as a failed load when a process attaches.
TEST(SharedRoutines, LoadTimeEntryAnswersOneForEveryReason) {
    int module = 0;
    for (uint32_t reason : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(DllMain(&module, reason, nullptr), 1) << "reason " << reason;
    }
    EXPECT_EQ(DllMain(nullptr, 1, &module), 1);
}

}  // namespace
