// The data file read in large blocks while a scan holds it, so that the
// filter's 2 KB window loads are copies out of memory rather than one
// system call each.
//
// Why blocks and not a mapping: a mapped file that another program cuts
// short while we read it turns the next touch of a lost page into SIGBUS,
// which a library cannot catch without taking over the process's signal
// handling; and the pages of a mapping count against the process's
// resident memory, so a scan over a large file would hold all of it. A
// block read into our own buffer has neither problem, and costs one copy
// more per byte, which is small beside the work on each record. The
// blocks live only as long as the hold (one scan): a file changed between
// scans is read afresh; one changed during a scan may be seen as it was
// when its block was read, as a reader that had read ahead would see it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace libde4 {

class DataFileBlocks {
public:
    static constexpr size_t kBlockSize = 128 * 1024;
    static constexpr size_t kFirstFill = 8 * 1024;

    // Reads `size` bytes at `position` of `fd` into `out`, as pread would,
    // through the block. False with errno set when the file cannot be read;
    // the caller then reads directly, so that the error is its own.
    bool Read(int fd, int64_t position, void* out, uint32_t size, uint32_t* count);

    // Block fills so far (for tests).
    uint64_t fills() const { return fills_; }

private:
    // At least `least` bytes (up to the end of the file).
    bool Fill(int fd, int64_t position, size_t least);

    std::unique_ptr<char[]> block_;
    int64_t blockPos_ = 0;
    size_t blockLen_ = 0;
    bool atEnd_ = false;  // the block ends at the end of the file
    bool advised_ = false;
    size_t fillSize_ = kFirstFill;
    uint64_t fills_ = 0;
};

}  // namespace libde4
