#include "writers/signal_cleanup.h"

#ifdef _WIN32
#include <windows.h>

#include "system/files.h"
#else
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>

namespace libde4 {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

// A slot's states. Only the handler moves a slot to kRemoving, and a slot
// in that state is never reused: the process is ending.
enum : int { kFree = 0, kFilling = 1, kArmed = 2, kRemoving = 3 };

// Enough for one output per converting thread and then some; a path is
// kept whole or not at all.
constexpr int kSlots = 128;
constexpr size_t kPathBytes = 1024;

struct Slot {
    std::atomic<int> state{kFree};
    bool journal = false;  // removed only when not hot (ArmJournal)
    char path[kPathBytes];
};

Slot slots[kSlots];
std::atomic<bool> stopping{false};
// Threads between BeginCreate and Arm: files that may exist unregistered.
std::atomic<int> creating{0};

#ifdef _WIN32
// ---- Windows: a console control handler -------------------------------

// Handles of files held open by a library that does not allow their
// removal: closed by the handler first.
std::atomic<void*> heldOpen[kSlots];

[[noreturn]] void WaitForTheEnd() {
    for (;;) {
        Sleep(INFINITE);
    }
}

// The handler runs on a thread of its own, not inside a signal: it may
// read and remove files by the library's own calls.
bool HotJournal(const char* path) {
    const int fd = sys::OpenRead(path);
    if (fd < 0) {
        return errno != ENOENT;
    }
    unsigned char first = 0;
    const int64_t n = sys::ReadAt(fd, &first, 1, 0);
    sys::Close(fd);
    return n < 0 || (n == 1 && first != 0);
}

BOOL WINAPI OnControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: break;
        default: return FALSE;
    }
    if (stopping.exchange(true)) {
        WaitForTheEnd();  // a second event
    }
    for (int i = 0; i < 2000 && creating.load() > 0; ++i) {
        Sleep(1);
    }
    for (std::atomic<void*>& h : heldOpen) {
        if (void* handle = h.exchange(nullptr)) {
            CloseHandle(handle);
        }
    }
    for (Slot& slot : slots) {
        int armed = kArmed;
        if (slot.state.compare_exchange_strong(armed, kRemoving) &&
            !(slot.journal && HotJournal(slot.path))) {
            sys::RemoveFile(slot.path);
        }
    }
    // Ended as Ctrl-C ends a program that does not handle it; the files
    // removed while still open (ours allow it) go as their handles close.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    WaitForTheEnd();
}

#else
// ---- POSIX: signal handlers -------------------------------------------

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kStopSignals) {
        sigaddset(&set, sig);
    }
    return set;
}

// The process is ending on another thread: this one waits for it.
[[noreturn]] void WaitForTheEnd() {
    for (;;) {
        pause();
    }
}

// Whether SQLite would play the journal back: it has a first byte and
// that byte is not zero. A journal that cannot be read is left alone.
bool HotJournal(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno != ENOENT;
    }
    unsigned char first = 0;
    const ssize_t n = pread(fd, &first, 1, 0);
    close(fd);
    return n < 0 || (n == 1 && first != 0);
}

void OnStopSignal(int sig) {
    if (stopping.exchange(true)) {
        WaitForTheEnd();  // a second signal, on another thread
    }
    // A file being made right now is registered within microseconds; a
    // thread that never gets there (stopped by a debugger) is not waited
    // for long.
    for (int i = 0; i < 2000 && creating.load() > 0; ++i) {
        const timespec millisecond{0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    for (Slot& slot : slots) {
        int armed = kArmed;
        // A journal's first byte is read once no thread may write the
        // database any more (HoldIfStopping): one not hot now stays so.
        if (slot.state.compare_exchange_strong(armed, kRemoving) &&
            !(slot.journal && HotJournal(slot.path))) {
            unlink(slot.path);
        }
    }
    // Ended by the signal itself, as if there were no handler.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

#endif

}  // namespace

void SignalCleanup::Install() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // The other stop signals wait while the handler runs.
    action.sa_mask = StopSignals();
    for (const int sig : kStopSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(sig, &action, nullptr);
    }
#endif
}

RemoveOnSignal::~RemoveOnSignal() {
    Release();
    EndCreate();
}

void RemoveOnSignal::BeginCreate() {
    if (creating_) {
        return;
    }
#ifndef _WIN32
    const sigset_t stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, &savedMask_);
#endif
    creating.fetch_add(1);
    if (stopping.load()) {
        creating.fetch_sub(1);
        WaitForTheEnd();  // too late to make anything
    }
    creating_ = true;
}

void RemoveOnSignal::EndCreate() {
    if (!creating_) {
        return;
    }
    creating_ = false;
    creating.fetch_sub(1);
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
#endif
}

int CloseOnStop(void* handle) {
#ifdef _WIN32
    for (int i = 0; i < kSlots && handle != nullptr; ++i) {
        void* free = nullptr;
        if (heldOpen[i].compare_exchange_strong(free, handle)) {
            return i;
        }
    }
#else
    (void)handle;
#endif
    return -1;
}

void ForgetCloseOnStop(int slot) {
#ifdef _WIN32
    if (slot >= 0 && slot < kSlots) {
        heldOpen[slot].store(nullptr);
    }
#else
    (void)slot;
#endif
}

void HoldIfStopping() {
    if (stopping.load()) {
        WaitForTheEnd();
    }
}

void RemoveOnSignal::Arm(const std::string& path) { ArmSlot(path, false); }

void RemoveOnSignal::ArmJournal(const std::string& path) { ArmSlot(path, true); }

void RemoveOnSignal::ArmSlot(const std::string& path, bool journal) {
    Release();
    if (path.size() < kPathBytes) {
        for (int i = 0; i < kSlots; ++i) {
            int free = kFree;
            if (slots[i].state.compare_exchange_strong(free, kFilling)) {
                std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
                slots[i].journal = journal;
                slots[i].state.store(kArmed);
                slot_ = i;
                break;
            }
        }
    }
    EndCreate();
}

void RemoveOnSignal::Release() {
    if (slot_ < 0) {
        return;
    }
    int armed = kArmed;
    if (!slots[slot_].state.compare_exchange_strong(armed, kFree)) {
        WaitForTheEnd();  // the handler is removing it
    }
    slot_ = -1;
}

}  // namespace libde4
