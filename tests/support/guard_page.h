// Memory that ends where a page that cannot be read begins, so that a look
// one byte past it faults: for the fast paths that load whole words or
// vectors, to show that they never reach beyond what they may read.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>

namespace de4test {

class BytesBeforeAGuardPage {
public:
    BytesBeforeAGuardPage() {
#ifdef _WIN32
        SYSTEM_INFO system{};
        GetSystemInfo(&system);
        page_ = system.dwPageSize;
        void* m = VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD was = 0;
        if (m != nullptr) {
            base_ = static_cast<uint8_t*>(m);
            VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &was);
        }
#else
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (m != MAP_FAILED) {
            base_ = static_cast<uint8_t*>(m);
            mprotect(base_ + page_, page_, PROT_NONE);
        }
#endif
    }
    BytesBeforeAGuardPage(const BytesBeforeAGuardPage&) = delete;
    BytesBeforeAGuardPage& operator=(const BytesBeforeAGuardPage&) = delete;
    ~BytesBeforeAGuardPage() {
        if (base_ != nullptr) {
#ifdef _WIN32
            VirtualFree(base_, 0, MEM_RELEASE);
#else
            munmap(base_, 2 * page_);
#endif
        }
    }
    bool ok() const { return base_ != nullptr; }
    // `count` bytes whose last is the last readable one.
    uint8_t* Last(size_t count) { return base_ + page_ - count; }

private:
    size_t page_ = 0;
    uint8_t* base_ = nullptr;
};

}  // namespace de4test
