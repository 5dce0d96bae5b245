// The host's own look at the data file's bytes, slot by slot, for what
// the filter's scan does not tell: whether the bytes after the end of the
// records hold anything that looks like a record, and whether a record
// the filter read is space that was never written (every byte zero).
//
// A slot is `length` bytes at a record start. Its first byte is the
// status byte: 0 to 15 a record (odd: deleted), above 15 the end of the
// records. A slot counts as looking like a record when its status byte
// says so and its bytes are not all zero; a slot of zero bytes is
// preallocated or never written space, not a record, whatever its status
// byte (0) says.
//
// The file is opened read-only by a descriptor of its own and read in
// blocks; nothing here writes to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace libde4 {

enum class SlotKind : uint8_t {
    kRecord,   // status 0 to 15, not all zero: a record, live or deleted
    kEndMark,  // status above 15
    kBlank,    // every byte zero
    kShort,    // the file ends inside the slot
    kUnread,   // the file cannot be read
};

class DataSlots {
public:
    explicit DataSlots(std::string path) : path_(std::move(path)) {}
    ~DataSlots();
    DataSlots(const DataSlots&) = delete;
    DataSlots& operator=(const DataSlots&) = delete;

    // What the `length` bytes at `position` are; `status` gets the slot's
    // first byte when there is one.
    SlotKind Look(int64_t position, int64_t length, uint8_t* status = nullptr);
    // Whether the bytes from `position` to `end` are all zero (false when
    // they cannot all be read).
    bool AllZero(int64_t position, int64_t end);

private:
    // Points at `count` bytes at `position` of the file, through the
    // block; null when the file holds fewer there or cannot be read.
    const uint8_t* Bytes(int64_t position, size_t count);

    static constexpr size_t kBlock = 256 * 1024;
    std::string path_;
    int fd_ = -1;
    bool failed_ = false;
    std::unique_ptr<uint8_t[]> block_;
    int64_t blockPos_ = 0;
    size_t blockLen_ = 0;
};

}  // namespace libde4
