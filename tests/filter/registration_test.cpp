// Registration of the host's output routines by number, and the set-up and
// tear-down around one document.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "de4filter.h"
#include "input/buf_stream.h"
#include "interface/filter_proc.h"
#include "processheap.h"

namespace {

// The routine-number map written out independently of the filter's table:
// runs of consecutive numbers on consecutive positions.
std::array<int, 152> NumberToPosition() {
    // Both ends of a run are inclusive, and position belongs to first; later numbers in the run
    // follow one by one.
    struct Run {
        int first, last, position;
    };
    // The runs are listed by number, not by position, and they jump around the table: 129 goes
    // back to position 3 and 146 to position 4. Numbers 119 and 120 lie in no run.
    const Run runs[] = {
        {1, 1, 0},       {2, 26, 7},     {27, 30, 34},   {31, 35, 43},   {36, 69, 49},
        {70, 75, 84},    {76, 103, 91},  {104, 104, 48}, {105, 108, 119}, {109, 112, 39},
        {113, 113, 38},  {114, 114, 90}, {115, 118, 123}, {121, 121, 129}, {122, 122, 83},
        {123, 128, 130}, {129, 129, 3},  {130, 130, 136}, {131, 132, 5},   {133, 134, 137},
        {135, 136, 32},  {137, 137, 139}, {138, 139, 1},  {140, 140, 140}, {141, 142, 142},
        {143, 143, 141}, {144, 145, 144}, {146, 146, 4},  {147, 150, 146},
    };
    std::array<int, 152> map;
    // Numbers outside the runs (0, 119, 120 and 151) keep -1, which PositionOf answers for "owns
    // nothing".
    map.fill(-1);
    for (const Run& run : runs) {
        for (int n = run.first; n <= run.last; ++n) {
            // For the run {2, 26, 7}, number 5 gives 7 + (5 - 2) = 10 and number 26 gives 31.
            map[n] = run.position + (n - run.first);
        }
    }
    return map;
}

int PositionOf(int number) {
    static const std::array<int, 152> map = NumberToPosition();
    // The range check comes before the indexing, because the tests also ask for numbers such as
    // -32768, -1 and 32767.
    return number >= 0 && number < 152 ? map[number] : -1;
}

// A recognisable value that differs for each position, such as 0xBEEF0005 for position 5, so a
// write to the wrong slot shows up. It is only compared, never called.
VwRoutine Canary(int position) {
    return reinterpret_cast<VwRoutine>(static_cast<uintptr_t>(0xBEEF0000u + position));
}

const VwRoutine kDummy = reinterpret_cast<VwRoutine>(&SODummy);

uint32_t HostRoutineA() { return 1; }
uint32_t HostRoutineB() { return 2; }
const VwRoutine kHostA = reinterpret_cast<VwRoutine>(&HostRoutineA);
const VwRoutine kHostB = reinterpret_cast<VwRoutine>(&HostRoutineB);

// BufStreamCreate only keeps the handle, so set-up and tear-down need no
// handle that answers calls.
IOHandle DeadHandle() { return IOHandle{}; }

class RegistrationTest : public testing::Test {
protected:
    // The live count is read before the record is allocated, so during a test the record itself
    // accounts for one block above liveAtStart_.
    void SetUp() override {
        liveAtStart_ = ProcessHeapLiveCount();
        proc_ = VwAllocProc();
        ASSERT_NE(proc_, nullptr);
    }
    void TearDown() override {
        // Clears any refusal still armed, so that it cannot reach into the next test. The record
        // must be freed before the count is compared, or it would be reported as left behind.
        ProcessHeapFailAt(0);
        VwFreeProc(proc_);
        EXPECT_EQ(ProcessHeapLiveCount(), liveAtStart_) << "a block was left behind";
    }
    void FillWithCanaries() {
        for (int p = 0; p < kSoRoutineSlots; ++p) {
            proc_->SoRoutineTable[p] = Canary(p);
        }
    }
    FilterProc* proc_ = nullptr;
    int64_t liveAtStart_ = 0;
};

// Checks the expected map itself. 150 numbers less 119 and 120 leave 148 owners; 148 distinct
// positions with a maximum of 149 and without 127 and 128 must fill the rest of 0 to 149 exactly.
TEST(RoutineMap, OwnsEveryPositionButTwoOnce) {
    std::set<int> positions;
    int owners = 0;
    for (int n = 1; n <= 150; ++n) {
        if (PositionOf(n) >= 0) {
            ++owners;
            positions.insert(PositionOf(n));
        }
    }
    EXPECT_EQ(owners, 148);
    EXPECT_EQ(positions.size(), 148u);
    EXPECT_EQ(positions.count(127), 0u);
    EXPECT_EQ(positions.count(128), 0u);
    EXPECT_EQ(*positions.rbegin(), 149);
}

TEST_F(RegistrationTest, EachNumberChangesExactlyItsOwnPosition) {
    // The two ends of the int16_t range join -1 to 151, so numbers far outside the map are tried
    // as well.
    std::vector<int> numbers = {-32768, 32767};
    for (int n = -1; n <= 151; ++n) {
        numbers.push_back(n);
    }
    for (int number : numbers) {
        // Refilled for each number, otherwise kHostA from the previous round would still sit in
        // its slot and fail the comparison.
        FillWithCanaries();
        VwSetSoRtn(static_cast<int16_t>(number), kHostA, proc_);
        // For an unowned number this is -1, which no p equals, so the loop then demands that the
        // whole table is untouched.
        const int owned = PositionOf(number);
        for (int p = 0; p < kSoRoutineSlots; ++p) {
            const VwRoutine expected = p == owned ? kHostA : Canary(p);
            ASSERT_EQ(proc_->SoRoutineTable[p], expected)
                << "number " << number << ", position " << p;
        }
    }
}

TEST_F(RegistrationTest, TheFiltersOwnRoutinesSitWhereItCallsThem) {
    // The positions are written as literals instead of being taken from PositionOf, which ties the
    // named constants to fixed slots. By the map, position 10 belongs to number 5 and position 114
    // to number 99.
    const std::pair<int16_t, int> called[] = {
        {SO_EMIT_BREAK, 10},      {SO_EMIT_FIELD, 14},      {SO_BEGIN_FIELD_DEFS, 18},
        {SO_EMIT_FIELD_DEF, 20},  {SO_END_FIELD_DEFS, 22},  {SO_DECLARE_SECTION, 23},
        {SO_SET_SECTION_PARAM, 114},
    };
    for (const auto& [number, position] : called) {
        VwSetSoRtn(number, kHostA, proc_);
        EXPECT_EQ(proc_->SoRoutineTable[position], kHostA) << "number " << number;
    }
}

TEST_F(RegistrationTest, NullRoutineStoresTheDummy) {
    FillWithCanaries();
    for (int n = 1; n <= 150; ++n) {
        VwSetSoRtn(static_cast<int16_t>(n), nullptr, proc_);
    }
    for (int p = 0; p < kSoRoutineSlots; ++p) {
        // No number reaches 127 or 128, so their canaries must survive all 150 calls.
        const VwRoutine expected = (p == 127 || p == 128) ? Canary(p) : kDummy;
        EXPECT_EQ(proc_->SoRoutineTable[p], expected) << "position " << p;
    }
}

TEST_F(RegistrationTest, RegisteringAgainReplaces) {
    VwSetSoRtn(SO_EMIT_BREAK, kHostA, proc_);
    VwSetSoRtn(SO_EMIT_BREAK, kHostB, proc_);
    EXPECT_EQ(proc_->SoRoutineTable[10], kHostB);
}

TEST_F(RegistrationTest, LocalUpSetsTheDummyEverywhereItOwns) {
    IOHandle io = DeadHandle();
    BufStream* stream = nullptr;
    VwLocalUp(&io, &stream, proc_);
    ASSERT_NE(stream, nullptr);
    for (int p = 0; p < kSoRoutineSlots; ++p) {
        // Without canaries, the two unowned slots show what the fresh record held: null, which
        // VwLocalUp leaves as it is.
        const VwRoutine expected = (p == 127 || p == 128) ? nullptr : kDummy;
        EXPECT_EQ(proc_->SoRoutineTable[p], expected) << "position " << p;
    }
    // The stream is the host's to pass in; the leading state stays clear.
    const auto* bytes = reinterpret_cast<const uint8_t*>(proc_);
    EXPECT_TRUE(std::all_of(bytes, bytes + kStateRegionSize, [](uint8_t b) { return b == 0; }));
    IOHandle* back = nullptr;
    VwLocalDown(stream, &back);
}

TEST_F(RegistrationTest, LocalUpUndoesEarlierRegistrationsAndLeavesUnownedPositions) {
    FillWithCanaries();
    IOHandle io = DeadHandle();
    BufStream* stream = nullptr;
    VwLocalUp(&io, &stream, proc_);
    for (int p = 0; p < kSoRoutineSlots; ++p) {
        const VwRoutine expected = (p == 127 || p == 128) ? Canary(p) : kDummy;
        EXPECT_EQ(proc_->SoRoutineTable[p], expected) << "position " << p;
    }
    IOHandle* back = nullptr;
    VwLocalDown(stream, &back);
}

TEST_F(RegistrationTest, LocalUpWithoutMemoryStoresNullAndStillSetsDefaults) {
    // The first allocation is the stream record, the second its buffer.
    for (uint64_t refused : {1u, 2u}) {
        FillWithCanaries();
        IOHandle io = DeadHandle();
        // A non-null starting value, so the null expected below can only come from VwLocalUp
        // storing it.
        auto* stream = reinterpret_cast<BufStream*>(static_cast<uintptr_t>(0x5151));
        const int64_t live = ProcessHeapLiveCount();
        ProcessHeapFailAt(refused);
        VwLocalUp(&io, &stream, proc_);
        ProcessHeapFailAt(0);
        EXPECT_EQ(stream, nullptr) << "allocation " << refused;
        // When the second allocation is refused, the stream record already exists and has to be
        // released again for the count to match.
        EXPECT_EQ(ProcessHeapLiveCount(), live) << "allocation " << refused;
        for (int p = 0; p < kSoRoutineSlots; ++p) {
            const VwRoutine expected = (p == 127 || p == 128) ? Canary(p) : kDummy;
            ASSERT_EQ(proc_->SoRoutineTable[p], expected)
                << "allocation " << refused << ", position " << p;
        }
    }
}

// The same two refusals put to BufStreamCreate directly, without VwLocalUp in between.
TEST_F(RegistrationTest, StreamCreationWithoutMemoryLeavesNothing) {
    IOHandle io = DeadHandle();
    for (uint64_t refused : {1u, 2u}) {
        const int64_t live = ProcessHeapLiveCount();
        ProcessHeapFailAt(refused);
        EXPECT_EQ(BufStreamCreate(&io), nullptr) << "allocation " << refused;
        ProcessHeapFailAt(0);
        EXPECT_EQ(ProcessHeapLiveCount(), live) << "allocation " << refused;
    }
}

TEST_F(RegistrationTest, LocalDownHandsBackTheVeryHandleAndFreesTheStream) {
    IOHandle io = DeadHandle();
    BufStream* stream = nullptr;
    VwLocalUp(&io, &stream, proc_);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ProcessHeapLiveCount(), liveAtStart_ + 3);  // record, stream, buffer

    IOHandle* back = nullptr;
    VwLocalDown(stream, &back);
    // Compares addresses, not contents: the stream keeps the caller's pointer, so io must outlive
    // it.
    EXPECT_EQ(back, &io);
    // Stream and buffer are gone; the one block left is the record, which TearDown frees.
    EXPECT_EQ(ProcessHeapLiveCount(), liveAtStart_ + 1);
}

TEST_F(RegistrationTest, LocalDownOfNullStreamHandsBackNull) {
    // Starts out non-null to prove that VwLocalDown writes the result even when there is no stream
    // to free.
    auto* back = reinterpret_cast<IOHandle*>(static_cast<uintptr_t>(0x5151));
    VwLocalDown(nullptr, &back);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(ProcessHeapLiveCount(), liveAtStart_ + 1);
}

}  // namespace
