// One document on several threads: its records are split into ranges of
// the data file, each read by a thread with a filter instance of its own,
// and the ranges' outputs joined in record order into the one output.
//
// The host never reads the files itself to find where records start. A
// first stretch of records is read by the document's own reader; the
// positions the filter reports there give a stride (record_stride.h)
// whose multiples are record starts, and the rest of the data file is cut
// at such multiples. A range's thread sets the filter's reading position
// to the range's start (VwSetData) and scans until the record break whose
// position (where the filter began looking for that record) lies at or
// beyond the range's end: the host answers it with a stop.
//
// A record belongs to the range in which a single scan would begin
// looking for it, so that its reported position is the single scan's.
// When deleted records run across a range's end, the range before reads
// on through them and takes the live record after them; the next range,
// starting among the deleted records, finds that same record first. The
// position after a record (the filter's reading position at its break)
// tells the two apart: a range's first record whose position-after equals
// that of the last record joined is the same record, and is left out.
//
// Output: each thread writes through a writer of its own into chunks; one
// joiner (the calling thread) hands them in range order to the document's
// output: its stream, or the document's writer when that writer joins
// ranges of its own kind (Writer::rangeJoin, a database). A range holds
// at most `rangeBuffer` bytes before its thread waits, all ranges
// together at most `outputBudget` bytes (the one the joiner is at may
// always go on), and threads take ranges at most `2 workers` ahead of
// the joiner; a thread keeps its reader and buffers from range to range.
// So memory is bounded by the settings and the threads, not by the
// document.
//
// What the scan reports is a single scan's: record count, positions,
// warnings' counts and the end. A range after the one where the records
// end is read for nothing and dropped; a failure stops the ranges after
// it and is the document's failure unless the records ended before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace libde4 {

struct ParallelSettings {
    unsigned workers = 1;              // threads reading ranges
    int64_t rangeBytes = 256 << 10;     // data-file bytes per range (about)
    int64_t minBytes = 4 << 20;        // below this much left: one thread
    uint64_t probeRecords = 1024;      // records read before the split
    size_t rangeBuffer = 2 << 20;      // output bytes a range holds at most
    size_t outputBudget = 16 << 20;    // and all ranges together, but the joiner's
    size_t chunkBytes = 32 << 10;      // output handed over in pieces of this size
    std::optional<uint32_t> bufferKb;  // the filter's input buffer on the threads
};

}  // namespace libde4
