// Allocation from the process heap, the only memory the filter uses.
#pragma once

#include <cstddef>

#include "processheap.h"

inline void* ProcessHeapTake(size_t bytes) {
    return HeapAlloc(GetProcessHeap(), 0, bytes);
}

inline void* ProcessHeapTakeZeroed(size_t bytes) {
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

inline void ProcessHeapGive(void* block) { HeapFree(GetProcessHeap(), 0, block); }
