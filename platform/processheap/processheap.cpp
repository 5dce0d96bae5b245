// The process heap over the C heap, with counters and injectable refusals
// so that tests can prove that every allocation is paired and that every
// refusal is handled. Built with PROCESSHEAP_NO_FAULT_HOOKS (the installed
// copy), the refusals and their controls are left out: no process that
// loads the filter can make its allocations fail on purpose.
#include "processheap.h"

#include <atomic>
#include <cstdlib>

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

}  // namespace

extern "C" {

void* GetProcessHeap(void) { return &theHeap; }

void* HeapAlloc(void* heap, uint32_t flags, size_t bytes) {
    (void)flags;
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
    // A zero-byte request still yields a distinct block that must be freed.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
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
    std::free(block);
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
