// Drives the whole document sequence through the exported entry points over
// in-memory files made from the fuzz input, and checks what a host relies
// on: no crash, nothing leaked, the data file open only inside an entry
// point and every handle closed again, a defined status from the open,
// exactly one break per record call with the right tag and field count,
// every scan ending, and the same values each time a record is read again
// by its tag. An input that injects a fault runs twice, without and with
// it: a failure may end the field definitions or the records early, never
// change a record that is reported.
//
// Input: a 16-byte settings header (DocumentSettings below), a 16-bit
// little-endian length of the definition file, the definition file's
// bytes, then the data file's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "de4filter.h"
#include "definition/field_desc.h"
#include "interface/filter_proc.h"
#include "processheap.h"
#include "records/converters.h"
#include "vantric.h"
#include "fuzz_input.h"

namespace {

// What each byte of the settings header selects.
//
//  0  option 112: 0 leaves it unset (2 KB buffers), else (byte % 9) KB
//  1  names:  bit 0 getInfo 14 answers 4 (16-bit names)
//             bit 1 the data file carries the upper-case extension
//             bit 2 opens by whole name are refused (the data file opens
//                   only relative to the definition file, by base name)
//             bit 3 relative opens are refused
//             bit 4 getInfo 14 fails
//             bit 5 an open by whole name answers 0 with the invalid handle
//  2  breaks: bit 0 the answer to end breaks; bits 1-2 both set: record
//             breaks after the second are answered 1; bit 7: routine 5 is
//             never registered
//  3  the document name (kNames)
//  4  calls:  bits 0-2 how many VwStreamReadRecord calls follow the read;
//             bit 3 a second VwStreamRead; bit 5 no VwStreamSection;
//             bit 6 VwStreamOpen twice on the same instance
//  5-7        the positions of the VwStreamReadRecord calls (PositionFor)
//  8  route:  bit 0 getInfo 24 fails; bit 1 no seek64/tell64;
//             bit 2 tell always fails; bit 3 tell64 always fails;
//             bit 4 the document handle starts at position 5
//  9  the definition file's reads deliver at most this many bytes (0: all)
// 10  the data file's reads deliver at most 16 x this many bytes (0: all)
// 11  fault: (byte % 16) 1-8 the routine close, read, seek, tell, getInfo,
//             open, seek64, tell64; 9 a heap allocation; else none
// 12-13       the fault's ordinal, from 1
// 14  fault:  bit 0 every call from that ordinal on fails; bit 1 only the
//             data file's handles count; bit 2 status 0x80000000 (else 1)
// 15  reserved

enum Routine { kClose = 1, kRead, kSeek, kTell, kGetInfo, kOpen, kSeek64, kTell64, kHeap };

struct Files;

struct FuzzHandle {
    IOHandle io;  // first: the filter sees only this
    Files* files;
    const uint8_t* data;
    size_t size;
    int64_t pos;
    bool open;
    bool isData;
};

struct Call {
    int32_t pos;        // where the record call began
    uint16_t field;     // fieldIndex when it began
    uint32_t fields;    // fields handed over since
    uint64_t hash;      // of those fields' values
    uint32_t breaks;
};

// What the run without the fault saw: the value forms, the positions the
// host read again and each record's values by tag, so that the run with
// the fault can be held to them.
struct Reference {
    uint32_t forms[2048];
    int fieldDefs = 0;
    bool formsKnown = false;
    std::vector<int32_t> positions;
    std::vector<int32_t> tags;
    std::vector<uint64_t> tagHashes;
};

struct Files {
    FuzzHandle document;
    FuzzHandle opened[4];
    int stillOpen = 0;
    const uint8_t* dataFile = nullptr;
    size_t dataSize = 0;
    std::string wholeName;  // the name under which the data file opens by kind 1
    std::string baseName;   // and by kind 9
    const uint8_t* settings = nullptr;
    uint32_t readCap = 0;
    uint32_t dataReadCap = 0;

    // Fault injection.
    int faultRoutine = 0;
    uint64_t faultAt = 0;
    bool faultOnward = false;
    bool faultDataOnly = false;
    uint32_t faultStatus = 1;
    uint64_t calls[kHeap] = {};

    // Output checks.
    FilterProc* proc = nullptr;
    uint32_t forms[2048];  // value form of each field, from its definition
    int fieldDefs = 0;
    bool formsKnown = false;
    Call call{};
    uint64_t breaks = 0;       // in the current entry point call
    uint64_t breakLimit = 0;
    uint64_t recordBreaks = 0;
    uint16_t lastAnswer = 0;
    uint32_t lastKind = 0;
    std::vector<int32_t> tags;            // record break tags seen
    std::vector<uint64_t> tagHashes;      // their values, when read from field 0
    std::vector<int32_t> positions;       // of the host's record calls
    const Reference* clean = nullptr;     // set for the run with the fault
};

Files* current = nullptr;  // the one document this input drives

bool Bit(const Files* f, int byte, int bit) { return (f->settings[byte] >> bit & 1) != 0; }

// Answers the injected status when this call is to fail.
bool Faulted(FuzzHandle* h, int routine, uint32_t* status) {
    Files* f = h->files;
    if (f->faultRoutine != routine || (f->faultDataOnly && !h->isData)) {
        return false;
    }
    const uint64_t n = ++f->calls[routine];
    if (n == f->faultAt || (f->faultOnward && n > f->faultAt)) {
        *status = f->faultStatus;
        return true;
    }
    return false;
}

FuzzHandle* Of(IOHandle* h) { return reinterpret_cast<FuzzHandle*>(h); }

uint32_t HandleClose(IOHandle* io) {
    FuzzHandle* h = Of(io);
    if (!h->open || h == &h->files->document) {
        std::abort();  // closed twice, or the host's own handle closed
    }
    h->open = false;
    --h->files->stillOpen;
    uint32_t status = 0;
    Faulted(h, kClose, &status);
    return status;  // the handle is gone whatever close answers
}

uint32_t HandleRead(IOHandle* io, void* buffer, uint32_t size, uint32_t* count) {
    FuzzHandle* h = Of(io);
    if (!h->open) {
        std::abort();
    }
    uint32_t status = 0;
    if (Faulted(h, kRead, &status)) {
        return status;
    }
    *count = 0;
    if (h->pos < 0) {
        return 1;
    }
    const uint32_t cap = h->isData ? h->files->dataReadCap : h->files->readCap;
    if (cap != 0) {
        size = std::min(size, cap);
    }
    if (static_cast<uint64_t>(h->pos) < h->size) {
        const size_t n = std::min<size_t>(size, h->size - static_cast<size_t>(h->pos));
        std::memcpy(buffer, h->data + h->pos, n);
        h->pos += static_cast<int64_t>(n);
        *count = static_cast<uint32_t>(n);
    }
    return 0;
}

uint32_t HandleUnused(IOHandle*) { std::abort(); }

uint32_t HandleSeek(IOHandle* io, uint32_t origin, int32_t position) {
    FuzzHandle* h = Of(io);
    uint32_t status = 0;
    if (!h->open || origin != IO_SEEK_SET) {
        std::abort();
    }
    if (Faulted(h, kSeek, &status)) {
        return status;
    }
    if (position < 0) {
        return 1;
    }
    h->pos = position;
    return 0;
}

uint32_t HandleTell(IOHandle* io, uint32_t* position) {
    FuzzHandle* h = Of(io);
    uint32_t status = 0;
    if (Faulted(h, kTell, &status)) {
        return status;
    }
    if (Bit(h->files, 8, 2)) {
        return 1;
    }
    *position = static_cast<uint32_t>(h->pos);
    return 0;
}

uint32_t HandleSeek64(IOHandle* io, uint32_t origin, int64_t position) {
    FuzzHandle* h = Of(io);
    uint32_t status = 0;
    if (!h->open || origin != IO_SEEK_SET) {
        std::abort();
    }
    if (Faulted(h, kSeek64, &status)) {
        return status;
    }
    if (position < 0) {
        return 1;
    }
    h->pos = position;
    return 0;
}

uint32_t HandleTell64(IOHandle* io, int64_t* position) {
    FuzzHandle* h = Of(io);
    uint32_t status = 0;
    if (Faulted(h, kTell64, &status)) {
        return status;
    }
    if (Bit(h->files, 8, 3)) {
        return 1;
    }
    *position = h->pos;
    return 0;
}

uint32_t HandleGetInfo(IOHandle* io, uint32_t id, void* answer) {
    FuzzHandle* h = Of(io);
    Files* f = h->files;
    uint32_t status = 0;
    if (Faulted(h, kGetInfo, &status)) {
        return status;
    }
    if (id == IO_INFO_NAME_WIDTH) {
        if (answer == nullptr) {
            std::abort();
        }
        if (Bit(f, 1, 4)) {
            return 1;
        }
        const uint32_t width = Bit(f, 1, 0) ? IO_INFO_NAME_WIDE : 1;
        std::memcpy(answer, &width, 4);
        return 0;
    }
    if (id == IO_INFO_HAS_64BIT) {
        return Bit(f, 8, 0) ? 1 : 0;
    }
    return 1;
}

// The 8-bit or 16-bit name of an open, as the width the handle announced.
std::string NameOf(uint32_t kind, const void* target, bool wide) {
    if (kind == IO_OPEN_NAME) {
        return static_cast<const char*>(target);
    }
    const auto* relative = static_cast<const RelativeSpec*>(target);
    std::string name;
    if (wide) {
        for (auto* c = static_cast<const uint16_t*>(relative->name); *c != 0; ++c) {
            name.push_back(static_cast<char>(*c));
        }
    } else {
        name = static_cast<const char*>(relative->name);
    }
    return name;
}

void HandleInit(FuzzHandle* h, Files* files, const uint8_t* data, size_t size, bool isData);

uint32_t HandleOpen(IOHandle** handle, uint32_t kind, const void* target, uint32_t flags) {
    Files* f = current;
    if (flags != IO_OPEN_FLAGS || (kind != IO_OPEN_NAME && kind != IO_OPEN_RELATIVE)) {
        std::abort();
    }
    uint32_t status = 0;
    if (Faulted(&f->document, kOpen, &status)) {
        return status;
    }
    if (kind == IO_OPEN_RELATIVE &&
        static_cast<const RelativeSpec*>(target)->reference != &f->document.io) {
        std::abort();  // relative to anything but the definition file
    }
    const bool wide = kind == IO_OPEN_RELATIVE && Bit(f, 1, 0) && !Bit(f, 1, 4);
    const std::string name = NameOf(kind, target, wide);
    if (kind == IO_OPEN_NAME) {
        if (Bit(f, 1, 2) || name != f->wholeName) {
            return 1;
        }
        if (Bit(f, 1, 5)) {
            *handle = IO_INVALID_HANDLE;
            return 0;
        }
    } else if (Bit(f, 1, 3) || name != f->baseName) {
        return 1;
    }
    // The filter keeps at most one data file open at a time.
    if (f->stillOpen != 1) {
        std::abort();
    }
    HandleInit(&f->opened[0], f, f->dataFile, f->dataSize, true);
    *handle = &f->opened[0].io;
    return 0;
}

void HandleInit(FuzzHandle* h, Files* files, const uint8_t* data, size_t size, bool isData) {
    h->io = IOHandle{HandleClose, HandleRead, HandleUnused, HandleSeek, HandleTell,
                     HandleGetInfo, HandleOpen, HandleSeek64, HandleTell64};
    if (Bit(files, 8, 1)) {
        h->io.seek64 = nullptr;
        h->io.tell64 = nullptr;
    }
    h->files = files;
    h->data = data;
    h->size = size;
    h->pos = 0;
    h->open = true;
    h->isData = isData;
    ++files->stillOpen;
}

Files* FilesOf(uint64_t user1) { return reinterpret_cast<Files*>(user1); }

uint32_t BeginDefs(uint64_t user1, uint64_t) {
    FilesOf(user1)->fieldDefs = 0;
    FilesOf(user1)->formsKnown = true;
    return 0;
}
uint32_t EndDefs(uint64_t, uint64_t) { return 0; }
uint32_t Section(uint32_t kind, uint32_t, uint64_t, uint64_t, uint64_t) {
    if (kind != SO_SECTION_DATABASE) {
        std::abort();
    }
    return 0;
}
uint32_t Param(uint32_t, uint32_t, uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }

uint32_t FieldDef(const FieldDefRecord* def, uint64_t user1, uint64_t) {
    Files* f = FilesOf(user1);
    if (def->structSize != sizeof(FieldDefRecord) ||
        std::memchr(def->fieldName, 0, DE4_FIELD_NAME_SIZE) == nullptr ||
        f->fieldDefs >= f->proc->fieldCount || f->fieldDefs == 2048) {
        std::abort();
    }
    f->forms[f->fieldDefs++] = def->valueForm;
    return 0;
}

volatile uint8_t sink;

uint64_t Mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull; }

// Touches every byte the announced value form promises, so that the
// sanitizer sees a value shorter than its form, and folds the value into
// the hash of the record call.
uint32_t Field(const void* value, uint64_t user1, uint64_t) {
    Files* f = FilesOf(user1);
    const FilterProc* proc = f->proc;
    // The field being converted (the scan counts it on after the call).
    const int index = proc->fieldIndex;
    if (index >= proc->fieldCount || f->call.breaks != 0) {
        std::abort();  // a field beyond the record, or after the break
    }
    ++f->call.fields;
    f->call.hash = Mix(f->call.hash, 0x9E37);
    // A number handed over as its stored bytes whose bytes lie beyond its
    // record: when they cannot be fetched the field is null and the scan
    // goes on, whatever made the fetch fail, so its value is not held to
    // the clean run's (the record's own bytes are).
    const FieldDesc* desc = proc->curDesc;
    const bool rawNumber = desc != nullptr && desc->fieldType == kFieldNumber &&
                           (desc->size == 8 || desc->subKind == 1 || desc->subKind == 2);
    const bool beyondRecord = rawNumber && desc->recordOffset + desc->size > RecordLength(proc);
    if (beyondRecord) {
        f->call.hash = Mix(f->call.hash, 0xB10C);
    }
    if (value == nullptr) {
        f->call.hash = beyondRecord ? f->call.hash : Mix(f->call.hash, 0xFFFF);
        return 0;
    }
    // The run with the fault decodes by the definitions the clean run got,
    // which a failure may have cut short.
    const bool known = f->clean != nullptr ? f->clean->formsKnown && index < f->clean->fieldDefs
                                           : f->formsKnown && index < f->fieldDefs;
    if (!known) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(value);
    size_t length = 0;
    switch (f->clean != nullptr ? f->clean->forms[index] : f->forms[index]) {
        case DE4_VALUE_INT32:
        case DE4_VALUE_RAW4: length = 4; break;
        case DE4_VALUE_RAW8: length = 8; break;
        default:
            // A text lives in valueText and is never longer than a field's
            // layout can make it.
            if (value != proc->valueText) {
                std::abort();
            }
            length = strnlen(static_cast<const char*>(value), 300) + 1;
            if (length > 300) {
                std::abort();
            }
    }
    for (size_t i = 0; i < length; ++i) {
        sink = bytes[i];
        if (!beyondRecord) {
            f->call.hash = Mix(f->call.hash, bytes[i]);
        }
    }
    return 0;
}

uint32_t Break(uint32_t kind, uint32_t tag, uint64_t user1, uint64_t) {
    Files* f = FilesOf(user1);
    const FilterProc* proc = f->proc;
    if (++f->breaks > f->breakLimit || f->call.breaks != 0) {
        std::abort();  // a scan that does not end, or two breaks in one call
    }
    ++f->call.breaks;
    uint16_t answer = 0;
    if (kind == SO_BREAK_END) {
        if (tag != 0) {
            std::abort();
        }
        answer = Bit(f, 2, 0) ? 1 : 0;
    } else if (kind == SO_BREAK_RECORD) {
        // The tag is where the call began; the record's every field from
        // where the call took up came first.
        if (static_cast<int32_t>(tag) != f->call.pos ||
            f->call.fields != static_cast<uint32_t>(proc->fieldCount - f->call.field) ||
            proc->fieldIndex != 0) {
            std::abort();
        }
        ++f->recordBreaks;
        if (f->clean != nullptr && f->call.field == 0) {
            // A failure may end the records early, never change one.
            const auto& tags = f->clean->tags;
            const auto at = std::find(tags.begin(), tags.end(), f->call.pos);
            if (at != tags.end() &&
                f->clean->tagHashes[static_cast<size_t>(at - tags.begin())] != f->call.hash) {
                std::abort();  // a failure passed off as a record
            }
        }
        if (f->call.field == 0 && f->tags.size() < 64) {
            const auto at = std::find(f->tags.begin(), f->tags.end(), f->call.pos);
            if (at == f->tags.end()) {
                f->tags.push_back(f->call.pos);
                f->tagHashes.push_back(f->call.hash);
            } else if (f->faultRoutine == 0 &&
                       f->tagHashes[static_cast<size_t>(at - f->tags.begin())] != f->call.hash) {
                std::abort();  // the same record read again gave other values
            }
        }
        answer = (f->settings[2] >> 1 & 3) == 3 && f->recordBreaks > 2 ? 1 : 0;
    } else {
        std::abort();
    }
    f->lastAnswer = answer;
    f->lastKind = kind;
    return answer;
}

// Called after each break inside VwStreamRead: the next record call begins
// where this one left the scan.
void CallBegin(Files* f, int32_t pos) {
    f->call = Call{};
    f->call.pos = pos;
    f->call.field = f->proc->fieldIndex;
}

const char* const kNames[] = {"SALES.DBD", "A.B", "NODOT", ".PROFILE", "dir.x/SALES",
                              "C:\\DATA\\CUST.DBD", "ABCDEFGHIJKLMNOP.DBD", "ABCDEFGHIJKLMNOPQRST.D",
                              "sub/dir/CUSTOMER.DBD", "x:Y.dbd", "", "ABCDEFGHIJKLMNO.DBD"};

int32_t PositionFor(const Files& f, uint8_t selector, int i) {
    static constexpr int32_t kSpecial[] = {
        std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), -1,
        std::numeric_limits<int32_t>::max() - 21, 2047, 2048, 1 << 30, 0};
    const uint8_t low = selector & 63;
    switch (selector >> 6) {
        case 0:  // a position a record break reported
            return f.tags.empty() ? 0 : f.tags[(low + i) % f.tags.size()];
        case 1:
            return low * 7;
        case 2:  // near a reported position
            return (f.tags.empty() ? 0 : f.tags[low % f.tags.size()]) + (low & 7) - 4;
        default:
            if (low < 8) {
                return kSpecial[low];
            }
            return static_cast<int32_t>(f.dataSize) - (low & 7);
    }
}

// The record calls inside VwStreamRead are seen only through the breaks;
// the next call's start is taken from the scan state each break leaves.
uint32_t ReadAllBreak(uint32_t kind, uint32_t tag, uint64_t user1, uint64_t user2) {
    const uint32_t answer = Break(kind, tag, user1, user2);
    Files* f = FilesOf(user1);
    const uint64_t breaks = f->breaks;
    CallBegin(f, f->proc->recordPos);
    f->breaks = breaks;
    return answer;
}

void RecordCall(Files& f, BufStream* stream, int32_t pos) {
    f.breaks = 0;
    f.breakLimit = 1;
    CallBegin(&f, pos);
    const uint32_t answer = VwStreamReadRecord(stream, pos, f.proc);
    if (f.call.breaks != 1 || answer != f.lastAnswer || f.proc->breakResult != f.lastAnswer ||
        f.stillOpen != 1) {
        std::abort();
    }
}

void ReadAll(Files& f, BufStream* stream) {
    FilterProc* proc = f.proc;
    f.breaks = 0;
    // Each record call moves the scan on to a later record or a later field
    // of the same record, or it is the last.
    const uint64_t fields = static_cast<uint64_t>(std::max<int16_t>(proc->fieldCount, 0));
    f.breakLimit = (f.dataSize + 2) * (fields + 2) + 64;
    CallBegin(&f, proc->recordPos);
    VwStreamRead(stream, proc);
    if (f.breaks == 0 || proc->readingAll != 0 || f.stillOpen != 1 ||
        (f.lastAnswer == 0 && f.lastKind != SO_BREAK_END)) {
        std::abort();
    }
}

// One pass of the whole sequence. With `clean` the settings' fault is
// injected and the pass is held to what the clean pass saw; without it no
// fault is injected and `out` receives what the pass saw.
void RunOnce(const uint8_t* settings, const uint8_t* def, size_t defSize, const uint8_t* data, size_t dataSize,
             const Reference* clean, Reference* out) {
    const int64_t liveBefore = ProcessHeapLiveCount();
    if (settings[0] == 0) {
        VantricClearOption(VANTRIC_OPTION_BUFFER_KB);
    } else {
        VantricSetOptionU32(VANTRIC_OPTION_BUFFER_KB, settings[0] % 9);
    }

    Files files{};
    files.settings = settings;
    files.dataFile = data;
    files.dataSize = dataSize;
    files.readCap = settings[9];
    files.dataReadCap = 16u * settings[10];
    files.clean = clean;
    const int fault = settings[11] % 16;
    if (clean != nullptr && fault >= kClose && fault <= kHeap) {
        files.faultRoutine = fault;
        files.faultAt = 1 + (settings[12] | settings[13] << 8);
        files.faultOnward = Bit(&files, 14, 0);
        files.faultDataOnly = Bit(&files, 14, 1);
        files.faultStatus = Bit(&files, 14, 2) ? 0x80000000u : 1u;
    }
    const char* name = kNames[settings[3] % (sizeof kNames / sizeof kNames[0])];
    // The data file answers to the name the filter forms, in one case or the
    // other: by the whole name, and by what follows its last separator.
    std::string formed = name;
    const size_t dot = formed.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        formed = formed.substr(0, dot + 1) + (Bit(&files, 1, 1) ? "DBM" : "dbm");
    }
    files.wholeName = formed;
    const size_t sep = formed.find_last_of("/\\:");
    files.baseName = sep == std::string::npos ? formed : formed.substr(sep + 1);
    current = &files;
    HandleInit(&files.document, &files, def, defSize, false);
    if (Bit(&files, 8, 4)) {
        files.document.pos = 5;
    }

    if (files.faultRoutine == kHeap) {
        if (files.faultOnward) {
            ProcessHeapFailFrom(files.faultAt);
        } else {
            ProcessHeapFailAt(files.faultAt);
        }
    }

    VwRoutine table[VW_ROUTINE_SLOTS] = {};
    VwGetRtns(table, VW_HOST_VERSION);
    FilterProc* proc = VwAllocProc();
    if (proc != nullptr) {
        files.proc = proc;
        BufStream* stream = nullptr;
        VwLocalUp(&files.document.io, &stream, proc);
        VwSetSoRtn(SO_DECLARE_SECTION, reinterpret_cast<VwRoutine>(&Section), proc);
        VwSetSoRtn(SO_BEGIN_FIELD_DEFS, reinterpret_cast<VwRoutine>(&BeginDefs), proc);
        VwSetSoRtn(SO_EMIT_FIELD_DEF, reinterpret_cast<VwRoutine>(&FieldDef), proc);
        VwSetSoRtn(SO_END_FIELD_DEFS, reinterpret_cast<VwRoutine>(&EndDefs), proc);
        VwSetSoRtn(SO_SET_SECTION_PARAM, reinterpret_cast<VwRoutine>(&Param), proc);
        VwSetSoRtn(SO_EMIT_FIELD, reinterpret_cast<VwRoutine>(&Field), proc);
        const bool breaksRegistered = !Bit(&files, 2, 7);
        VwSetUser(reinterpret_cast<uintptr_t>(&files), 0, proc);
        FileInfoRecord info{};
        uint32_t status = 1;
        if (stream != nullptr) {
            for (int i = 0; i < (Bit(&files, 4, 6) ? 2 : 1); ++i) {
                std::memset(&info, 0, sizeof info);
                status = VwStreamOpen(stream, 0, name, &info, proc);
                if ((status != 0 && status != 9 && status != 10 && status != 12) ||
                    info.infoKind != DE4_INFO_KIND || info.infoVersion != DE4_INFO_VERSION ||
                    std::strcmp(info.formatName, DE4_FORMAT_NAME) != 0 || files.stillOpen != 1) {
                    std::abort();
                }
            }
        }
        if (status == 0) {
            if (!Bit(&files, 4, 5)) {
                VwStreamSection(stream, proc);
                if (files.stillOpen != 1) {
                    std::abort();
                }
            }
            // Without routine 5 nothing tells the scan to stop; the filter
            // must still return.
            VwSetSoRtn(SO_EMIT_BREAK, breaksRegistered ? reinterpret_cast<VwRoutine>(&ReadAllBreak) : nullptr,
                       proc);
            if (breaksRegistered) {
                ReadAll(files, stream);
                if (Bit(&files, 4, 3)) {
                    ReadAll(files, stream);
                }
            } else {
                VwStreamRead(stream, proc);
                VwSetSoRtn(SO_EMIT_BREAK, reinterpret_cast<VwRoutine>(&ReadAllBreak), proc);
            }
            VwSetSoRtn(SO_EMIT_BREAK, reinterpret_cast<VwRoutine>(&Break), proc);
            for (int i = 0; i < (settings[4] & 7); ++i) {
                const auto k = static_cast<size_t>(i);
                const int32_t pos = clean != nullptr && k < clean->positions.size()
                                        ? clean->positions[k]
                                        : PositionFor(files, settings[5 + i % 3], i);
                files.positions.push_back(pos);
                RecordCall(files, stream, pos);
            }
            uint8_t saved[8];
            VwGetData(saved, proc);
            VwSetData(saved, proc);
        }
        IOHandle* back = nullptr;
        VwLocalDown(stream, &back);
        if (stream != nullptr && back != &files.document.io) {
            std::abort();
        }
        VwFreeProc(proc);
    }
    ProcessHeapFailAt(0);
    ProcessHeapFailFrom(0);
    if (ProcessHeapLiveCount() != liveBefore || files.stillOpen != 1) {
        std::abort();  // a leak, or a data file left open
    }
    current = nullptr;
    if (out != nullptr) {
        std::memcpy(out->forms, files.forms, sizeof files.forms);
        out->fieldDefs = files.fieldDefs;
        out->formsKnown = files.formsKnown;
        out->positions = files.positions;
        out->tags = files.tags;
        out->tagHashes = files.tagHashes;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    de4fuzz::FuzzInput in;
    if (!de4fuzz::SplitInput(input, size, &in)) {
        return 0;
    }
    const uint8_t* settings = in.settings;
    const uint8_t* def = in.def;
    const size_t defSize = in.defSize;
    const uint8_t* data = in.data;
    const size_t dataSize = in.dataSize;

    static Reference clean;
    RunOnce(settings, def, defSize, data, dataSize, nullptr, &clean);
    const int fault = settings[11] % 16;
    if (fault >= kClose && fault <= kHeap) {
        RunOnce(settings, def, defSize, data, dataSize, &clean, nullptr);
    }
    return 0;
}
