// In-memory and on-disk IOHandles for tests, hosts and fuzz targets.
//
// A MemoryFiles table holds named in-memory files and owns every handle
// made over them. The document handle a test passes to VwLocalUp comes
// from MemoryFiles::Handle (or DiskHandle); every handle the filter opens
// through `open` (kind 1 by exact name, kind 9 relative to a reference
// handle) is a fresh handle with its own position, owned by the table,
// and counted so that a test can check the filter closed it again.
//
// Every call on every handle of one table lands in the table's CallLog,
// and any routine can be made to fail at its n-th call.
//
//   de4test::MemoryFiles files;
//   files.Add("SALES.DBD", definitionBytes);
//   files.Add("SALES.dbm", dataBytes);
//   de4test::MemoryHandle* doc = files.Handle("SALES.DBD");
//   files.FailAt(de4test::IoRoutine::kRead, 3);      // the 3rd read from now
//   VwLocalUp(doc->io_handle(), &stream, proc);
//   ...
//   EXPECT_EQ(files.StillOpenCount(), 0u);
//   EXPECT_EQ(files.log.Count(de4test::IoRoutine::kOpen), 2u);
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "de4filter.h"
#include "disk_file.h"

namespace de4test {

// The nine routines of an IOHandle, in their order in the record.
enum class IoRoutine : int {
    kClose = 0,
    kRead,
    kUnused,
    kSeek,
    kTell,
    kGetInfo,
    kOpen,
    kSeek64,
    kTell64,
};
inline constexpr int kIoRoutineCount = 9;

// "close", "read", "unused", "seek", "tell", "getInfo", "open", "seek64",
// "tell64".
const char* IoRoutineName(IoRoutine routine);

// One call on a handle. Only the members that belong to the routine are
// meaningful; the others stay 0 or empty.
struct CallEntry {
    IoRoutine routine = IoRoutine::kClose;
    // The handle called: its file name (or path for a FileHandle). For an
    // open, which receives no handle, the reference handle's name for kind
    // 9 and the empty text for every other kind.
    std::string handle{};
    uint32_t size = 0;      // read: the size asked for
    uint32_t count = 0;     // read: the count answered (0 on failure)
    uint32_t origin = 0;    // seek, seek64
    int64_t position = 0;   // seek, seek64: asked for; tell, tell64: answered
    uint32_t id = 0;        // getInfo
    bool nullAnswer = false;// getInfo: the answer address was null
    uint32_t kind = 0;      // open
    uint32_t flags = 0;     // open: its last argument
    // open: the name asked for. 8-bit names as they came; 16-bit names
    // with each character narrowed to its low byte ('?' above 255).
    std::string name{};
    bool wideName = false;  // open: the name came in 16-bit characters
    uint32_t result = 0;    // the status answered
    bool injected = false;  // the status came from fault injection
};

// The calls on all handles of one MemoryFiles, in call order.
class CallLog {
public:
    std::vector<CallEntry> entries{};

    size_t Count(IoRoutine routine) const;
    // Calls of `routine` on the handle of that name.
    size_t Count(IoRoutine routine, std::string_view handle) const;
    void Clear() { entries.clear(); }

    // One line per call, e.g. `read SALES.DBD size 2048 -> 0 count 120`,
    // `seek SALES.dbm 0 44 -> 0`, `tell SALES.DBD -> 0 pos 0`,
    // `getInfo SALES.DBD 24 -> 0`, `open 1 "SALES.dbm" -> 0`,
    // `open SALES.DBD 9 wide "SALES.dbm" -> 0`, `close SALES.dbm -> 0`.
    // Injected failures end with ` (injected)`.
    static std::string Render(const CallEntry& entry);
    std::vector<std::string> Lines() const;
};

// How a handle answers; each handle has its own copy.
struct HandleOptions {
    uint32_t maxReadCount = 0;       // short reads: at most this many bytes per read; 0: no limit
    uint32_t nameWidthStatus = 0;    // getInfo 14: the status
    uint32_t nameWidthAnswer = 1;    // getInfo 14: the 32-bit answer; 4 means 16-bit names
    uint32_t has64Status = 0;        // getInfo 24: the status (0: seek64/tell64 may be used)
    bool offer64 = true;             // false: seek64 and tell64 are null
    uint32_t otherInfoStatus = 1;    // getInfo of any other id
};

// Fail a routine at its n-th call (1: the next call), or at every call
// from the n-th on, counting from when the rule is set. A rule set on the
// table counts the calls on all its handles, or only those on handles of
// `handleName` when that is not empty (so that a rule can target a data
// file the filter has not opened yet); a rule set on a handle counts that
// handle's calls alone. For `open`, which receives no handle, a table
// rule's handleName is matched against the name asked for. A failing call answers `status` and does nothing
// else: no byte is read, no position moves, no count, position or answer
// is written and open leaves the handle variable as it was.
struct FaultRule {
    IoRoutine routine = IoRoutine::kRead;
    uint64_t at = 1;
    bool onward = false;     // false: the n-th call only; true: from the n-th on
    uint32_t status = 1;
    std::string handleName{};  // table rules only; empty: any handle
    uint64_t seen = 0;       // matching calls counted so far
};

class MemoryFiles;

// What both kinds of handle share. The IOHandle comes first, so that the
// filter's IOHandle* is the address of the whole record.
struct TestHandle {
    IOHandle io{};
    MemoryFiles* table = nullptr;
    std::string name{};
    HandleOptions options{};
    std::vector<FaultRule> faults{};               // this handle's own rules
    std::array<uint64_t, kIoRoutineCount> calls{};  // calls on this handle, per routine
    bool openedByFilter = false;  // made by `open`, not by the test
    bool closed = false;
    bool isFile = false;          // a FileHandle

    IOHandle* io_handle() { return &io; }
    uint64_t CallCount(IoRoutine routine) const { return calls[static_cast<int>(routine)]; }
    void FailAt(IoRoutine routine, uint64_t n, uint32_t status = 1);
    void FailFrom(IoRoutine routine, uint64_t n, uint32_t status = 1);
    // Applies options.offer64 to the routine pointers (call after changing it).
    void ApplyOptions();
};

// A handle over an in-memory file. Reads past the end answer 0 with a
// count of 0; a seek to a negative position answers 1 and does not move.
struct MemoryHandle : TestHandle {
    std::shared_ptr<const Bytes> data{};  // shared with the table; replacing
                                        // the file does not change open handles
    int64_t position = 0;

    // Moves the handle's own position behind the reader's back.
    void SetPosition(int64_t p) { position = p; }
};

// A handle over a file on disk (POSIX open/read/lseek), logged like a
// MemoryHandle. Its `open` opens kind 1 names as paths and kind 9 names
// in the directory of the reference handle's path.
struct FileHandle : TestHandle {
    int fd = -1;
    std::string directory{};  // of the path, with a trailing '/', or empty
};

// Named in-memory files and every handle made over them.
class MemoryFiles {
public:
    MemoryFiles();
    ~MemoryFiles();
    MemoryFiles(const MemoryFiles&) = delete;
    MemoryFiles& operator=(const MemoryFiles&) = delete;

    // Adds or replaces a file.
    void Add(const std::string& name, Bytes bytes);
    void Remove(const std::string& name);
    bool Has(const std::string& name) const;
    // The file's current bytes, or null.
    const Bytes* File(const std::string& name) const;

    // A handle over the named file, made for the test (not counted as
    // opened); null when there is no such file. The table owns it.
    MemoryHandle* Handle(const std::string& name);
    // A handle over a file on disk, made for the test; null when the file
    // does not open. Opens made through it go to the disk.
    FileHandle* DiskHandle(const std::string& path);

    // The options every new handle starts with, and per-file overrides
    // that take precedence for handles over that name.
    HandleOptions defaults{};
    HandleOptions& OptionsFor(const std::string& name);

    // When set, every open answers 0 and yields the handle with all bits
    // set (IO_INVALID_HANDLE); no handle is made.
    bool openYieldsInvalidHandle = false;

    // Table-wide fault rules (see FaultRule).
    void FailAt(IoRoutine routine, uint64_t n, uint32_t status = 1,
                const std::string& handleName = {});
    void FailFrom(IoRoutine routine, uint64_t n, uint32_t status = 1,
                  const std::string& handleName = {});
    // Drops the table's rules and those of every handle.
    void ClearFaults();

    // Handles made by `open`: how many, how many not yet closed, and the
    // handles themselves in opening order.
    size_t OpenedCount() const;
    size_t StillOpenCount() const;
    std::vector<TestHandle*> Opened() const;

    CallLog log;

    // ---- used by the handles' routines ----
    uint32_t OpenRoutine(IOHandle** handle, uint32_t kind, const void* target, uint32_t flags);
    // The table rules' verdict on a call: 0, or the injected status.
    uint32_t TableFault(IoRoutine routine, const std::string& handleName);
    // The handle of this table at that address, or null.
    TestHandle* Find(const IOHandle* io) const;

private:
    MemoryHandle* MakeMemoryHandle(const std::string& name, bool opened);
    FileHandle* MakeFileHandle(const std::string& path, bool opened);

    int slot_;  // which open trampoline serves this table
    std::map<std::string, std::shared_ptr<const Bytes>> files_{};
    std::map<std::string, HandleOptions> perFile_{};
    std::vector<FaultRule> faults_{};
    std::vector<std::unique_ptr<MemoryHandle>> memoryHandles_{};
    std::vector<std::unique_ptr<FileHandle>> fileHandles_{};
    std::vector<TestHandle*> handles_;  // all, in making order
};

}  // namespace de4test
