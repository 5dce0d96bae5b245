// The process heap's zeroed blocks: zero however they are made (the C
// heap, fresh pages, or pages of a block given back and handed out again).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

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
            void* block = ProcessHeapAlloc(ProcessHeapHandle(), PROCESSHEAP_ZERO_MEMORY, bytes);
            ASSERT_NE(block, nullptr) << bytes;
            EXPECT_TRUE(AllZero(block, bytes)) << bytes << " bytes, round " << round;
            std::memset(block, 0xA5, bytes);  // dirty, for the next round to find
            EXPECT_EQ(ProcessHeapFree(ProcessHeapHandle(), 0, block), 1);
        }
        // An ordinary block between the rounds of zeroed ones goes back too.
        void* plain = ProcessHeapAlloc(ProcessHeapHandle(), 0, bytes);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(ProcessHeapFree(ProcessHeapHandle(), 0, plain), 1);
    }
    EXPECT_EQ(ProcessHeapLiveCount(), liveBefore);
}

// A large block given back is handed out again only once it reads as
// zero: whether other large blocks are alive (the given-back block is
// then checked for touched pages before any are dropped),
// however little of it was written, and when the block goes back on a
// thread other than the one that took it.
TEST(ProcessHeap, LargeBlocksReadAsZeroAgainWhateverWroteToThem) {
    const size_t bytes = size_t{8} << 20;
    struct Dirt {
        const char* name;
        size_t from;
        size_t count;
    };
    const Dirt dirt[] = {
        {"nothing", 0, 0},
        {"everything", 0, bytes},
        {"the first byte", 0, 1},
        {"a byte in the middle", bytes / 2 + 123, 1},
        {"the last byte", bytes - 1, 1},
    };
    const int64_t liveBefore = ProcessHeapLiveCount();
    for (const bool othersHold : {false, true}) {
        void* others[2] = {};
        if (othersHold) {
            std::thread([&] {
                for (void*& other : others) {
                    other = ProcessHeapAlloc(ProcessHeapHandle(), PROCESSHEAP_ZERO_MEMORY, bytes);
                }
            }).join();
            ASSERT_NE(others[0], nullptr);
            ASSERT_NE(others[1], nullptr);
        }
        for (const Dirt& d : dirt) {
            for (const bool giveElsewhere : {false, true}) {
                SCOPED_TRACE(std::string(d.name) + (othersHold ? ", others alive" : "") +
                             (giveElsewhere ? ", given back on another thread" : ""));
                for (int round = 0; round < 3; ++round) {
                    void* block = ProcessHeapAlloc(ProcessHeapHandle(), PROCESSHEAP_ZERO_MEMORY, bytes);
                    ASSERT_NE(block, nullptr);
                    EXPECT_TRUE(AllZero(block, bytes)) << "round " << round;
                    std::memset(static_cast<char*>(block) + d.from, 0x5A, d.count);
                    if (giveElsewhere) {
                        std::thread([&] { ProcessHeapFree(ProcessHeapHandle(), 0, block); }).join();
                    } else {
                        ProcessHeapFree(ProcessHeapHandle(), 0, block);
                    }
                }
            }
        }
        for (void* other : others) {
            if (other != nullptr) {
                EXPECT_TRUE(AllZero(other, bytes));
                ProcessHeapFree(ProcessHeapHandle(), 0, other);
            }
        }
    }
    EXPECT_EQ(ProcessHeapLiveCount(), liveBefore);
}

TEST(ProcessHeap, ARefusalIsARefusalForZeroedBlocksToo) {
    ProcessHeapFailAt(1);
    EXPECT_EQ(ProcessHeapAlloc(ProcessHeapHandle(), PROCESSHEAP_ZERO_MEMORY, size_t{1} << 20), nullptr);
    void* next = ProcessHeapAlloc(ProcessHeapHandle(), PROCESSHEAP_ZERO_MEMORY, size_t{1} << 20);
    EXPECT_NE(next, nullptr);
    ProcessHeapFree(ProcessHeapHandle(), 0, next);
}

}  // namespace
