// The companion data file and the 2048-byte record window. The data file
// is open only while the window is being filled: every reload opens it
// through the definition file's handle, reads, and closes it again.
#pragma once

#include <cstdint>

#include "interface/filter_proc.h"

// A stream over the newly opened data file, or kNoStream. Tries the whole
// name, then its base name relative to the definition file.
BufStream* DataFileOpen(BufStream* defStream, const char* name);

// Releases dataStream and closes its handle (nothing when it is none).
int32_t DataFileClose(FilterProc* proc);

// Out of line: loads the window from pos (open, seek, read, close); 0, or
// kEndMarker when len bytes cannot be had there.
uint16_t RecordWindowLoad(int32_t pos, int16_t len, FilterProc* proc);

// Index in window of the byte at pos, with len bytes present from there;
// kEndMarker when they cannot be had. Inline: every field of every record
// asks, and nearly every time the window already holds the bytes.
inline uint16_t RecordWindowFetch(int32_t pos, int16_t len, FilterProc* proc) {
    // In 64 bits, so that no position near 2^31 wraps into a false hit.
    const int64_t start = pos;
    if (proc->windowPos <= start &&
        start + len <= static_cast<int64_t>(proc->windowPos) + proc->windowLen) {
        return static_cast<uint16_t>(start - proc->windowPos);
    }
    return RecordWindowLoad(pos, len, proc);
}
