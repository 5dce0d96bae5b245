/*
 * Implements the file calls the filter makes through an IOHandle, on top of operating system
 * descriptors. Each routine turns the IOHandle back into its PosixHandle with PosixHandle::From
 * and answers with a status, 0 for success. The host opens the document first; the filter's
 * relative opens then go through that handle to its DocumentFiles, which resolves names, may keep
 * companions open and records what happened. The position lives in the handle, so seeks touch no
 * descriptor.
 */
#include "reading/posix_handle.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "error.h"
#include "system/files.h"
#include "system/paths.h"
#include "text/text_util.h"

namespace libde4 {
namespace {

constexpr uint32_t kHandleMagic = 0x44453448;  // "H4ED"
constexpr uint32_t kFailure = 1;
constexpr uint32_t kNotFound = 2;
// What getInfo 14 answers: names are 8-bit characters (anything but 4).
constexpr uint32_t kNarrowNames = 1;
PosixHandle* Self(IOHandle* io) { return PosixHandle::From(io); }

uint32_t HandleClose(IOHandle* io) {
    PosixHandle* h = Self(io);
    if (h == nullptr) {
        return kFailure;
    }
    // The document handle belongs to the host, which closes it once the
    // filter has handed it back; a close from the filter only ends the
    // descriptor.
    if (h->isDocument) {
        if (h->fd >= 0) {
            sys::Close(h->fd);
            h->fd = -1;
        }
        return 0;
    }
    // A kept companion stays open for the filter's next window load.
    if (h->kept && h->files != nullptr && h->files->Release(h)) {
        return 0;
    }
    PosixHandle::Close(h);
    return 0;
}

uint32_t HandleRead(IOHandle* io, void* buffer, uint32_t size, uint32_t* count) {
    PosixHandle* h = Self(io);
    // Cleared before the checks, so a call that fails reports zero bytes.
    if (count != nullptr) {
        *count = 0;
    }
    if (h == nullptr || h->fd < 0 || count == nullptr || (buffer == nullptr && size > 0)) {
        return kFailure;
    }
    const int64_t start = h->position;
    auto* out = static_cast<char*>(buffer);
    uint32_t done = 0;
    // When the block reader returns false, the read is done again from the same position straight
    // from the file; h->position has not moved yet.
    if (h->blocks && h->blocks->Read(h->fd, start, out, size, &done)) {
        h->position += done;
        *count = done;
        if (h->files != nullptr) {
            h->files->NoteDataRead(start, size, done);
        }
        return 0;
    }
    done = 0;
    // A short read is not taken for the end; only a read of 0 bytes is. With 500 bytes left, a
    // request for 2048 succeeds with a count of 500, and the next one succeeds with 0.
    while (done < size) {
        const int64_t n = sys::ReadAt(h->fd, out + done, size - done, h->position);
        if (n < 0) {
            // A signal interrupted the call before it read anything, so the same read is repeated.
            if (errno == EINTR) {
                continue;
            }
            if (h->files != nullptr) {
                h->files->NoteIoError(h->path, "read", errno);
            }
            return kFailure;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<uint32_t>(n);
        h->position += n;
    }
    *count = done;
    if (!h->isDocument && h->files != nullptr) {
        h->files->NoteDataRead(start, size, done);
    }
    return 0;
}

// Fills the third place of kRoutines, so that a call there gets a failure status.
uint32_t HandleUnused(IOHandle*) { return kFailure; }

// Origin 0 counts from the start, 1 from the current position, 2 from the size taken at open: with
// size 1000, origin 2 and position -24 give 976. A target past the end is accepted, a negative one
// is refused, and a refused seek leaves the position as it was.
uint32_t SeekTo(PosixHandle* h, uint32_t origin, int64_t position) {
    if (h == nullptr || h->fd < 0) {
        return kFailure;
    }
    int64_t target = position;
    if (origin == 1) {
        target += h->position;
    } else if (origin == 2) {
        target += h->size;
    } else if (origin != 0) {
        return kFailure;
    }
    if (target < 0) {
        return kFailure;
    }
    h->position = target;
    return 0;
}

uint32_t HandleSeek(IOHandle* io, uint32_t origin, int32_t position) {
    return SeekTo(Self(io), origin, position);
}

uint32_t HandleSeek64(IOHandle* io, uint32_t origin, int64_t position) {
    return SeekTo(Self(io), origin, position);
}

uint32_t HandleTell(IOHandle* io, uint32_t* position) {
    PosixHandle* h = Self(io);
    if (h == nullptr || position == nullptr) {
        return kFailure;
    }
    *position = static_cast<uint32_t>(h->position);
    // A position above 4294967295 does not fit the 32-bit answer, so the call fails; HandleTell64
    // reports such positions.
    return h->position <= std::numeric_limits<uint32_t>::max() ? 0 : kFailure;
}

uint32_t HandleTell64(IOHandle* io, int64_t* position) {
    PosixHandle* h = Self(io);
    if (h == nullptr || position == nullptr) {
        return kFailure;
    }
    *position = h->position;
    return 0;
}

uint32_t HandleGetInfo(IOHandle* io, uint32_t id, void* answer) {
    if (Self(io) == nullptr) {
        return kFailure;
    }
    switch (id) {
        case IO_INFO_NAME_WIDTH:
            if (answer == nullptr) {
                return kFailure;
            }
            // Copied bytewise because answer is an untyped pointer that need not be aligned for a
            // uint32_t.
            std::memcpy(answer, &kNarrowNames, sizeof kNarrowNames);
            return 0;
        case IO_INFO_HAS_64BIT:
            // The success status is itself the answer; nothing is written to answer.
            return 0;
        default:
            return kFailure;
    }
}

// Declared ahead because kRoutines lists it, while its body needs kRoutines through OpenFile.
uint32_t HandleOpen(IOHandle** out, uint32_t kind, const void* target, uint32_t flags);

// Filled by position: the order must stay that of the members of IOHandle.
const IOHandle kRoutines = {
    HandleClose, HandleRead,    HandleUnused, HandleSeek,  HandleTell,
    HandleGetInfo, HandleOpen, HandleSeek64, HandleTell64,
};

// A handle over `path`, or null with errno set.
PosixHandle* OpenFile(const std::string& path, DocumentFiles* files, bool isDocument) {
    const int fd = sys::OpenRead(path);
    if (fd < 0) {
        return nullptr;
    }
    sys::FileStatus st;
    if (!sys::Status(fd, &st)) {
        // Closing may overwrite errno, so the cause of the failure is saved and put back for the
        // caller.
        const int e = errno;
        sys::Close(fd);
        errno = e;
        return nullptr;
    }
    // Opening a directory for reading can succeed on POSIX systems, so it is refused here, as
    // EISDIR.
    if (st.type == sys::FileType::kDirectory) {
        sys::Close(fd);
        errno = EISDIR;
        return nullptr;
    }
    try {
        return std::make_unique<PosixHandle>(kRoutines, fd, st.size, isDocument, files, path)
            .release();  // the filter's until its close
    } catch (const std::bad_alloc&) {
        sys::Close(fd);
        errno = ENOMEM;
        return nullptr;
    }
}

uint32_t HandleOpen(IOHandle** out, uint32_t kind, const void* target, uint32_t /*flags*/) {
    if (out == nullptr || target == nullptr) {
        return kFailure;
    }
    try {
        if (kind == IO_OPEN_NAME) {
            // A whole name has nothing to be relative to but the process's
            // working directory, which is not where the document lives: a
            // file of that name there would be some other database's. Only
            // absolute names are opened; the filter then asks again
            // relative to the document.
            const char* name = static_cast<const char*>(target);
            if (!paths::IsAbsolute(name)) {
                return kNotFound;
            }
            // Without a DocumentFiles this handle is never kept, its reads are not noted, and it
            // cannot serve as the reference of a relative open.
            PosixHandle* h = OpenFile(name, nullptr, false);
            if (h == nullptr) {
                return kNotFound;
            }
            *out = &h->io;
            return 0;
        }
        if (kind != IO_OPEN_RELATIVE) {
            return kFailure;
        }
        const auto* relative = static_cast<const RelativeSpec*>(target);
        PosixHandle* reference = PosixHandle::From(relative->reference);
        if (reference == nullptr || reference->files == nullptr || relative->name == nullptr) {
            return kFailure;
        }
        DocumentFiles& files = *reference->files;
        const char* name = static_cast<const char*>(relative->name);
        // A held companion is looked up by the name as the filter gave it, the same name Keep
        // receives below. Reuse skips NoteDataFileOpened, which is called only after a real open.
        if (PosixHandle* held = files.ReuseHeld(name)) {
            files.NoteDataOpened(held->path, held->size);
            *out = &held->io;
            return 0;
        }
        const std::string path = files.Resolve(name);
        PosixHandle* h = path.empty() ? nullptr : OpenFile(path, &files, false);
        if (h == nullptr) {
            // An empty path means the name resolved to nothing, so no system call has set errno
            // and ENOENT stands in.
            files.NoteDataOpenFailed(path, path.empty() ? ENOENT : errno);
            return kNotFound;
        }
        files.NoteDataFileOpened();
        files.NoteDataOpened(path, h->size);
        files.Keep(h, name);
        *out = &h->io;
        return 0;
    } catch (...) {
        return kFailure;
    }
}

}  // namespace

// ---- PosixHandle --------------------------------------------------------

PosixHandle* PosixHandle::OpenDocument(DocumentFiles& files) {
    PosixHandle* h = OpenFile(files.documentPath(), &files, true);
    if (h == nullptr) {
        // Copied at once, since the calls that follow may change errno before the message is
        // built.
        const int error = errno;
        files.NoteDocumentOpenFailed(error);
        throw DocumentError("cannot open: " + sys::ErrorText(error));
    }
    return h;
}

PosixHandle::PosixHandle(const IOHandle& routines, int fd, int64_t size, bool isDocument,
                         DocumentFiles* files, std::string path)
    : io(routines),
      magic(kHandleMagic),
      fd(fd),
      position(0),
      size(size),
      isDocument(isDocument),
      files(files),
      path(std::move(path)) {}

void PosixHandle::CloseDocument(PosixHandle* handle) { Close(handle); }

// Accepts null. The unique_ptr frees the handle on return, so the pointer must not be used
// afterwards.
void PosixHandle::Close(PosixHandle* handle) {
    const std::unique_ptr<PosixHandle> owned(handle);
    if (handle == nullptr) {
        return;
    }
    if (handle->fd >= 0) {
        sys::Close(handle->fd);
    }
    handle->magic = 0;
}

// Null and IO_INVALID_HANDLE are sorted out before the cast, because reading magic needs a real
// object behind the pointer.
PosixHandle* PosixHandle::From(IOHandle* io) {
    if (io == nullptr || io == IO_INVALID_HANDLE) {
        return nullptr;
    }
    auto* h = reinterpret_cast<PosixHandle*>(io);
    return h->magic == kHandleMagic ? h : nullptr;
}

}  // namespace libde4
