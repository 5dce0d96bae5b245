#include "input/data_file.h"

#include <cstring>

#include "input/buf_stream.h"
#include "interface/platform_heap.h"
#include "vantric.h"

namespace {

const char* BaseName(const char* name) {
    const char* base = name;
    for (const char* p = name; *p != 0; ++p) {
        if (*p == '/' || *p == ':' || *p == '\\') {
            base = p + 1;
        }
    }
    return base;
}

// The open beside the definition file, by base name: 0, or nonzero when
// the handle's name width is unknown, memory runs out or open refuses.
uint32_t OpenRelative(IOHandle* doc, const char* base, IOHandle** handle) {
    uint32_t nameWidth = 0;
    if (doc->getInfo(doc, IO_INFO_NAME_WIDTH, &nameWidth) != 0) {
        return 1;
    }
    RelativeSpec relative{doc, base};
    if (nameWidth != IO_INFO_NAME_WIDE) {
        return doc->open(handle, IO_OPEN_RELATIVE, &relative, IO_OPEN_FLAGS);
    }
    const size_t length = std::strlen(base);
    auto* wide = static_cast<uint16_t*>(ProcessHeapTake(2 * length + 2));
    if (wide == nullptr) {
        return 1;
    }
    UTwsstrcpy(wide, base);
    relative.name = wide;
    const uint32_t status = doc->open(handle, IO_OPEN_RELATIVE, &relative, IO_OPEN_FLAGS);
    ProcessHeapGive(wide);
    return status;
}

}  // namespace

BufStream* DataFileOpen(BufStream* defStream, const char* name) {
    if (name[0] == 0) {
        return kNoStream;
    }
    IOHandle* doc = defStream->io;
    IOHandle* handle = nullptr;
    if (doc->open(&handle, IO_OPEN_NAME, name, IO_OPEN_FLAGS) != 0) {
        if (OpenRelative(doc, BaseName(name), &handle) != 0) {
            return kNoStream;
        }
    }
    // A handle we cannot call through is no handle, whatever open answered.
    if (handle == IO_INVALID_HANDLE || handle == nullptr) {
        return kNoStream;
    }
    BufStream* stream = BufStreamCreate(handle);
    if (stream == nullptr) {
        handle->close(handle);
        return kNoStream;
    }
    return stream;
}

int32_t DataFileClose(FilterProc* proc) {
    if (proc->dataStream == kNoStream) {
        return 0;
    }
    IOHandle* io = BufStreamRelease(proc->dataStream);
    io->close(io);
    return 0;
}

uint16_t RecordWindowLoad(int32_t pos, int16_t len, FilterProc* proc) {
    proc->dataStream = DataFileOpen(proc->defStream, proc->docName);
    if (proc->dataStream == kNoStream) {
        return kEndMarker;
    }
    proc->windowPos = pos;
    IOHandle* io = proc->dataStream->io;
    if (io->seek(io, IO_SEEK_SET, pos) != 0) {
        proc->windowLen = 0;
        DataFileClose(proc);
        return kEndMarker;
    }
    uint32_t count = 0;
    if (io->read(io, proc->window, kWindowSize, &count) == 0) {
        proc->windowLen = static_cast<uint16_t>(count < kWindowSize ? count : kWindowSize);
    } else {
        proc->windowLen = 0;
    }
    if (proc->windowLen < kWindowSize) {
        proc->window[proc->windowLen] = 0;
    }
    DataFileClose(proc);
    if (proc->windowLen == 0 || proc->windowLen < len) {
        return kEndMarker;
    }
    return 0;
}
