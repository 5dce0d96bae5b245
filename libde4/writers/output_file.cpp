#include "writers/output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "error.h"
#include "system/files.h"
#include "system/paths.h"

namespace libde4 {
namespace {

std::string Why(const char* what, int error) {
    return std::string(what) + ": " + sys::ErrorText(error);
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    if (path_.empty() || path_ == "-") {
        stdout_ = true;
        fd_ = STDOUT_FILENO;
        name_ = "stdout";
        // The bytes as written, also where stdout translates line ends.
        sys::SetBinary(fd_);
        return;
    }
    name_ = path_;
    sys::FileStatus target;
    const bool exists = sys::Status(path_, &target);
    if (exists && target.type == sys::FileType::kDirectory) {
        throw OutputError(Why("cannot write", EISDIR));
    }
    // A device, a pipe or a socket (/dev/null, a FIFO; NUL) is written as
    // it is: renaming a file over it would replace it.
    if (exists && target.type != sys::FileType::kFile) {
        fd_ = sys::OpenWrite(path_);
        if (fd_ < 0) {
            throw OutputError(Why("cannot open the output file", errno));
        }
        direct_ = true;
        return;
    }
    // Through a symbolic link, the file it names is replaced, not the link.
    if (std::string real = exists ? sys::RealPath(path_) : std::string(); !real.empty()) {
        path_ = std::move(real);
    }
    const std::string prefix(paths::FolderPrefix(path_));
    const std::string dir = prefix.empty() ? "." : prefix;
    pattern_ = prefix + "." + std::string(paths::BaseName(path_)) + ".de4-XXXXXX";
    const unsigned mode = exists ? target.mode : sys::NewFileMode();
    // Where the file system has them, a file without a name: a run that
    // is killed, even by SIGKILL, leaves nothing behind. It gets its name
    // when complete (Commit).
    fd_ = sys::CreateAnonymous(dir, mode);
    if (fd_ >= 0) {
        anonymous_ = sys::AnonymousPath(fd_);
        return;
    }
    temp_ = pattern_;
    removal_.BeginCreate();
    fd_ = sys::CreateTemporary(temp_);
    if (fd_ < 0) {
        const int e = errno;
        temp_.clear();
        throw OutputError(Why("cannot create the output file", e));
    }
    removal_.Arm(temp_);
    sys::SetMode(fd_, mode);
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Commit() {
    if (stdout_) {
        return;
    }
    if (direct_) {
        const int rc = sys::Close(fd_);
        fd_ = -1;
        if (rc != 0) {
            throw OutputError(Why("cannot write", errno));
        }
        return;
    }
    if (!anonymous_.empty()) {
        LinkAnonymous();
    }
    if (fd_ >= 0) {
        const int rc = sys::Close(fd_);
        fd_ = -1;
        if (rc != 0) {
            const int e = errno;
            Discard();
            throw OutputError(Why("cannot write", e));
        }
    }
    // Over a file of that name, if there is one.
    if (sys::RenameReplacing(temp_, path_) != 0) {
        const int e = errno;
        Discard();
        throw OutputError(Why("cannot put the output file in place", e));
    }
    removal_.Release();
    temp_.clear();
}

// Gives the file without a name the temporary name beside the target,
// which Commit renames into place (a link cannot replace a file).
void OutputFile::LinkAnonymous() {
    static const char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u ^
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    for (int attempt = 0;; ++attempt) {
        temp_ = pattern_;
        for (size_t i = temp_.size() - 6; i < temp_.size(); ++i) {
            seed = seed * 1103515245u + 12345u + static_cast<unsigned>(attempt);
            temp_[i] = kLetters[(seed >> 16) % (sizeof kLetters - 1)];
        }
        // The handler knows the name before it exists.
        removal_.Arm(temp_);
        if (sys::LinkAnonymous(fd_, temp_) == 0) {
            anonymous_.clear();
            return;
        }
        const int e = errno;
        removal_.Release();
        if (e != EEXIST || attempt >= 100) {
            temp_.clear();
            anonymous_.clear();
            Discard();
            throw OutputError(Why("cannot put the output file in place", e));
        }
    }
}

void OutputFile::Discard() {
    if (stdout_) {
        return;
    }
    if (direct_) {
        if (fd_ >= 0) {
            sys::Close(fd_);
            fd_ = -1;
        }
        return;
    }
    if (fd_ >= 0) {
        sys::Close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        sys::RemoveFile(temp_);
        removal_.Release();
        temp_.clear();
    }
}

}  // namespace libde4
