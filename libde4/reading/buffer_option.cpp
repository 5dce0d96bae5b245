/*
 * Sets the calling thread's buffer size on construction and clears it on destruction, so both must
 * run on one thread.
 */
#include "reading/buffer_option.h"

#include "vantric.h"

namespace libde4 {

ThreadBufferOption::ThreadBufferOption(std::optional<uint32_t> kilobytes) {
    if (kilobytes) {
        VantricSetThreadOptionU32(VANTRIC_OPTION_BUFFER_KB, *kilobytes);
        set_ = true;
    }
}

ThreadBufferOption::~ThreadBufferOption() {
    if (set_) {
        VantricClearThreadOption(VANTRIC_OPTION_BUFFER_KB);
    }
}

}  // namespace libde4
