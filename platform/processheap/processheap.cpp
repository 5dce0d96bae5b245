// The process heap over the C heap, with counters and injectable refusals
// so that tests can prove that every allocation is paired and that every
// refusal is handled. Built with PROCESSHEAP_NO_FAULT_HOOKS (the installed
// copy), the refusals and their controls are left out: no process that
// loads the filter can make its allocations fail on purpose.
//
// A block asked for zeroed comes from memory the system hands out zeroed:
// calloc, and for a large block pages of its own straight from mmap, which
// cost nothing until they are touched (calloc alone would not promise that
// once the C heap has grown past the block's size). HeapFree looks the
// mapped ones up, so that each block goes back the way it came.
#include "processheap.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

std::atomic<uint64_t> allocCount{0};
std::atomic<int64_t> liveCount{0};
#ifndef PROCESSHEAP_NO_FAULT_HOOKS
// Allocation indexes (1-based, counted over the whole process) that refuse:
// exactly failOnly, and every one from failFrom on. 0 means none.
std::atomic<uint64_t> failOnly{0};
std::atomic<uint64_t> failFrom{0};
#endif
std::atomic<ProcessHeapExceptionHandler> exceptionHandler{nullptr};

// Any distinct non-null value will do: there is one heap.
char theHeap;

// Zeroed blocks from this size on get pages of their own.
constexpr size_t kMapFrom = 256 * 1024;

// The blocks that came from mmap, with their lengths: few are alive at any
// time (input buffers), so a short table serves. Blocks from the C heap
// carry nothing extra and are not in it.
struct MappedBlock {
    void* block;
    size_t bytes;
};
std::mutex mappedLock;
std::vector<MappedBlock> mapped;
std::atomic<size_t> mappedCount{0};
// Mapped blocks given back, their pages dropped (so that they read as
// zero again): the filter takes and gives back an input buffer for every
// window load, and reusing the mapping saves two of three system calls.
std::vector<MappedBlock> spare;
constexpr size_t kSpareBlocks = 8;

void* Take(uint32_t flags, size_t bytes) {
    // A zero-byte request still yields a distinct block that must be freed.
    const size_t size = bytes == 0 ? 1 : bytes;
    if ((flags & HEAP_ZERO_MEMORY) == 0) {
        return std::malloc(size);
    }
    if (size < kMapFrom) {
        return std::calloc(1, size);
    }
    const std::lock_guard<std::mutex> guard(mappedLock);
    void* block = nullptr;
    for (size_t i = 0; i < spare.size(); ++i) {
        if (spare[i].bytes == size) {
            block = spare[i].block;
            spare[i] = spare.back();
            spare.pop_back();
            break;
        }
    }
    if (block == nullptr) {
        block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            return nullptr;
        }
    }
    try {
        mapped.push_back({block, size});
        mappedCount.fetch_add(1);
    } catch (...) {
        munmap(block, size);
        return nullptr;
    }
    return block;
}

void Give(void* block) {
    if (mappedCount.load() != 0) {
        const std::lock_guard<std::mutex> guard(mappedLock);
        for (size_t i = 0; i < mapped.size(); ++i) {
            if (mapped[i].block == block) {
                const MappedBlock b = mapped[i];
                // Dropped pages read as zero when next touched.
                if (spare.size() < kSpareBlocks && madvise(block, b.bytes, MADV_DONTNEED) == 0) {
                    try {
                        spare.push_back(b);
                    } catch (...) {
                        munmap(block, b.bytes);
                    }
                } else {
                    munmap(block, b.bytes);
                }
                mapped[i] = mapped.back();
                mapped.pop_back();
                mappedCount.fetch_sub(1);
                return;
            }
        }
    }
    std::free(block);
}

}  // namespace

extern "C" {

void* GetProcessHeap(void) { return &theHeap; }

void* HeapAlloc(void* heap, uint32_t flags, size_t bytes) {
    const uint64_t index = allocCount.fetch_add(1) + 1;
#ifndef PROCESSHEAP_NO_FAULT_HOOKS
    const uint64_t only = failOnly.load();
    const uint64_t from = failFrom.load();
    if (index == only || (from != 0 && index >= from)) {
        return nullptr;
    }
#else
    (void)index;
#endif
    if (heap != &theHeap) {
        return nullptr;
    }
    void* block = Take(flags, bytes);
    if (block != nullptr) {
        liveCount.fetch_add(1);
    }
    return block;
}

int32_t HeapFree(void* heap, uint32_t flags, void* block) {
    (void)flags;
    if (heap != &theHeap || block == nullptr) {
        return 0;
    }
    Give(block);
    liveCount.fetch_sub(1);
    return 1;
}

void RaiseException(uint32_t code, uint32_t flags, uint32_t argCount,
                    const uintptr_t* args) {
    ProcessHeapExceptionHandler handler = exceptionHandler.load();
    if (handler != nullptr) {
        handler(code, flags, argCount, args);
    }
    // Nobody took a non-continuable exception: nothing may run on.
    std::abort();
}

ProcessHeapExceptionHandler ProcessHeapSetExceptionHandler(
    ProcessHeapExceptionHandler handler) {
    return exceptionHandler.exchange(handler);
}

#ifndef PROCESSHEAP_NO_FAULT_HOOKS
void ProcessHeapFailAt(uint64_t n) {
    failOnly.store(n == 0 ? 0 : allocCount.load() + n);
}

void ProcessHeapFailFrom(uint64_t n) {
    failFrom.store(n == 0 ? 0 : allocCount.load() + n);
}
#endif

int64_t ProcessHeapLiveCount(void) { return liveCount.load(); }

uint64_t ProcessHeapAllocCount(void) { return allocCount.load(); }

}  // extern "C"
