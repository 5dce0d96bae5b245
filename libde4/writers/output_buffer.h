// The writers' output: one large buffer, handed to the file descriptor
// (or appended to a string) only when it is full or flushed, so that no
// value costs a system call or a stdio call of its own.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace libde4 {

class OutputBuffer {
public:
    static constexpr size_t kDefaultCapacity = 256 * 1024;

    // Writes to `fd` (not closed here); `name` is for messages.
    OutputBuffer(int fd, std::string name, size_t capacity = kDefaultCapacity);
    // Appends to `memory` (for tests and for callers that want a string).
    explicit OutputBuffer(std::string* memory, size_t capacity = kDefaultCapacity);
    // Hands each full buffer to `consumer`, which answers false to stop the
    // output (the write then fails with OutputError).
    using Consumer = bool (*)(void* user, const char* data, size_t size);
    OutputBuffer(Consumer consumer, void* user, std::string name,
                 size_t capacity = kDefaultCapacity);
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    void Append(std::string_view s) {
        if (s.size() > buf_.size() - used_) {
            Spill(s);
            return;
        }
        std::memcpy(buf_.data() + used_, s.data(), s.size());
        used_ += s.size();
    }
    void Put(char c) {
        if (used_ == buf_.size()) {
            Drain();
        }
        buf_[used_++] = c;
    }
    // Room for `n` bytes after the output so far, for a writer that writes
    // in place and then calls Advance; null when the buffer cannot hold `n`
    // bytes at all (the writer then appends instead). The room is valid
    // until the next call.
    char* Room(size_t n) {
        if (buf_.size() - used_ < n) {
            return RoomAfterDrain(n);
        }
        return buf_.data() + used_;
    }
    // The output now ends at `end`, inside the last room given.
    void Advance(const char* end) { used_ = static_cast<size_t>(end - buf_.data()); }
    // Hands everything buffered on; throws OutputError when writing fails.
    void Flush() { Drain(); }

    const std::string& name() const { return name_; }
    // Bytes accepted so far (buffered or written).
    uint64_t bytes() const { return drained_ + used_; }

private:
    void Spill(std::string_view s);
    char* RoomAfterDrain(size_t n);
    void Drain();

    int fd_ = -1;
    std::string* memory_ = nullptr;
    Consumer consumer_ = nullptr;
    void* user_ = nullptr;
    std::string name_;
    std::vector<char> buf_;
    size_t used_ = 0;
    uint64_t drained_ = 0;
};

}  // namespace libde4
