/*
 * Serves byte ranges of a file out of one block and classifies what they hold. Look and AllZero
 * both go through Bytes, which refills the block from the asked position when the range is not
 * wholly inside it, so a forward walk costs few reads. The file is opened at the first request
 * that needs it, and a pointer from Bytes holds only until the next refill.
 */
#include "reading/data_slots.h"

#include <algorithm>
#include <cerrno>

#include "system/files.h"

namespace libde4 {

DataSlots::~DataSlots() {
    if (fd_ >= 0) {
        sys::Close(fd_);
    }
}

const uint8_t* DataSlots::Bytes(int64_t position, size_t count) {
    if (position < 0 || count == 0 || count > kBlock) {
        return nullptr;
    }
    // With 500 bytes held from position 1000, a request for 100 at 1400 is served from memory; at
    // 1401 it refills.
    if (position >= blockPos_ && position + static_cast<int64_t>(count) <=
                                     blockPos_ + static_cast<int64_t>(blockLen_)) {
        return block_.get() + (position - blockPos_);
    }
    if (failed_) {
        return nullptr;
    }
    if (fd_ < 0) {
        fd_ = sys::OpenRead(path_);
        if (fd_ < 0) {
            // A failed open is remembered, so later calls return null without trying again.
            failed_ = true;
            return nullptr;
        }
        block_ = std::make_unique<uint8_t[]>(kBlock);
    }
    size_t got = 0;
    while (got < kBlock) {
        const int64_t n = sys::ReadAt(fd_, block_.get() + got, kBlock - got,
                                      position + static_cast<int64_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    blockPos_ = position;
    blockLen_ = got;
    return got >= count ? block_.get() : nullptr;
}

SlotKind DataSlots::Look(int64_t position, int64_t length, uint8_t* status) {
    const uint8_t* bytes = Bytes(position, static_cast<size_t>(std::max<int64_t>(length, 0)));
    if (bytes == nullptr) {
        if (failed_) {
            return SlotKind::kUnread;
        }
        // Fewer bytes than the slot: its status byte may still be there.
        const uint8_t* first = Bytes(position, 1);
        if (first != nullptr && status != nullptr) {
            *status = first[0];
        }
        return failed_ ? SlotKind::kUnread : SlotKind::kShort;
    }
    if (status != nullptr) {
        *status = bytes[0];
    }
    if (bytes[0] > 15) {
        return SlotKind::kEndMark;
    }
    const uint8_t* end = bytes + length;
    return std::find_if(bytes, end, [](uint8_t b) { return b != 0; }) == end ? SlotKind::kBlank
                                                                            : SlotKind::kRecord;
}

bool DataSlots::AllZero(int64_t position, int64_t end) {
    while (position < end) {
        // A range of 10000 bytes is checked as 4096, 4096 and 1808; an empty range gives true
        // without a read.
        const size_t count = static_cast<size_t>(std::min<int64_t>(end - position, 4096));
        const uint8_t* bytes = Bytes(position, count);
        if (bytes == nullptr ||
            std::find_if(bytes, bytes + count, [](uint8_t b) { return b != 0; }) !=
                bytes + count) {
            return false;
        }
        position += static_cast<int64_t>(count);
    }
    return true;
}

}  // namespace libde4
