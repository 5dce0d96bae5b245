#include "interface/stack_guard.h"

#include "lorimel.h"
#include "processheap.h"

#ifdef _WIN32
#include <windows.h>
#endif

[[noreturn]] void StackGuardReport() {
    if (Win32VGetUseNewSBOHandler() != 0) {
        ProcessHeapRaise(PROCESSHEAP_STACK_BUFFER_OVERRUN, PROCESSHEAP_NONCONTINUABLE, 0, nullptr);
    }
    // Fail fast: nothing of the damaged frame may run on, and no handler
    // of the process is asked.
    __builtin_trap();
}

#ifdef _WIN32
// On Windows the guard value is a variable the module itself holds (on
// ELF the C library keeps it per thread): the filter's own, so that its
// DLL needs no run-time library for it, seeded when the module is loaded,
// before any of the filter's routines has a frame that checks it. The
// seed mixes what differs between processes and loads (the counters, the
// ids, where the stack and the module sit), as the system's own guard
// does; its low byte is zero, so that an overrun by a string copy stops
// at the guard (and the value it starts with has none, which tells an
// unseeded guard apart).
extern "C" {
uintptr_t __stack_chk_guard = 0x2b992ddfa23249d6ull;

[[noreturn]] void __stack_chk_fail(void) { StackGuardReport(); }
}

namespace {

__attribute__((constructor(101), no_stack_protector)) void SeedStackGuard() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    uint64_t seed = static_cast<uint64_t>(counter.QuadPart);
    seed ^= (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    seed ^= static_cast<uint64_t>(GetCurrentProcessId()) << 32;
    seed ^= static_cast<uint64_t>(GetCurrentThreadId());
    seed ^= GetTickCount64() << 16;
    seed ^= reinterpret_cast<uintptr_t>(&counter);
    seed ^= reinterpret_cast<uintptr_t>(&SeedStackGuard) << 12;
    // A 64-bit mix, so that close inputs give unrelated guards.
    seed ^= seed >> 33;
    seed *= 0xff51afd7ed558ccdull;
    seed ^= seed >> 33;
    seed *= 0xc4ceb9fe1a85ec53ull;
    seed ^= seed >> 33;
    __stack_chk_guard = static_cast<uintptr_t>(seed & ~uint64_t{0xff});
}

}  // namespace
#else
// The compiler's stack protector calls this when a guard is found damaged.
// Hidden, so that the filter's own routines bind to it and not to libc's.
extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void __stack_chk_fail(void) {
    StackGuardReport();
}
#endif
