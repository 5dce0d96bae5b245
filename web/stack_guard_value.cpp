// The stack protector's guard value, which the C library of a native
// target sets at start-up and emscripten's does not provide: the filter is
// built with its stack-frame guards on here too. A random value, set
// before main and before any guarded routine runs.
#include <unistd.h>

#include <cstdint>

extern "C" {
uintptr_t __stack_chk_guard = 0;
}

namespace {

struct GuardValue {
    GuardValue() {
        uintptr_t value = 0;
        if (getentropy(&value, sizeof value) != 0 || value == 0) {
            value = static_cast<uintptr_t>(0x9e3779b9u);
        }
        __stack_chk_guard = value;
    }
} const kGuardValue;

}  // namespace
