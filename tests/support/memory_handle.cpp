/*
 * Implements IOHandle records whose answers a test can script and whose calls it can inspect
 * afterwards, backed either by bytes in memory or by a file descriptor. The routines other than
 * open recover their handle from the IOHandle address, let BeginCall count the call and consult
 * the fault rules, do the work if nothing was injected, and log through Finish. Open gets no
 * handle, so a per-table trampoline leads it to OpenRoutine, which decodes the name and makes a
 * new handle. The table owns its handles and must outlive their use; options are copied into a
 * handle when it is made.
 */
#include "memory_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace de4test {

namespace {

// Statuses of the handles' own refusals (injected ones are the test's).
constexpr uint32_t kStatusRefused = 1;
// Answered by OpenRoutine when the name is well formed but no handle could be made for it.
constexpr uint32_t kStatusNoSuchFile = 2;
// Answered by OpenRoutine for a kind that is neither by name nor relative.
constexpr uint32_t kStatusBadKind = 3;

// Longest name an open decodes; a name without its terminator within this
// many characters is refused rather than read on.
constexpr size_t kMaxNameLength = 4096;

#ifdef _WIN32
// Bytes as they are on disk (no CR LF translation); nothing to close on exec.
constexpr int kOpenFlags = O_RDONLY | O_BINARY;
// Either character ends the directory part when MakeFileHandle splits a path.
constexpr const char* kSeparators = "/\\";
#else
// O_CLOEXEC keeps the descriptor from leaking into a program the test process may exec.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC;
constexpr const char* kSeparators = "/";
#endif
// Files past 2 GiB seek right: the build asks for 64-bit offsets
// (_FILE_OFFSET_BITS), which 32-bit Windows longs would not give.
static_assert(sizeof(off_t) == 8, "64-bit file offsets");

// `open` receives no handle, so the table it belongs to must be known from
// the routine itself: each live table takes one of these trampolines.
constexpr int kSlotCount = 256;
// Slot i holds the live table that trampoline i serves, or null when the slot is free. Static
// storage starts it out all null.
MemoryFiles* g_slotTables[kSlotCount];
// Guards the claiming and freeing of slots, so two tables built on different threads cannot take
// the same one.
std::mutex g_slotMutex;

// The slot number is baked into the function as a template argument, which gives each slot a
// distinct plain function pointer. It may be called only while the table in slot N is alive, since
// the entry is null once the slot is given back.
template <int N>
uint32_t OpenTrampoline(IOHandle** handle, uint32_t kind, const void* target, uint32_t flags) {
    return g_slotTables[N]->OpenRoutine(handle, kind, target, flags);
}

// Expands the index pack into one function address per slot: for the sequence 0, 1, 2 the array is
// OpenTrampoline<0>, OpenTrampoline<1>, OpenTrampoline<2>. Index and slot number therefore agree.
template <int... N>
constexpr std::array<IOOpenFn, sizeof...(N)> MakeTrampolines(std::integer_sequence<int, N...>) {
    return {&OpenTrampoline<N>...};
}

// Built at compile time, so it is ready even for a table constructed during static initialization.
constexpr std::array<IOOpenFn, kSlotCount> kTrampolines =
    MakeTrampolines(std::make_integer_sequence<int, kSlotCount>{});

// Claims the lowest free slot for the table and returns its index. There is no failure result:
// with 256 tables alive, a 257th ends the process.
int TakeSlot(MemoryFiles* table) {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    for (int i = 0; i < kSlotCount; ++i) {
        if (g_slotTables[i] == nullptr) {
            g_slotTables[i] = table;
            return i;
        }
    }
    // Without a slot, the table's handles would have no open routine that leads back to it, so the
    // run stops with a message.
    std::fprintf(stderr, "MemoryFiles: more than %d tables alive at once\n", kSlotCount);
    std::abort();
}

// Makes the slot reusable; the next table built may get the same trampoline.
void GiveSlot(int slot) {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    g_slotTables[slot] = nullptr;
}

// Works because io is the first member of TestHandle, so both share one address. An IOHandle that
// is not embedded in a TestHandle must not be passed here.
TestHandle* Of(IOHandle* io) { return reinterpret_cast<TestHandle*>(io); }

// Counts one matching call and tells whether the rule applies to it. With at = 3, the third call
// fires; with onward set, the fourth and later ones fire too. A rule with at = 0 counts but does
// not fire. Call it once per matching call, since it changes the count.
bool RuleFires(FaultRule& rule) {
    ++rule.seen;
    return rule.at != 0 && (rule.onward ? rule.seen >= rule.at : rule.seen == rule.at);
}

// Counts the call on the handle and answers the injected status, or 0.
// Every matching rule counts the call, whichever fires.
uint32_t BeginCall(TestHandle* h, IoRoutine routine, CallEntry& entry) {
    // Counted before any rule is consulted, so CallCount includes calls that are made to fail.
    ++h->calls[static_cast<int>(routine)];
    entry.routine = routine;
    entry.handle = h->name;
    uint32_t status = 0;
    for (FaultRule& rule : h->faults) {
        // RuleFires stands before the status test on purpose: with the order swapped,
        // short-circuiting would stop later rules from counting once one had fired. The first
        // firing rule with a nonzero status wins.
        if (rule.routine == routine && RuleFires(rule) && status == 0) {
            status = rule.status;
        }
    }
    // Asked even when a rule of the handle has already fired, so the table's rules keep counting.
    // The handle's own status takes precedence over the table's.
    const uint32_t tableStatus = h->table->TableFault(routine, h->name);
    if (status == 0) {
        status = tableStatus;
    }
    if (status != 0) {
        entry.result = status;
        entry.injected = true;
    }
    return status;
}

// Last step of a routine: stores the status, appends the entry to the table's log and passes the
// status through, so callers can return it directly. The entry is moved from and must not be used
// afterwards.
uint32_t Finish(TestHandle* h, CallEntry& entry, uint32_t result) {
    entry.result = result;
    h->table->log.entries.push_back(std::move(entry));
    return result;
}

// ---- routines common to both kinds ----

uint32_t UnusedRoutine(IOHandle* io) {
    // Does no work of its own: the call is counted and logged, and answers 0 unless a rule injects
    // a status.
    TestHandle* h = Of(io);
    CallEntry entry;
    const uint32_t injected = BeginCall(h, IoRoutine::kUnused, entry);
    return Finish(h, entry, injected != 0 ? injected : 0);
}

uint32_t GetInfoRoutine(IOHandle* io, uint32_t id, void* answer) {
    TestHandle* h = Of(io);
    CallEntry entry;
    entry.id = id;
    // Recorded before the fault check, so the log shows a null answer address for injected
    // failures as well.
    entry.nullAnswer = answer == nullptr;
    if (const uint32_t injected = BeginCall(h, IoRoutine::kGetInfo, entry)) {
        return Finish(h, entry, injected);
    }
    if (id == IO_INFO_NAME_WIDTH) {
        // The answer is written only on success and only to a non-null address; a null address
        // still gets the configured status. Copying by memcpy puts no alignment demand on the
        // caller's buffer.
        if (h->options.nameWidthStatus == 0 && answer != nullptr) {
            std::memcpy(answer, &h->options.nameWidthAnswer, sizeof(uint32_t));
        }
        return Finish(h, entry, h->options.nameWidthStatus);
    }
    // Answered by the status alone; the answer buffer is left untouched.
    if (id == IO_INFO_HAS_64BIT) {
        return Finish(h, entry, h->options.has64Status);
    }
    return Finish(h, entry, h->options.otherInfoStatus);
}

// ---- memory handles ----

MemoryHandle* Mem(IOHandle* io) { return static_cast<MemoryHandle*>(Of(io)); }

// Only marks the handle closed; the record and its data stay with the table, so a test can still
// inspect them. An injected failure returns before the mark is set, so StillOpenCount keeps
// counting a handle opened by the filter.
uint32_t MemClose(IOHandle* io) {
    MemoryHandle* h = Mem(io);
    CallEntry entry;
    if (const uint32_t injected = BeginCall(h, IoRoutine::kClose, entry)) {
        return Finish(h, entry, injected);
    }
    h->closed = true;
    return Finish(h, entry, 0);
}

// Copies what lies between the position and the end, limited by size and maxReadCount. With 100
// bytes, position 90 and size 50, it copies 10 and moves to 100; a maxReadCount of 4 makes that 4
// and 94.
uint32_t MemRead(IOHandle* io, void* buffer, uint32_t size, uint32_t* count) {
    MemoryHandle* h = Mem(io);
    CallEntry entry;
    entry.size = size;
    if (const uint32_t injected = BeginCall(h, IoRoutine::kRead, entry)) {
        return Finish(h, entry, injected);
    }
    const int64_t length = static_cast<int64_t>(h->data->size());
    int64_t n = 0;
    // SetPosition and seeks can leave the position outside the data. Such a read succeeds with a
    // count of 0 and does not touch the buffer.
    if (h->position >= 0 && h->position < length) {
        n = std::min<int64_t>(size, length - h->position);
        if (h->options.maxReadCount != 0) {
            n = std::min<int64_t>(n, h->options.maxReadCount);
        }
        std::memcpy(buffer, h->data->data() + h->position, static_cast<size_t>(n));
        h->position += n;
    }
    *count = static_cast<uint32_t>(n);
    entry.count = static_cast<uint32_t>(n);
    return Finish(h, entry, 0);
}

// Shared by both seek widths, after their fault check. Origin 0 counts from the start, 1 from the
// current position, 2 from the end: with 100 bytes, origin 2 and position -10 lead to 90.
uint32_t MemSeekTo(MemoryHandle* h, CallEntry& entry, uint32_t origin, int64_t position) {
    entry.origin = origin;
    entry.position = position;
    int64_t base = 0;
    if (origin == 1) {
        base = h->position;
    } else if (origin == 2) {
        base = static_cast<int64_t>(h->data->size());
    } else if (origin != 0) {
        return Finish(h, entry, kStatusRefused);
    }
    // Only targets below zero are refused, and the position then stays as it was. A target past
    // the end is accepted, and the next read there yields 0 bytes.
    if (base + position < 0) {
        return Finish(h, entry, kStatusRefused);
    }
    h->position = base + position;
    return Finish(h, entry, 0);
}

uint32_t MemSeek(IOHandle* io, uint32_t origin, int32_t position) {
    MemoryHandle* h = Mem(io);
    CallEntry entry;
    // Filled in before BeginCall so that an injected failure is logged with the seek that was
    // asked for.
    entry.origin = origin;
    entry.position = position;
    if (const uint32_t injected = BeginCall(h, IoRoutine::kSeek, entry)) {
        return Finish(h, entry, injected);
    }
    // The 32-bit offset widens with its sign, so backward seeks work the same through both
    // routines.
    return MemSeekTo(h, entry, origin, position);
}

uint32_t MemSeek64(IOHandle* io, uint32_t origin, int64_t position) {
    MemoryHandle* h = Mem(io);
    CallEntry entry;
    entry.origin = origin;
    entry.position = position;
    if (const uint32_t injected = BeginCall(h, IoRoutine::kSeek64, entry)) {
        return Finish(h, entry, injected);
    }
    return MemSeekTo(h, entry, origin, position);
}

uint32_t MemTell(IOHandle* io, uint32_t* position) {
    MemoryHandle* h = Mem(io);
    CallEntry entry;
    if (const uint32_t injected = BeginCall(h, IoRoutine::kTell, entry)) {
        return Finish(h, entry, injected);
    }
    *position = static_cast<uint32_t>(h->position);
    // The log keeps the full 64-bit position, while the caller's variable receives its low 32
    // bits.
    entry.position = h->position;
    return Finish(h, entry, 0);
}

uint32_t MemTell64(IOHandle* io, int64_t* position) {
    MemoryHandle* h = Mem(io);
    CallEntry entry;
    if (const uint32_t injected = BeginCall(h, IoRoutine::kTell64, entry)) {
        return Finish(h, entry, injected);
    }
    *position = h->position;
    entry.position = h->position;
    return Finish(h, entry, 0);
}

// ---- file handles ----

FileHandle* Fil(IOHandle* io) { return static_cast<FileHandle*>(Of(io)); }

uint32_t FileClose(IOHandle* io) {
    FileHandle* h = Fil(io);
    CallEntry entry;
    if (const uint32_t injected = BeginCall(h, IoRoutine::kClose, entry)) {
        return Finish(h, entry, injected);
    }
    // Setting the descriptor to -1 keeps a second close, or the table's destructor, from closing a
    // number the system may have reused by then. A repeated close still answers 0.
    if (h->fd >= 0) {
        ::close(h->fd);
        h->fd = -1;
    }
    h->closed = true;
    return Finish(h, entry, 0);
}

uint32_t FileRead(IOHandle* io, void* buffer, uint32_t size, uint32_t* count) {
    FileHandle* h = Fil(io);
    CallEntry entry;
    entry.size = size;
    if (const uint32_t injected = BeginCall(h, IoRoutine::kRead, entry)) {
        return Finish(h, entry, injected);
    }
    // A closed handle refuses to read, whereas a memory handle goes on serving its data after a
    // close.
    if (h->fd < 0) {
        return Finish(h, entry, kStatusRefused);
    }
    // Cutting the request down first makes the loop below stop at the short count the test asked
    // for, as MemRead does.
    uint32_t want = size;
    if (h->options.maxReadCount != 0) {
        want = std::min(want, h->options.maxReadCount);
    }
    uint32_t got = 0;
    // One read call may deliver less than asked, so the loop goes on until the request is filled
    // or the file ends. Asking for 100 bytes with 60 left gives 60, then 0, and a count of 60.
    while (got < want) {
        const ssize_t n = ::read(h->fd, static_cast<uint8_t*>(buffer) + got, want - got);
        // An interrupted call transferred nothing, so it is simply repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Finish(h, entry, kStatusRefused);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<uint32_t>(n);
    }
    *count = got;
    entry.count = got;
    return Finish(h, entry, 0);
}

// Leaves the position to the descriptor instead of tracking it in the handle. Origins above 2 are
// refused first, because the mapping below would otherwise treat them as a seek from the end.
uint32_t FileSeekTo(FileHandle* h, CallEntry& entry, uint32_t origin, int64_t position) {
    if (h->fd < 0 || origin > 2) {
        return Finish(h, entry, kStatusRefused);
    }
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    // The system refuses a target before the start of the file, which becomes the same status that
    // MemSeekTo gives.
    if (::lseek(h->fd, static_cast<off_t>(position), whence) < 0) {
        return Finish(h, entry, kStatusRefused);
    }
    return Finish(h, entry, 0);
}

uint32_t FileSeek(IOHandle* io, uint32_t origin, int32_t position) {
    FileHandle* h = Fil(io);
    CallEntry entry;
    entry.origin = origin;
    entry.position = position;
    if (const uint32_t injected = BeginCall(h, IoRoutine::kSeek, entry)) {
        return Finish(h, entry, injected);
    }
    return FileSeekTo(h, entry, origin, position);
}

uint32_t FileSeek64(IOHandle* io, uint32_t origin, int64_t position) {
    FileHandle* h = Fil(io);
    CallEntry entry;
    entry.origin = origin;
    entry.position = position;
    if (const uint32_t injected = BeginCall(h, IoRoutine::kSeek64, entry)) {
        return Finish(h, entry, injected);
    }
    return FileSeekTo(h, entry, origin, position);
}

// Serves both tell widths and also writes the log entry, so callers must not call Finish again. On
// failure nothing is stored in out.
uint32_t FileTellCommon(FileHandle* h, CallEntry& entry, int64_t* out) {
    // Seeking by 0 from the current place reports the position without moving it. A closed handle
    // takes the -1 path and is refused.
    const off_t p = h->fd >= 0 ? ::lseek(h->fd, 0, SEEK_CUR) : -1;
    if (p < 0) {
        return Finish(h, entry, kStatusRefused);
    }
    *out = p;
    entry.position = p;
    return Finish(h, entry, 0);
}

uint32_t FileTell(IOHandle* io, uint32_t* position) {
    FileHandle* h = Fil(io);
    CallEntry entry;
    if (const uint32_t injected = BeginCall(h, IoRoutine::kTell, entry)) {
        return Finish(h, entry, injected);
    }
    // The shared helper writes 64 bits, so the result goes through a local variable and is
    // narrowed only on success.
    int64_t p = 0;
    const uint32_t status = FileTellCommon(h, entry, &p);
    if (status == 0) {
        *position = static_cast<uint32_t>(p);
    }
    return status;
}

uint32_t FileTell64(IOHandle* io, int64_t* position) {
    FileHandle* h = Fil(io);
    CallEntry entry;
    if (const uint32_t injected = BeginCall(h, IoRoutine::kTell64, entry)) {
        return Finish(h, entry, injected);
    }
    return FileTellCommon(h, entry, position);
}

// Decodes a zero-terminated name; false when it has no terminator within
// kMaxNameLength characters.
bool DecodeName(const void* name, bool wide, std::string* out) {
    // Cleared first, so that on failure out holds just the characters read by this call, which
    // still appear in the log.
    out->clear();
    if (name == nullptr) {
        return false;
    }
    // The terminator counts toward the limit: a name of 4095 characters passes, one of 4096 is
    // refused.
    for (size_t i = 0; i < kMaxNameLength; ++i) {
        uint16_t c = 0;
        if (wide) {
            // Characters lie two bytes apart; memcpy reads them even when the name is not aligned
            // for 16-bit access.
            std::memcpy(&c, static_cast<const uint8_t*>(name) + 2 * i, 2);
        } else {
            c = static_cast<const uint8_t*>(name)[i];
        }
        if (c == 0) {
            return true;
        }
        // Narrows to one byte per character: 0x0041 becomes 'A', while 0x0100 and above become
        // '?'. Different wide names can therefore decode to the same text.
        out->push_back(c > 255 ? '?' : static_cast<char>(c));
    }
    return false;
}

}  // namespace

// The table is indexed by the enum's value, so its order must follow IoRoutine. A value outside
// the enum yields "?" instead of reading past the table.
const char* IoRoutineName(IoRoutine routine) {
    static const char* const kNames[kIoRoutineCount] = {
        "close", "read", "unused", "seek", "tell", "getInfo", "open", "seek64", "tell64"};
    const int i = static_cast<int>(routine);
    return i >= 0 && i < kIoRoutineCount ? kNames[i] : "?";
}

size_t CallLog::Count(IoRoutine routine) const {
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                             [&](const CallEntry& e) { return e.routine == routine; }));
}

// For opens the handle compared is the reference handle, not the file that was opened; opens by
// plain name are logged with an empty handle.
size_t CallLog::Count(IoRoutine routine, std::string_view handle) const {
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const CallEntry& e) {
        return e.routine == routine && e.handle == handle;
    }));
}

std::string CallLog::Render(const CallEntry& e) {
    std::string s = IoRoutineName(e.routine);
    // Left out for opens without a known reference handle, so no stray space appears in the line.
    if (!e.handle.empty()) {
        s += " " + e.handle;
    }
    const std::string result = " -> " + std::to_string(e.result);
    switch (e.routine) {
    case IoRoutine::kRead:
        s += " size " + std::to_string(e.size) + result;
        // The count is shown only on success, as a failed read answers none.
        if (e.result == 0) {
            s += " count " + std::to_string(e.count);
        }
        break;
    case IoRoutine::kSeek:
    case IoRoutine::kSeek64:
        s += " " + std::to_string(e.origin) + " " + std::to_string(e.position) + result;
        break;
    case IoRoutine::kTell:
    case IoRoutine::kTell64:
        s += result;
        if (e.result == 0) {
            s += " pos " + std::to_string(e.position);
        }
        break;
    case IoRoutine::kGetInfo:
        s += " " + std::to_string(e.id) + result;
        break;
    case IoRoutine::kOpen:
        s += " " + std::to_string(e.kind) + (e.wideName ? " wide" : "") + " \"" + e.name + "\"" + result;
        break;
    default:
        s += result;
        break;
    }
    if (e.injected) {
        s += " (injected)";
    }
    return s;
}

std::vector<std::string> CallLog::Lines() const {
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const CallEntry& e : entries) {
        lines.push_back(Render(e));
    }
    return lines;
}

// The initializer follows the member order of FaultRule. The last value, seen = 0, makes counting
// start with the next call. Opens do not pass through BeginCall, so a rule for kOpen takes effect
// only when set on the table.
void TestHandle::FailAt(IoRoutine routine, uint64_t n, uint32_t status) {
    faults.push_back(FaultRule{routine, n, false, status, {}, 0});
}

void TestHandle::FailFrom(IoRoutine routine, uint64_t n, uint32_t status) {
    faults.push_back(FaultRule{routine, n, true, status, {}, 0});
}

// Null pointers are how a handle shows that it lacks the 64-bit routines. The choice depends on
// isFile, so that flag must be set before this is called.
void TestHandle::ApplyOptions() {
    if (isFile) {
        io.seek64 = options.offer64 ? &FileSeek64 : nullptr;
        io.tell64 = options.offer64 ? &FileTell64 : nullptr;
    } else {
        io.seek64 = options.offer64 ? &MemSeek64 : nullptr;
        io.tell64 = options.offer64 ? &MemTell64 : nullptr;
    }
}

// Only the address of the table is stored here, so it does not matter that other members are not
// yet constructed.
MemoryFiles::MemoryFiles() : slot_(TakeSlot(this)) {}

// FileHandle has no destructor that closes its descriptor, so those still open are closed here,
// without log entries. The handles themselves go with the owning vectors.
MemoryFiles::~MemoryFiles() {
    for (auto& h : fileHandles_) {
        if (h->fd >= 0) {
            ::close(h->fd);
        }
    }
    GiveSlot(slot_);
}

void MemoryFiles::Add(const std::string& name, Bytes bytes) {
    // A fresh shared buffer replaces the old one instead of being written into it, so handles
    // already made keep reading the former bytes.
    files_[name] = std::make_shared<const Bytes>(std::move(bytes));
}

void MemoryFiles::Remove(const std::string& name) { files_.erase(name); }

bool MemoryFiles::Has(const std::string& name) const { return files_.count(name) != 0; }

const Bytes* MemoryFiles::File(const std::string& name) const {
    auto it = files_.find(name);
    // The pointer is borrowed: the buffer lives only as long as the table or some handle shares
    // it, so do not keep it across Add or Remove.
    return it == files_.end() ? nullptr : it->second.get();
}

// The first request for a name copies the defaults as they are then; later changes to the defaults
// no longer reach that name. Change the result before the handle is made, since handles take their
// own copy. The reference stays valid as other names are added.
HandleOptions& MemoryFiles::OptionsFor(const std::string& name) {
    auto it = perFile_.find(name);
    if (it == perFile_.end()) {
        it = perFile_.emplace(name, defaults).first;
    }
    return it->second;
}

MemoryHandle* MemoryFiles::Handle(const std::string& name) { return MakeMemoryHandle(name, false); }

FileHandle* MemoryFiles::DiskHandle(const std::string& path) { return MakeFileHandle(path, false); }

MemoryHandle* MemoryFiles::MakeMemoryHandle(const std::string& name, bool opened) {
    auto it = files_.find(name);
    if (it == files_.end()) {
        return nullptr;
    }
    auto h = std::make_unique<MemoryHandle>();
    // The routines must stand in the order of the IOHandle record. The two 64-bit entries start
    // null and are filled in by ApplyOptions.
    h->io = IOHandle{&MemClose, &MemRead, &UnusedRoutine, &MemSeek, &MemTell,
                     &GetInfoRoutine, kTrampolines[slot_], nullptr, nullptr};
    h->table = this;
    h->name = name;
    auto o = perFile_.find(name);
    h->options = o != perFile_.end() ? o->second : defaults;
    h->openedByFilter = opened;
    // Shares ownership of the bytes, so removing the file from the table does not invalidate this
    // handle.
    h->data = it->second;
    h->ApplyOptions();
    // Taken before the move, which empties h. The typed vector owns the handle; handles_ keeps a
    // plain pointer for searches across both kinds in making order.
    MemoryHandle* raw = h.get();
    memoryHandles_.push_back(std::move(h));
    handles_.push_back(raw);
    return raw;
}

FileHandle* MemoryFiles::MakeFileHandle(const std::string& path, bool opened) {
    // Opened before anything is allocated or registered, so a failure leaves no trace in the
    // table.
    const int fd = ::open(path.c_str(), kOpenFlags);
    if (fd < 0) {
        return nullptr;
    }
    auto h = std::make_unique<FileHandle>();
    h->io = IOHandle{&FileClose, &FileRead, &UnusedRoutine, &FileSeek, &FileTell,
                     &GetInfoRoutine, kTrampolines[slot_], nullptr, nullptr};
    h->table = this;
    h->name = path;
    auto o = perFile_.find(path);
    h->options = o != perFile_.end() ? o->second : defaults;
    h->openedByFilter = opened;
    // Must precede ApplyOptions, which picks the file versions of seek64 and tell64 by this flag.
    h->isFile = true;
    h->fd = fd;
    // Keeps the separator, so a relative name can be appended directly: "db/SALES.DBD" gives
    // "db/", and a path without a separator gives an empty directory.
    const size_t slash = path.find_last_of(kSeparators);
    h->directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    h->ApplyOptions();
    FileHandle* raw = h.get();
    fileHandles_.push_back(std::move(h));
    handles_.push_back(raw);
    return raw;
}

void MemoryFiles::FailAt(IoRoutine routine, uint64_t n, uint32_t status, const std::string& handleName) {
    faults_.push_back(FaultRule{routine, n, false, status, handleName, 0});
}

void MemoryFiles::FailFrom(IoRoutine routine, uint64_t n, uint32_t status, const std::string& handleName) {
    faults_.push_back(FaultRule{routine, n, true, status, handleName, 0});
}

void MemoryFiles::ClearFaults() {
    faults_.clear();
    // Clears the rules of closed handles too, as handles stay listed until the table goes.
    for (TestHandle* h : handles_) {
        h->faults.clear();
    }
}

// Every matching rule is counted even after one has fired; the first firing rule with a nonzero
// status decides. An empty handleName in a rule matches any handle.
uint32_t MemoryFiles::TableFault(IoRoutine routine, const std::string& handleName) {
    uint32_t status = 0;
    for (FaultRule& rule : faults_) {
        if (rule.routine != routine || (!rule.handleName.empty() && rule.handleName != handleName)) {
            continue;
        }
        if (RuleFires(rule) && status == 0) {
            status = rule.status;
        }
    }
    return status;
}

// Compares addresses without reading through io, so an address foreign to this table just yields
// null.
TestHandle* MemoryFiles::Find(const IOHandle* io) const {
    for (TestHandle* h : handles_) {
        if (&h->io == io) {
            return h;
        }
    }
    return nullptr;
}

size_t MemoryFiles::OpenedCount() const {
    return static_cast<size_t>(
        std::count_if(handles_.begin(), handles_.end(), [](const TestHandle* h) { return h->openedByFilter; }));
}

// A close that was made to fail leaves closed unset, so its handle still counts here.
size_t MemoryFiles::StillOpenCount() const {
    return static_cast<size_t>(std::count_if(handles_.begin(), handles_.end(), [](const TestHandle* h) {
        return h->openedByFilter && !h->closed;
    }));
}

std::vector<TestHandle*> MemoryFiles::Opened() const {
    std::vector<TestHandle*> opened;
    std::copy_if(handles_.begin(), handles_.end(), std::back_inserter(opened),
                 [](const TestHandle* h) { return h->openedByFilter; });
    return opened;
}

uint32_t MemoryFiles::OpenRoutine(IOHandle** handle, uint32_t kind, const void* target, uint32_t flags) {
    CallEntry entry;
    entry.routine = IoRoutine::kOpen;
    entry.kind = kind;
    entry.flags = flags;
    // Plays the part of Finish for opens, which have no TestHandle to go through. Each exit below
    // returns through it, so refused opens are logged as well.
    const auto finish = [&](uint32_t result) {
        entry.result = result;
        log.entries.push_back(entry);
        return result;
    };

    TestHandle* reference = nullptr;
    bool named = false;
    if (kind == IO_OPEN_NAME) {
        named = DecodeName(target, false, &entry.name);
    } else if (kind == IO_OPEN_RELATIVE && target != nullptr) {
        const auto* relative = static_cast<const RelativeSpec*>(target);
        // The reference must be a handle of this very table; otherwise it stays null and the open
        // is refused below.
        reference = Find(relative->reference);
        if (reference != nullptr) {
            entry.handle = reference->name;
            // The reference handle's own answer says how the name is written.
            entry.wideName = reference->options.nameWidthStatus == 0 &&
                             reference->options.nameWidthAnswer == IO_INFO_NAME_WIDE;
        }
        // Decoded even when the reference is unknown, as 8-bit text, so that the log and the fault
        // rules still see a name.
        named = DecodeName(relative->name, entry.wideName, &entry.name);
    }

    // An open rule's handle name is the name asked for.
    if (const uint32_t injected = TableFault(IoRoutine::kOpen, entry.name)) {
        entry.injected = true;
        return finish(injected);
    }
    // Checked after the fault rules, so an open of an unknown kind counts toward them too. Its
    // name is empty then, so only rules without a handle name match.
    if (kind != IO_OPEN_NAME && kind != IO_OPEN_RELATIVE) {
        return finish(kStatusBadKind);
    }
    if (!named || (kind == IO_OPEN_RELATIVE && reference == nullptr)) {
        return finish(kStatusRefused);
    }
    // Comes after the checks above, so a malformed open is still refused in this mode.
    if (openYieldsInvalidHandle) {
        *handle = IO_INVALID_HANDLE;
        return finish(0);
    }

    TestHandle* made = nullptr;
    // A reference on disk decides alone: if the file is missing from its directory, in-memory
    // files are not tried. Otherwise in-memory names go first, and a disk path is tried only for a
    // plain name.
    if (reference != nullptr && reference->isFile) {
        made = MakeFileHandle(static_cast<FileHandle*>(reference)->directory + entry.name, true);
    } else if (Has(entry.name)) {
        made = MakeMemoryHandle(entry.name, true);
    } else if (kind == IO_OPEN_NAME && !fileHandles_.empty()) {
        // A table that serves disk files takes a whole name as a path.
        made = MakeFileHandle(entry.name, true);
    }
    // Covers both an unknown name and a disk file that would not open; the caller's handle
    // variable stays as it was.
    if (made == nullptr) {
        return finish(kStatusNoSuchFile);
    }
    *handle = &made->io;
    return finish(0);
}

}  // namespace de4test
