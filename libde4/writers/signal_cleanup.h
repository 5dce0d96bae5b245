// Unfinished outputs removed when the process is stopped by SIGINT,
// SIGTERM or SIGHUP. An output is written under a temporary name (or, for
// a new SQLite database, under its final name) and registered here while
// it is unfinished; the handler removes every registered file and ends the
// process by the same signal, so that its status is the one a shell
// reports as 128+N (130, 143, 129) and a calling script sees it stopped.
//
// The handler only unlinks and re-raises, which is safe in a signal
// handler whatever the threads were doing, also while one is blocked in a
// write to a full disk or a slow pipe. The other way, a flag that the scan
// checks, would leave a blocked writer's file behind.
//
// On Windows the handler is a console control handler: Ctrl-C, Ctrl-Break,
// the console window closed, the user logged off or the system shut down.
// It runs on a thread of its own, removes the registered files as the
// signal handler does and ends the process with the status of a program
// stopped by Ctrl-C (STATUS_CONTROL_C_EXIT). An open file cannot be removed
// there unless it was opened to allow it: the library's own files are, and
// the handles of files another library holds open otherwise (SQLite's) are
// registered (CloseOnStop) and closed by the handler before it removes.
// Nothing uses them afterwards: the process ends.
//
// Registering is cheap and works without the handler: a library that
// writes outputs registers them, and the program decides whether to
// install the handler (de4 does; a program embedding the library keeps its
// own signal handling).
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

#include <string>

namespace libde4 {

class SignalCleanup {
public:
    // Installs the handler for SIGINT, SIGTERM and SIGHUP, except for a
    // signal the process was started with ignored (nohup); on Windows the
    // console control handler.
    static void Install();
};

// Registers a system handle (Windows) of an open file for the handler to
// close before it removes files; -1 when the table is full. Nothing on
// POSIX, where an open file can be removed.
int CloseOnStop(void* handle);
void ForgetCloseOnStop(int slot);

// Called before a database file is written: once a stop signal is being
// handled, the calling thread waits for the process's end instead, so that
// a journal the handler found not hot stays true to the database.
void HoldIfStopping();

// One file for the handler to remove, from Arm until Release or the
// object's end. Not copyable; each output holds its own.
class RemoveOnSignal {
public:
    RemoveOnSignal() = default;
    ~RemoveOnSignal();
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

    // Begins making the file: until Arm, the stop signals wait on this
    // thread, and a handler on another thread waits for Arm, so that no
    // file is made that the handler does not know of.
    void BeginCreate();
    // Registers `path` (and ends the making begun by BeginCreate, if any).
    // A path too long for the table, or a full table, is not registered:
    // the file then stays behind if a signal comes.
    void Arm(const std::string& path);
    // Registers a SQLite rollback journal of a database that is kept: the
    // handler removes it only when SQLite would not play it back (it is
    // empty, or its first byte is zero: SQLite has not yet written a page
    // of the database under it; see HoldIfStopping), and leaves a hot one
    // for SQLite's rollback at the next open.
    void ArmJournal(const std::string& path);
    // The file is in place or gone: the handler leaves it alone.
    void Release();

private:
    void EndCreate();
    void ArmSlot(const std::string& path, bool journal);

    int slot_ = -1;
    bool creating_ = false;
#ifndef _WIN32
    sigset_t savedMask_{};  // the thread's signal mask before BeginCreate
#endif
};

}  // namespace libde4
