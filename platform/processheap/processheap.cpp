// The process heap over the C heap, with counters and injectable refusals
// so that tests can prove that every allocation is paired and that every
// refusal is handled. Built with PROCESSHEAP_NO_FAULT_HOOKS (the installed
// copy), the refusals and their controls are left out: no process that
// loads the filter can make its allocations fail on purpose.
//
// A block asked for zeroed comes from memory the system hands out zeroed:
// calloc, and for a large block pages of its own straight from mmap
// (VirtualAlloc on Windows), which cost nothing until they are touched
// (calloc alone would not promise that once the C heap has grown past the
// block's size). ProcessHeapFree looks the mapped ones up, so that each
// block goes back the way it came.
#include "processheap.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#ifndef __EMSCRIPTEN__
#include <sys/sysinfo.h>
#endif
#include <unistd.h>
#endif

#include <algorithm>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Zeroed blocks from this size on get pages of their own. Not in the
// browser: its memory has no pages to give back (madvise is accepted and
// ignored), so a block given back would be handed out again unzeroed;
// every zeroed block comes from calloc there.
#ifdef __EMSCRIPTEN__
constexpr size_t kMapFrom = SIZE_MAX;
#else
constexpr size_t kMapFrom = 256 * 1024;
#endif

// The blocks that came from mmap, with their lengths: few are alive at any
// time (input buffers), so short tables serve, one per shard of the
// address space so that threads reading documents of their own do not
// wait for one another. Blocks from the C heap carry nothing extra and
// are in none.
struct MappedBlock {
    void* block;
    size_t bytes;
};
struct Shard {
    std::mutex lock;
    std::vector<MappedBlock> live;
};
constexpr size_t kShards = 64;
Shard shards[kShards];
std::atomic<size_t> mappedCount{0};

// Pages of their own, zeroed, or null; and back to the system.
void* MapPages(size_t bytes) {
#ifdef _WIN32
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
#endif
}

void UnmapPages(void* block, size_t bytes) {
#ifdef _WIN32
    (void)bytes;
    VirtualFree(block, 0, MEM_RELEASE);
#else
    munmap(block, bytes);
#endif
}

Shard& ShardOf(const void* block) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(block) >> 16;
    return shards[(a ^ (a >> 6) ^ (a >> 12)) % kShards];
}

// Mapped blocks given back, reading as zero (their pages dropped or never
// touched), kept by the thread that gave them back: the filter takes and
// gives back an input buffer for every window load on the same thread,
// and reusing the mapping saves two of three system calls.
struct SpareBlocks {
    static constexpr size_t kMost = 2;
    MappedBlock blocks[kMost] = {};
    size_t count = 0;
    ~SpareBlocks() {
        for (size_t i = 0; i < count; ++i) {
            UnmapPages(blocks[i].block, blocks[i].bytes);
        }
    }
};
thread_local SpareBlocks spare;

// Whether no page of a mapped block was ever touched, so that it still
// reads as zero and its pages need no dropping: the filter takes a large
// input buffer for every window load and mostly leaves it unread, and
// dropping pages costs every other thread of the process a TLB flush,
// even when there is nothing to drop. A page that is not in memory was
// never touched, or was dropped, unless it went to swap: so the answer is
// trusted only while the system has no swap at all (swap turned off
// brings every page back in first).
bool Untouched(void* block, size_t bytes) {
#if defined(__EMSCRIPTEN__) || defined(_WIN32)
    (void)block;
    (void)bytes;
    return false;
#else
    struct sysinfo system {};
    if (sysinfo(&system) != 0 || system.totalswap != 0) {
        return false;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // A byte per page, zero for a page not in memory; read a word at a time.
    uint64_t resident[2048];
    char* at = static_cast<char*>(block);
    for (size_t left = bytes; left > 0;) {
        const size_t span = std::min(left, sizeof resident * page);
        const size_t words = ((span + page - 1) / page + 7) / 8;
        std::memset(resident, 0, words * sizeof resident[0]);
        if (mincore(at, span, reinterpret_cast<unsigned char*>(resident)) != 0) {
            return false;
        }
        uint64_t any = 0;
        for (size_t i = 0; i < words; ++i) {
            any |= resident[i];
        }
        if (any != 0) {
            return false;
        }
        at += span;
        left -= span;
    }
    return true;
#endif
}

// Makes a given-back block read as zero again. A document being read
// holds one large block besides its window loads' (the definition file's
// buffer): with more alive, other documents are being read, most likely
// on other threads, and a check comes first that saves the flush; with
// one reader, dropping the pages is the cheaper of the two.
bool Clear(void* block, size_t bytes) {
    if (mappedCount.load() > 1 && Untouched(block, bytes)) {
        return true;
    }
#ifdef _WIN32
    // Decommitted pages come back zeroed when committed again.
    return VirtualFree(block, bytes, MEM_DECOMMIT) != 0 &&
           VirtualAlloc(block, bytes, MEM_COMMIT, PAGE_READWRITE) == block;
#else
    return madvise(block, bytes, MADV_DONTNEED) == 0;
#endif
}

void* Take(uint32_t flags, size_t bytes) {
    // A zero-byte request still yields a distinct block that must be freed.
    const size_t size = bytes == 0 ? 1 : bytes;
    if ((flags & PROCESSHEAP_ZERO_MEMORY) == 0) {
        return std::malloc(size);
    }
    if (size < kMapFrom) {
        return std::calloc(1, size);
    }
    void* block = nullptr;
    for (size_t i = 0; i < spare.count; ++i) {
        if (spare.blocks[i].bytes == size) {
            block = spare.blocks[i].block;
            spare.blocks[i] = spare.blocks[--spare.count];
            break;
        }
    }
    if (block == nullptr) {
        block = MapPages(size);
        if (block == nullptr) {
            return nullptr;
        }
    }
    try {
        Shard& shard = ShardOf(block);
        const std::lock_guard<std::mutex> guard(shard.lock);
        shard.live.push_back({block, size});
        mappedCount.fetch_add(1);
    } catch (...) {
        UnmapPages(block, size);
        return nullptr;
    }
    return block;
}

void Give(void* block) {
    if (mappedCount.load() != 0) {
        MappedBlock b{nullptr, 0};
        {
            Shard& shard = ShardOf(block);
            const std::lock_guard<std::mutex> guard(shard.lock);
            for (size_t i = 0; i < shard.live.size(); ++i) {
                if (shard.live[i].block == block) {
                    b = shard.live[i];
                    shard.live[i] = shard.live.back();
                    shard.live.pop_back();
                    mappedCount.fetch_sub(1);
                    break;
                }
            }
        }
        if (b.block != nullptr) {
            if (spare.count < SpareBlocks::kMost && Clear(block, b.bytes)) {
                spare.blocks[spare.count++] = b;
            } else {
                UnmapPages(block, b.bytes);
            }
            return;
        }
    }
    std::free(block);
}

}  // namespace

extern "C" {

void* ProcessHeapHandle(void) { return &theHeap; }

void* ProcessHeapAlloc(void* heap, uint32_t flags, size_t bytes) {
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

int32_t ProcessHeapFree(void* heap, uint32_t flags, void* block) {
    (void)flags;
    if (heap != &theHeap || block == nullptr) {
        return 0;
    }
    Give(block);
    liveCount.fetch_sub(1);
    return 1;
}

void ProcessHeapRaise(uint32_t code, uint32_t flags, uint32_t argCount,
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
