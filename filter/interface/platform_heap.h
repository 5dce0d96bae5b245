// Allocation from the process heap, the only memory the filter uses.
#pragma once

#include <cstddef>

#include "processheap.h"

inline void* ProcessHeapTake(size_t bytes) {
    return ProcessHeapAlloc(ProcessHeapHandle(), 0, bytes);
}

inline void* ProcessHeapTakeZeroed(size_t bytes) {
    return ProcessHeapAlloc(ProcessHeapHandle(), PROCESSHEAP_ZERO_MEMORY, bytes);
}

inline void ProcessHeapGive(void* block) { ProcessHeapFree(ProcessHeapHandle(), 0, block); }
