#include "reading/document_files.h"

#include <cstring>

#include "reading/posix_handle.h"
#include "system/files.h"
#include "system/paths.h"
#include "text/text_util.h"

namespace libde4 {
namespace {

constexpr size_t kFilterNameMax = 19;
const char kAliasStem[] = "DOC";

std::string Directory(const std::string& path) { return paths::DirName(path); }

std::string BaseName(const std::string& path) { return std::string(paths::BaseName(path)); }

// A name in `directory`, written as the user would: without "./" for a
// document named without a directory.
std::string JoinPath(const std::string& directory, std::string_view name, bool bare) {
    return bare ? std::string(name) : paths::Join(directory, name);
}

// The base name without its extension, as the filter cuts names: at the
// last dot, when that dot is not the first character.
std::string_view Stem(std::string_view base) { return paths::Stem(base); }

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

bool IsRegularFile(const std::string& path) { return sys::IsRegularFile(path); }

}  // namespace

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
    PosixHandle::Close(h);
}

void DocumentFiles::HoldDataFile(bool hold) {
    hold_ = hold;
    if (hold || held_ == nullptr || held_->inUse) {
        return;
    }
    PosixHandle* h = held_;
    held_ = nullptr;
    h->kept = false;
    PosixHandle::Close(h);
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
    if (asked.empty() || asked == "." || asked == ".." || paths::NameStart(asked) != 0) {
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
    const bool bare = paths::FolderPrefix(documentPath_).empty();
    for (const std::string& name : ExactNames(target)) {
        const std::string exact = JoinPath(directory_, name, bare);
        if (IsRegularFile(exact)) {
            // As the disk spells it, where the file system ignores case.
            const std::string stored = sys::NameAsStored(exact);
            found = stored.empty() || stored == name ? exact : JoinPath(directory_, stored, bare);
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
        cache_.push_back(Resolved{.name = asked, .path = found});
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
        lastOpenError_ = "cannot open " + path + ": " + sys::ErrorText(error);
        lastOpenErrno_ = error;
    }
}

int DocumentFiles::systemError() const {
    return documentErrno_ != 0 ? documentErrno_ : lastOpenErrno_ != 0 ? lastOpenErrno_ : ioErrno_;
}

void DocumentFiles::NoteDataRead(int64_t position, uint32_t asked, uint32_t count) {
    dataBytesRead_ += count;
    lastDataRead_ = {.any = true, .position = position, .asked = asked, .count = count};
}

void DocumentFiles::NoteIoError(const std::string& path, const char* operation, int error) {
    if (ioErrno_ != 0) {
        return;
    }
    ioErrno_ = error;
    ioError_ = std::string(operation) + " error in " + path + ": " + sys::ErrorText(error);
}

}  // namespace libde4
