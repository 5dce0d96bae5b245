#include "interface/stack_guard.h"

#include "lorimel.h"
#include "processheap.h"

[[noreturn]] void StackGuardReport() {
    if (Win32VGetUseNewSBOHandler() != 0) {
        RaiseException(STATUS_STACK_BUFFER_OVERRUN, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
    // Fail fast: nothing of the damaged frame may run on, and no handler
    // of the process is asked.
    __builtin_trap();
}

// The compiler's stack protector calls this when a guard is found damaged.
// Hidden, so that the filter's own routines bind to it and not to libc's.
extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void __stack_chk_fail(void) {
    StackGuardReport();
}
