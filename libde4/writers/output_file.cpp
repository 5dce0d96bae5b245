#include "writers/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "error.h"

namespace libde4 {
namespace {

// The process's umask, read without changing it (umask(2) would, for the
// whole process and every thread).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    return 022;
}

std::string Why(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    if (path_.empty() || path_ == "-") {
        stdout_ = true;
        fd_ = STDOUT_FILENO;
        name_ = "stdout";
        return;
    }
    name_ = path_;
    struct stat target {};
    const bool exists = stat(path_.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) {
        throw OutputError(Why("cannot write", EISDIR));
    }
    // A device, a pipe or a socket (/dev/null, a FIFO) is written as it
    // is: renaming a file over it would replace it.
    if (exists && !S_ISREG(target.st_mode)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            throw OutputError(Why("cannot open the output file", errno));
        }
        direct_ = true;
        return;
    }
    // Through a symbolic link, the file it names is replaced, not the link.
    if (char* real = exists ? realpath(path_.c_str(), nullptr) : nullptr) {
        path_ = real;
        std::free(real);
    }
    const size_t slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    pattern_ = (slash == std::string::npos ? std::string() : dir) + "." + base + ".de4-XXXXXX";
    const mode_t mode = exists ? (target.st_mode & 07777) : (0666 & ~CurrentUmask());
    // Where the file system has them, a file without a name: a run that
    // is killed, even by SIGKILL, leaves nothing behind. It gets its name
    // when complete (Commit).
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        fchmod(fd_, mode);
        anonymous_ = "/proc/self/fd/" + std::to_string(fd_);
        return;
    }
    temp_ = pattern_;
    removal_.BeginCreate();
    fd_ = mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        const int e = errno;
        temp_.clear();
        throw OutputError(Why("cannot create the output file", e));
    }
    removal_.Arm(temp_);
    fchmod(fd_, mode);
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Commit() {
    if (stdout_) {
        return;
    }
    if (direct_) {
        const int rc = ::close(fd_);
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
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) {
            const int e = errno;
            Discard();
            throw OutputError(Why("cannot write", e));
        }
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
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
        int rc = ::linkat(AT_FDCWD, anonymous_.c_str(), AT_FDCWD, temp_.c_str(),
                          AT_SYMLINK_FOLLOW);
        if (rc != 0 && errno == ENOENT) {
            rc = ::linkat(fd_, "", AT_FDCWD, temp_.c_str(), AT_EMPTY_PATH);  // no /proc
        }
        if (rc == 0) {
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
            ::close(fd_);
            fd_ = -1;
        }
        return;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        removal_.Release();
        temp_.clear();
    }
}

}  // namespace libde4
