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

// Index in window of the byte at pos, with len bytes present from there;
// kEndMarker when they cannot be had.
uint16_t RecordWindowFetch(int32_t pos, int16_t len, FilterProc* proc);
