// The process heap's zeroed blocks: zero however they are made (the C
// heap, fresh pages, or pages of a block given back and handed out again).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "processheap.h"

namespace {

bool AllZero(const void* block, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(block);
    return std::all_of(p, p + bytes, [](unsigned char c) { return c == 0; });
}

TEST(ProcessHeap, ZeroedBlocksAreZeroEvenWhenTheirMemoryWasUsedBefore) {
    const int64_t liveBefore = ProcessHeapLiveCount();
    for (const size_t bytes : {size_t{0}, size_t{1}, size_t{4096}, size_t{256 * 1024 - 1},
                               size_t{256 * 1024}, size_t{64} << 20}) {
        for (int round = 0; round < 3; ++round) {
            void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
            ASSERT_NE(block, nullptr) << bytes;
            EXPECT_TRUE(AllZero(block, bytes)) << bytes << " bytes, round " << round;
            std::memset(block, 0xA5, bytes);  // dirty, for the next round to find
            EXPECT_EQ(HeapFree(GetProcessHeap(), 0, block), 1);
        }
        // An ordinary block between the rounds of zeroed ones goes back too.
        void* plain = HeapAlloc(GetProcessHeap(), 0, bytes);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(HeapFree(GetProcessHeap(), 0, plain), 1);
    }
    EXPECT_EQ(ProcessHeapLiveCount(), liveBefore);
}

TEST(ProcessHeap, ARefusalIsARefusalForZeroedBlocksToo) {
    ProcessHeapFailAt(1);
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size_t{1} << 20), nullptr);
    void* next = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size_t{1} << 20);
    EXPECT_NE(next, nullptr);
    HeapFree(GetProcessHeap(), 0, next);
}

}  // namespace
