// lorimel stand-in: the stack-guard handler choice, set by the host.
#include "lorimel.h"

#include <atomic>

namespace {
std::atomic<uint32_t> useNewHandler{1};
}

extern "C" {

uint32_t Win32VGetUseNewSBOHandler(void) { return useNewHandler.load(); }

void LorimelSetUseNewSBOHandler(uint32_t answer) { useNewHandler.store(answer); }

}  // extern "C"
