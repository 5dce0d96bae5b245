#include "reading/posix_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "error.h"
#include "text/text_util.h"

namespace libde4 {
namespace {

constexpr uint32_t kHandleMagic = 0x44453448;  // "H4ED"
constexpr uint32_t kFailure = 1;
constexpr uint32_t kNotFound = 2;
// What getInfo 14 answers: names are 8-bit characters (anything but 4).
constexpr uint32_t kNarrowNames = 1;
constexpr size_t kFilterNameMax = 19;
const char kAliasStem[] = "DOC";

std::string Directory(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name in `directory`, written as the user would: without "./" for a
// document named without a directory.
std::string JoinPath(const std::string& directory, std::string_view name, bool bare) {
    if (bare) {
        return std::string(name);
    }
    std::string path = directory;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// The base name without its extension, as the filter cuts names: at the
// last dot, when that dot is not the first character.
std::string_view Stem(std::string_view base) {
    const size_t dot = base.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? base : base.substr(0, dot);
}

// The names tried exactly before any listing: the name asked for, and for
// a data file name the other spelling of its extension the filter asks
// for (it tries NAME.dbm, then NAME.DBM), which would win as an exact
// match at the filter's next request anyway.
std::vector<std::string> ExactNames(const std::string& name) {
    std::vector<std::string> names{name};
    const std::string_view stem = Stem(name);
    if (stem.size() == name.size() ||
        !EqualsIgnoreAsciiCase(std::string_view(name).substr(stem.size()), ".dbm")) {
        return names;
    }
    for (const char* extension : {".DBM", ".dbm"}) {
        std::string other = std::string(stem) + extension;
        if (other != name) {
            names.push_back(std::move(other));
        }
    }
    return names;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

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
            ::close(h->fd);
            h->fd = -1;
        }
        return 0;
    }
    // A kept companion stays open for the filter's next window load.
    if (h->kept && h->files != nullptr && h->files->Release(h)) {
        return 0;
    }
    if (h->fd >= 0) {
        ::close(h->fd);
    }
    h->magic = 0;
    delete h;
    return 0;
}

uint32_t HandleRead(IOHandle* io, void* buffer, uint32_t size, uint32_t* count) {
    PosixHandle* h = Self(io);
    if (count != nullptr) {
        *count = 0;
    }
    if (h == nullptr || h->fd < 0 || count == nullptr || (buffer == nullptr && size > 0)) {
        return kFailure;
    }
    const int64_t start = h->position;
    auto* out = static_cast<char*>(buffer);
    uint32_t done = 0;
    if (h->blocks && h->blocks->Read(h->fd, start, out, size, &done)) {
        h->position += done;
        *count = done;
        if (h->files != nullptr) {
            h->files->NoteDataRead(start, size, done);
        }
        return 0;
    }
    done = 0;
    while (done < size) {
        const ssize_t n = pread(h->fd, out + done, size - done, h->position);
        if (n < 0) {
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

uint32_t HandleUnused(IOHandle*) { return kFailure; }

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
            std::memcpy(answer, &kNarrowNames, sizeof kNarrowNames);
            return 0;
        case IO_INFO_HAS_64BIT:
            return 0;
        default:
            return kFailure;
    }
}

uint32_t HandleOpen(IOHandle** out, uint32_t kind, const void* target, uint32_t flags);

const IOHandle kRoutines = {
    HandleClose, HandleRead,    HandleUnused, HandleSeek,  HandleTell,
    HandleGetInfo, HandleOpen, HandleSeek64, HandleTell64,
};

// A handle over `path`, or null with errno set.
PosixHandle* OpenFile(const std::string& path, DocumentFiles* files, bool isDocument) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    auto* h = new (std::nothrow) PosixHandle{kRoutines, kHandleMagic, fd, 0,
                                             static_cast<int64_t>(st.st_size), isDocument,
                                             files, path, false, false, nullptr};
    if (h == nullptr) {
        ::close(fd);
        errno = ENOMEM;
    }
    return h;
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
            if (name[0] != '/') {
                return kNotFound;
            }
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
        if (PosixHandle* held = files.ReuseHeld(name)) {
            files.NoteDataOpened(held->path, held->size);
            *out = &held->io;
            return 0;
        }
        const std::string path = files.Resolve(name);
        PosixHandle* h = path.empty() ? nullptr : OpenFile(path, &files, false);
        if (h == nullptr) {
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

// ---- DocumentFiles ------------------------------------------------------

DocumentFiles::DocumentFiles(std::string documentPath, FolderListings* listings)
    : documentPath_(std::move(documentPath)),
      directory_(Directory(documentPath_)),
      baseName_(BaseName(documentPath_)),
      listings_(listings) {
    if (listings_ == nullptr) {
        ownListings_ = std::make_unique<FolderListings>();
        listings_ = ownListings_.get();
    }
    aliased_ = !FilterCanUseName(baseName_);
    filterName_ = aliased_ ? std::string(kAliasStem) + ".DBD" : baseName_;
}

DocumentFiles::~DocumentFiles() {
    PosixHandle* h = held_;
    if (h == nullptr) {
        return;
    }
    held_ = nullptr;
    h->kept = false;
    if (h->inUse) {
        // Still open in a filter: its close ends it as any other handle.
        h->files = nullptr;
        return;
    }
    HandleClose(&h->io);
}

void DocumentFiles::HoldDataFile(bool hold) {
    hold_ = hold;
    if (hold || held_ == nullptr || held_->inUse) {
        return;
    }
    PosixHandle* h = held_;
    held_ = nullptr;
    h->kept = false;
    HandleClose(&h->io);
}

PosixHandle* DocumentFiles::ReuseHeld(std::string_view name) {
    if (!hold_ || held_ == nullptr || held_->inUse || heldName_ != name) {
        return nullptr;
    }
    held_->inUse = true;
    held_->position = 0;
    return held_;
}

void DocumentFiles::Keep(PosixHandle* handle, std::string_view name) {
    if (!hold_ || held_ != nullptr) {
        return;
    }
    handle->kept = true;
    handle->inUse = true;
    handle->blocks = std::make_unique<DataFileBlocks>();
    held_ = handle;
    heldName_.assign(name);
}

bool DocumentFiles::Release(PosixHandle* handle) {
    if (handle != held_) {
        return false;
    }
    if (!hold_) {
        held_ = nullptr;
        handle->kept = false;
        return false;
    }
    handle->inUse = false;
    return true;
}

bool DocumentFiles::FilterCanUseName(std::string_view base) {
    if (base.size() > kFilterNameMax) {
        return false;
    }
    const size_t dot = base.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 4 > kFilterNameMax) {
        return false;
    }
    return base.find_first_of(":\\") == std::string_view::npos &&
           base.find('\0') == std::string_view::npos;
}

std::string DocumentFiles::Resolve(std::string_view name) {
    std::string asked(name);
    bool seen = false;
    for (const std::string& n : namesAsked_) {
        seen = seen || n == asked;
    }
    if (!seen) {
        namesAsked_.push_back(asked);
    }
    for (const Resolved& r : cache_) {
        if (r.name == asked) {
            return r.path;
        }
    }
    if (asked.empty() || asked == "." || asked == ".." || asked.find('/') != std::string::npos) {
        return {};
    }
    // Under an alias the filter knows the document as DOC.DBD and asks for
    // DOC.dbm; what it means is the real document's companion.
    std::string target = asked;
    const std::string_view askedStem = Stem(asked);
    if (aliased_ && EqualsIgnoreAsciiCase(askedStem, kAliasStem)) {
        target = std::string(Stem(baseName_)) + asked.substr(askedStem.size());
    }
    std::string found;
    const bool bare = documentPath_.find('/') == std::string::npos;
    for (const std::string& name : ExactNames(target)) {
        const std::string exact = JoinPath(directory_, name, bare);
        if (IsRegularFile(exact)) {
            found = exact;
            break;
        }
    }
    if (found.empty()) {
        // DOS names: SALES.DBD has sales.dbm, Sales.Dbm, ... as companion.
        std::vector<std::string> matches;
        for (const std::string& name : listings_->MatchesIgnoringCase(directory_, target)) {
            const std::string candidate = JoinPath(directory_, name, bare);
            if (IsRegularFile(candidate)) {
                matches.push_back(candidate);
            }
        }
        if (matches.size() == 1) {
            found = matches.front();
        } else if (matches.size() > 1) {
            std::string list;
            for (const std::string& m : matches) {
                list += (list.empty() ? "" : ", ") + BaseName(m);
            }
            ambiguous_.push_back(target + " (" + list + ")");
        }
    }
    if (!found.empty()) {
        cache_.push_back({asked, found});
    }
    return found;
}

void DocumentFiles::NoteDataOpened(const std::string& path, int64_t size) {
    ++dataOpens_;
    if (dataPath_ != path) {
        dataPath_ = path;
    }
    dataSize_ = size;
}

void DocumentFiles::NoteDataOpenFailed(const std::string& path, int error) {
    ++dataOpenFailures_;
    if (!path.empty()) {
        lastOpenError_ = "cannot open " + path + ": " + std::strerror(error);
        lastOpenErrno_ = error;
    }
}

int DocumentFiles::systemError() const {
    return documentErrno_ != 0 ? documentErrno_ : lastOpenErrno_ != 0 ? lastOpenErrno_ : ioErrno_;
}

void DocumentFiles::NoteDataRead(int64_t position, uint32_t asked, uint32_t count) {
    dataBytesRead_ += count;
    lastDataRead_ = {true, position, asked, count};
}

void DocumentFiles::NoteIoError(const std::string& path, const char* operation, int error) {
    if (ioErrno_ != 0) {
        return;
    }
    ioErrno_ = error;
    ioError_ = std::string(operation) + " error in " + path + ": " + std::strerror(error);
}

// ---- PosixHandle --------------------------------------------------------

PosixHandle* PosixHandle::OpenDocument(DocumentFiles& files) {
    PosixHandle* h = OpenFile(files.documentPath(), &files, true);
    if (h == nullptr) {
        const int error = errno;
        files.NoteDocumentOpenFailed(error);
        throw DocumentError(std::string("cannot open: ") + std::strerror(error));
    }
    return h;
}

void PosixHandle::CloseDocument(PosixHandle* handle) {
    if (handle == nullptr) {
        return;
    }
    if (handle->fd >= 0) {
        ::close(handle->fd);
    }
    handle->magic = 0;
    delete handle;
}

PosixHandle* PosixHandle::From(IOHandle* io) {
    if (io == nullptr || io == IO_INVALID_HANDLE) {
        return nullptr;
    }
    auto* h = reinterpret_cast<PosixHandle*>(io);
    return h->magic == kHandleMagic ? h : nullptr;
}

}  // namespace libde4
