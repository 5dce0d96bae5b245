#include "reading/data_file_blocks.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <new>

#include "system/files.h"

namespace libde4 {

bool DataFileBlocks::Fill(int fd, int64_t position, size_t least) {
    if (!block_) {
        block_.reset(new (std::nothrow) char[kBlockSize]);
        if (!block_) {
            errno = ENOMEM;
            return false;
        }
    }
    if (!advised_) {
        // The scan goes front to back; let the kernel read ahead of it.
        sys::AdviseSequential(fd);
        advised_ = true;
    }
    // The first blocks of a hold are small and grow: a scan of a few
    // records (one record, a short range) reads little more than it needs.
    const size_t want = std::max(fillSize_, least);
    fillSize_ = std::min(kBlockSize, fillSize_ * 2);
    size_t done = 0;
    bool end = false;
    while (done < want) {
        const int64_t n = sys::ReadAt(fd, block_.get() + done, want - done,
                                      position + static_cast<int64_t>(done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            blockLen_ = 0;
            return false;
        }
        if (n == 0) {
            end = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    blockPos_ = position;
    blockLen_ = done;
    atEnd_ = end;
    ++fills_;
    return true;
}

bool DataFileBlocks::Read(int fd, int64_t position, void* out, uint32_t size, uint32_t* count) {
    if (size > kBlockSize || position < 0) {
        errno = EINVAL;
        return false;
    }
    const int64_t blockEnd = blockPos_ + static_cast<int64_t>(blockLen_);
    const bool inside = blockLen_ > 0 && position >= blockPos_ &&
                        (position + size <= blockEnd || (atEnd_ && position <= blockEnd));
    if (!inside && !Fill(fd, position, size)) {
        return false;
    }
    const int64_t offset = position - blockPos_;
    const int64_t left = static_cast<int64_t>(blockLen_) - offset;
    const uint32_t n = left <= 0 ? 0 : left < size ? static_cast<uint32_t>(left) : size;
    if (n > 0) {
        std::memcpy(out, block_.get() + offset, n);
    }
    *count = n;
    return true;
}

}  // namespace libde4
