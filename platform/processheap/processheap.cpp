// The process heap over the C heap, with counters and injectable refusals
// so that tests can prove that every allocation is paired and that every
// refusal is handled.
//
// A block asked for zeroed comes from memory the system hands out zeroed:
// calloc, and for a large block pages of its own straight from mmap, which
// cost nothing until they are touched (calloc alone would not promise that
// once the C heap has grown past the block's size). Every block carries a
// small header that says which, so that HeapFree gives it back the same way.
#include "processheap.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<uint64_t> allocCount{0};
std::atomic<int64_t> liveCount{0};
// Allocation indexes (1-based, counted over the whole process) that refuse:
// exactly failOnly, and every one from failFrom on. 0 means none.
std::atomic<uint64_t> failOnly{0};
std::atomic<uint64_t> failFrom{0};
std::atomic<ProcessHeapExceptionHandler> exceptionHandler{nullptr};

// Any distinct non-null value will do: there is one heap.
char theHeap;

// In front of every block; 16 bytes, so that blocks keep malloc's alignment.
struct alignas(16) BlockHeader {
    size_t mapped;  // bytes mapped for the block with its header; 0: from the C heap
};

// Zeroed blocks from this size on get pages of their own.
constexpr size_t kMapFrom = 256 * 1024;

void* Take(uint32_t flags, size_t bytes) {
    // A zero-byte request still yields a distinct block that must be freed.
    const size_t total = sizeof(BlockHeader) + (bytes == 0 ? 1 : bytes);
    if (total < bytes) {
        return nullptr;
    }
    void* raw = nullptr;
    size_t mapped = 0;
    if ((flags & HEAP_ZERO_MEMORY) != 0 && total >= kMapFrom) {
        raw = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) {
            return nullptr;
        }
        mapped = total;
    } else if ((flags & HEAP_ZERO_MEMORY) != 0) {
        raw = std::calloc(1, total);
    } else {
        raw = std::malloc(total);
    }
    if (raw == nullptr) {
        return nullptr;
    }
    static_cast<BlockHeader*>(raw)->mapped = mapped;
    return static_cast<BlockHeader*>(raw) + 1;
}

void Give(void* block) {
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->mapped != 0) {
        munmap(header, header->mapped);
    } else {
        std::free(header);
    }
}

}  // namespace

extern "C" {

void* GetProcessHeap(void) { return &theHeap; }

void* HeapAlloc(void* heap, uint32_t flags, size_t bytes) {
    const uint64_t index = allocCount.fetch_add(1) + 1;
    const uint64_t only = failOnly.load();
    const uint64_t from = failFrom.load();
    if (heap != &theHeap || index == only || (from != 0 && index >= from)) {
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

void ProcessHeapFailAt(uint64_t n) {
    failOnly.store(n == 0 ? 0 : allocCount.load() + n);
}

void ProcessHeapFailFrom(uint64_t n) {
    failFrom.store(n == 0 ? 0 : allocCount.load() + n);
}

int64_t ProcessHeapLiveCount(void) { return liveCount.load(); }

uint64_t ProcessHeapAllocCount(void) { return allocCount.load(); }

}  // extern "C"
