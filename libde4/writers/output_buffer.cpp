/*
 * Collects output in a fixed buffer and passes it to a string, a callback or a file descriptor.
 * The header's inline calls come here only when room runs out or on Flush, and Drain does the
 * handing over. Destruction drains nothing, so the last bytes need a Flush.
 */
#include "writers/output_buffer.h"

#include <unistd.h>

#include <cerrno>

#include "error.h"

namespace libde4 {

// A capacity of 0 becomes 1, as Spill would loop forever without room.
OutputBuffer::OutputBuffer(int fd, std::string name, size_t capacity)
    : fd_(fd), name_(std::move(name)), buf_(capacity > 0 ? capacity : 1) {}

OutputBuffer::OutputBuffer(std::string* memory, size_t capacity)
    : memory_(memory), name_("memory"), buf_(capacity > 0 ? capacity : 1) {}

OutputBuffer::OutputBuffer(Consumer consumer, void* user, std::string name, size_t capacity)
    : consumer_(consumer), user_(user), name_(std::move(name)), buf_(capacity > 0 ? capacity : 1) {}

// With capacity 4 and 3 bytes used, "abcdef" goes in as 1, 4 and 1 bytes, with a drain before each
// of the last two.
void OutputBuffer::Spill(std::string_view s) {
    while (!s.empty()) {
        if (used_ == buf_.size()) {
            Drain();
        }
        const size_t n = std::min(s.size(), buf_.size() - used_);
        std::memcpy(buf_.data() + used_, s.data(), n);
        used_ += n;
        s.remove_prefix(n);
    }
}

char* OutputBuffer::RoomAfterDrain(size_t n) {
    // Tested before draining, so a refusal leaves the buffered bytes untouched.
    if (n > buf_.size()) {
        return nullptr;
    }
    Drain();
    return buf_.data();
}

void OutputBuffer::Drain() {
    if (used_ == 0) {
        return;
    }
    if (memory_ != nullptr) {
        memory_->append(buf_.data(), used_);
    } else if (consumer_ != nullptr) {
        if (!consumer_(user_, buf_.data(), used_)) {
            // Dropped so that a later flush cannot send these bytes again.
            used_ = 0;
            throw OutputError("cannot write: the output callback refused the output");
        }
    } else {
        size_t done = 0;
        while (done < used_) {
            const ssize_t n = ::write(fd_, buf_.data() + done, used_ - done);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int e = errno;
                used_ = 0;
                throw OutputError(std::string("cannot write: ") + std::strerror(e));
            }
            done += static_cast<size_t>(n);
        }
    }
    drained_ += used_;
    used_ = 0;
}

}  // namespace libde4
