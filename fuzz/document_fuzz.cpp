// Drives the whole document sequence through the exported entry points over
// in-memory files made from the fuzz input, and checks what a host relies
// on: no crash, nothing leaked, every data file handle closed again, and
// every scan ending.
//
// Input: an 8-byte settings header, a 16-bit length of the definition file,
// the definition file's bytes, then the data file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "de4filter.h"
#include "interface/filter_proc.h"
#include "lorimel.h"
#include "processheap.h"
#include "vantric.h"

namespace {

struct Files;

struct FuzzHandle {
    IOHandle io;  // first: the filter sees only this
    Files* files;
    const uint8_t* data;
    size_t size;
    int64_t pos;
    bool open;
};

struct Files {
    FuzzHandle document;
    FuzzHandle opened[4];
    int openedCount = 0;
    int stillOpen = 0;
    const uint8_t* dataFile = nullptr;
    size_t dataSize = 0;
    std::string dataName;  // the name under which the data file opens
    uint32_t nameWidth = 0;
    uint8_t breakAnswers = 0;
    uint32_t forms[2048];  // value form of each field, from its definition
    int fieldDefs = 0;
    uint64_t breaks = 0;
    uint64_t breakLimit = 0;
};

Files* FilesOf(IOHandle* h) { return reinterpret_cast<FuzzHandle*>(h)->files; }

uint32_t HandleClose(IOHandle* h) {
    auto* f = reinterpret_cast<FuzzHandle*>(h);
    if (!f->open) {
        std::abort();  // closed twice
    }
    f->open = false;
    --f->files->stillOpen;
    return 0;
}

uint32_t HandleRead(IOHandle* h, void* buffer, uint32_t size, uint32_t* count) {
    auto* f = reinterpret_cast<FuzzHandle*>(h);
    *count = 0;
    if (f->pos < 0) {
        return 1;
    }
    if (static_cast<size_t>(f->pos) < f->size) {
        const size_t n = std::min<size_t>(size, f->size - static_cast<size_t>(f->pos));
        std::memcpy(buffer, f->data + f->pos, n);
        f->pos += static_cast<int64_t>(n);
        *count = static_cast<uint32_t>(n);
    }
    return 0;
}

uint32_t HandleUnused(IOHandle*) { std::abort(); }

uint32_t HandleSeek(IOHandle* h, uint32_t origin, int32_t position) {
    auto* f = reinterpret_cast<FuzzHandle*>(h);
    if (origin != IO_SEEK_SET || position < 0) {
        return 1;
    }
    f->pos = position;
    return 0;
}

uint32_t HandleTell(IOHandle* h, uint32_t* position) {
    *position = static_cast<uint32_t>(reinterpret_cast<FuzzHandle*>(h)->pos);
    return 0;
}

uint32_t HandleSeek64(IOHandle* h, uint32_t origin, int64_t position) {
    auto* f = reinterpret_cast<FuzzHandle*>(h);
    if (origin != IO_SEEK_SET || position < 0) {
        return 1;
    }
    f->pos = position;
    return 0;
}

uint32_t HandleTell64(IOHandle* h, int64_t* position) {
    *position = reinterpret_cast<FuzzHandle*>(h)->pos;
    return 0;
}

uint32_t HandleGetInfo(IOHandle* h, uint32_t id, void* answer) {
    if (id == IO_INFO_NAME_WIDTH) {
        std::memcpy(answer, &FilesOf(h)->nameWidth, 4);
        return 0;
    }
    return id == IO_INFO_HAS_64BIT ? 0 : 1;
}

Files* current = nullptr;  // the one document this input drives

std::string NameOf(uint32_t kind, const void* spec, uint32_t width) {
    if (kind == IO_OPEN_NAME) {
        return static_cast<const char*>(spec);
    }
    const auto* relative = static_cast<const RelativeSpec*>(spec);
    std::string name;
    if (width == IO_INFO_NAME_WIDE) {
        for (auto* c = static_cast<const uint16_t*>(relative->name); *c != 0; ++c) {
            name.push_back(static_cast<char>(*c));
        }
    } else {
        name = static_cast<const char*>(relative->name);
    }
    return name;
}

void HandleInit(FuzzHandle* f, Files* files, const uint8_t* data, size_t size);

uint32_t HandleOpen(IOHandle** handle, uint32_t kind, const void* spec, uint32_t flags) {
    Files* files = current;
    if (flags != IO_OPEN_FLAGS || (kind != IO_OPEN_NAME && kind != IO_OPEN_RELATIVE)) {
        std::abort();
    }
    if (NameOf(kind, spec, files->nameWidth) != files->dataName ||
        files->openedCount == 4) {
        return 1;
    }
    // Handles are recycled: the filter keeps at most one open at a time.
    for (auto& f : files->opened) {
        if (!f.open) {
            HandleInit(&f, files, files->dataFile, files->dataSize);
            *handle = &f.io;
            return 0;
        }
    }
    return 1;
}

void HandleInit(FuzzHandle* f, Files* files, const uint8_t* data, size_t size) {
    f->io = IOHandle{HandleClose, HandleRead, HandleUnused, HandleSeek, HandleTell,
                     HandleGetInfo, HandleOpen, HandleSeek64, HandleTell64};
    f->files = files;
    f->data = data;
    f->size = size;
    f->pos = 0;
    f->open = true;
    ++files->stillOpen;
}

uint32_t Ignore2(uint64_t, uint64_t) { return 0; }
uint32_t Section(uint32_t, uint32_t, uint64_t, uint64_t, uint64_t) { return 0; }
uint32_t Param(uint32_t, uint32_t, uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }
uint32_t FieldDef(const FieldDefRecord* def, uint64_t user1, uint64_t) {
    auto* files = reinterpret_cast<Files*>(user1);
    if (def->structSize != sizeof(FieldDefRecord) || std::memchr(def->fieldName, 0, 40) == nullptr ||
        files->fieldDefs == 2048) {
        std::abort();
    }
    files->forms[files->fieldDefs++] = def->valueForm;
    return 0;
}

volatile uint8_t sink;

// Touches every byte the announced value form promises, so that the
// sanitizer sees a value shorter than its form.
uint32_t Field(const void* value, uint64_t user1, uint64_t user2) {
    auto* files = reinterpret_cast<Files*>(user1);
    // The field being converted (the scan counts it on after the call).
    const int index = reinterpret_cast<const FilterProc*>(user2)->fieldIndex;
    if (value == nullptr || index >= files->fieldDefs) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(value);
    size_t length = 0;
    switch (files->forms[index]) {
        case DE4_VALUE_INT32:
        case DE4_VALUE_RAW4: length = 4; break;
        case DE4_VALUE_RAW8: length = 8; break;
        default:
            length = strnlen(static_cast<const char*>(value), 1025) + 1;
            if (length > 1024) {
                std::abort();  // text runs out of valueText
            }
    }
    for (size_t i = 0; i < length; ++i) {
        sink = bytes[i];
    }
    return 0;
}
uint32_t Break(uint32_t kind, uint32_t, uint64_t user1, uint64_t) {
    auto* files = reinterpret_cast<Files*>(user1);
    if (++files->breaks > files->breakLimit) {
        std::abort();  // a scan that does not end
    }
    if (kind == SO_BREAK_END) {
        return (files->breakAnswers & 1) != 0 ? 1 : 0;
    }
    // Record breaks: stop early on some inputs, go on on others.
    return (files->breakAnswers >> 1 & 3) == 3 && files->breaks > 2 ? 1 : 0;
}

const char* const kNames[] = {"SALES.DBD", "A.B", "NODOT", ".PROFILE", "dir.x/SALES",
                              "C:\\DATA\\CUST.DBD", "ABCDEFGHIJKLMNOP.DBD", "ABCDEFGHIJKLMNOPQRST.D"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 10) {
        return 0;
    }
    const uint8_t* settings = input;
    const size_t defSize = std::min<size_t>(input[8] | input[9] << 8, size - 10);
    const uint8_t* def = input + 10;
    const uint8_t* data = def + defSize;
    const size_t dataSize = size - 10 - defSize;

    const int64_t liveBefore = ProcessHeapLiveCount();
    if (settings[0] == 0) {
        VantricClearOption(VANTRIC_OPTION_BUFFER_KB);
    } else {
        VantricSetOptionU32(VANTRIC_OPTION_BUFFER_KB, settings[0] % 5);
    }

    Files files{};
    files.nameWidth = (settings[1] & 1) != 0 ? IO_INFO_NAME_WIDE : 0;
    files.breakAnswers = settings[2];
    files.breakLimit = 4 * dataSize + 64;
    files.dataFile = data;
    files.dataSize = dataSize;
    const char* name = kNames[settings[3] % (sizeof kNames / sizeof kNames[0])];
    // The data file answers to the name the filter forms, in one case or the other.
    std::string formed = name;
    const size_t dot = formed.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        formed = formed.substr(0, dot + 1) + ((settings[1] & 2) != 0 ? "DBM" : "dbm");
    }
    if ((settings[1] & 4) != 0) {
        const size_t sep = formed.find_last_of("/\\:");
        if (sep != std::string::npos) {
            formed = formed.substr(sep + 1);
        }
    }
    files.dataName = formed;
    current = &files;
    HandleInit(&files.document, &files, def, defSize);

    VwRoutine table[VW_ROUTINE_SLOTS] = {};
    VwGetRtns(table, VW_HOST_VERSION);
    FilterProc* proc = VwAllocProc();
    if (proc != nullptr) {
        BufStream* stream = nullptr;
        VwLocalUp(&files.document.io, &stream, proc);
        VwSetSoRtn(SO_DECLARE_SECTION, reinterpret_cast<VwRoutine>(&Section), proc);
        VwSetSoRtn(SO_BEGIN_FIELD_DEFS, reinterpret_cast<VwRoutine>(&Ignore2), proc);
        VwSetSoRtn(SO_EMIT_FIELD_DEF, reinterpret_cast<VwRoutine>(&FieldDef), proc);
        VwSetSoRtn(SO_END_FIELD_DEFS, reinterpret_cast<VwRoutine>(&Ignore2), proc);
        VwSetSoRtn(SO_SET_SECTION_PARAM, reinterpret_cast<VwRoutine>(&Param), proc);
        VwSetSoRtn(SO_EMIT_FIELD, reinterpret_cast<VwRoutine>(&Field), proc);
        if ((settings[2] & 0x80) == 0) {
            VwSetSoRtn(SO_EMIT_BREAK, reinterpret_cast<VwRoutine>(&Break), proc);
        }
        VwSetUser(reinterpret_cast<uintptr_t>(&files), reinterpret_cast<uintptr_t>(proc), proc);
        FileInfoRecord info{};
        if (stream != nullptr && VwStreamOpen(stream, 0, name, &info, proc) == 0) {
            VwStreamSection(stream, proc);
            VwStreamRead(stream, proc);
            for (int i = 0; i < (settings[4] & 3); ++i) {
                files.breaks = 0;
                const int32_t pos = static_cast<int32_t>(settings[5 + i] * (i == 2 ? 0x1010101u : 7u));
                VwStreamReadRecord(stream, pos, proc);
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
    if (ProcessHeapLiveCount() != liveBefore || files.stillOpen != 1) {
        std::abort();  // a leak, or a data file left open
    }
    current = nullptr;
    return 0;
}
