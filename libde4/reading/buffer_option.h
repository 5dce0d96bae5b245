// The filter's input buffer size for the filter calls of one thread, while
// the object lives: a setting of one document or one run, not of the
// process.
#pragma once

#include <cstdint>
#include <optional>

namespace libde4 {

class ThreadBufferOption {
public:
    // Nothing is set without a size: the process's setting holds.
    explicit ThreadBufferOption(std::optional<uint32_t> kilobytes);
    ~ThreadBufferOption();
    ThreadBufferOption(const ThreadBufferOption&) = delete;
    ThreadBufferOption& operator=(const ThreadBufferOption&) = delete;

private:
    bool set_ = false;
};

}  // namespace libde4
