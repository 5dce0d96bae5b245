// The file system, as the library uses it: one set of calls with a POSIX
// and a Windows implementation (files.cpp), and nothing else of the
// library includes a system header for files.
//
// Names are UTF-8 throughout; on Windows they become UTF-16 only at the
// system's calls, so that any name opens and every message is UTF-8,
// whatever the process's code page. Files are descriptors (int) on both:
// opened binary and not inherited by child processes. Calls that fail
// return -1 (or false) with errno set; on Windows errno is mapped from the
// system's error for the common causes (not found, access denied, is a
// directory, exists) and ErrorText gives the system's own message for the
// others.
//
// The read on the hot path (ReadAt) is pread itself on POSIX, inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace libde4::sys {

// ---- descriptors ------------------------------------------------------

// For reading. -1 with errno.
int OpenRead(const std::string& path);
// For writing an existing file (a device or a pipe), without truncating it.
int OpenWrite(const std::string& path);
// A new file, not there before (EEXIST when it is), with `mode` on POSIX.
int CreateNew(const std::string& path, unsigned mode);
int Close(int fd);

// Reads up to `size` bytes at `offset`, leaving the descriptor's own
// position alone: the count, 0 at the end, -1 with errno (EINTR: again).
#ifndef _WIN32
inline int64_t ReadAt(int fd, void* out, size_t size, int64_t offset) {
    return ::pread(fd, out, size, static_cast<off_t>(offset));
}
#else
int64_t ReadAt(int fd, void* out, size_t size, int64_t offset);
#endif

// Bytes written to `fd` go out as they are: no CR before LF (Windows'
// stdout is in text mode until told otherwise; nothing on POSIX).
void SetBinary(int fd);

// The descriptor is read front to back (a hint; nothing on Windows).
void AdviseSequential(int fd);

// Gives the file the permission bits `mode` (nothing on Windows).
void SetMode(int fd, unsigned mode);

// ---- what is there ----------------------------------------------------

enum class FileType : uint8_t { kUnknown, kFile, kDirectory, kLink, kOther };

// A file's identity: the same file under two names (or two folders'
// names, a link) is one. POSIX: device and inode; Windows: the volume's
// serial number and the file index.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
    friend auto operator<=>(const FileId&, const FileId&) = default;
    std::string Key() const;  // "volume:index"
};

struct FileStatus {
    FileType type = FileType::kUnknown;  // never kLink: links are followed
    int64_t size = 0;                    // 64-bit on every system
    unsigned mode = 0;                   // the permission bits (POSIX)
};

// The file `path` names, links followed. false with errno.
bool Status(const std::string& path, FileStatus* status);
bool Status(int fd, FileStatus* status);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// The identity of the file or folder `path` names; false with errno.
bool Identity(const std::string& path, FileId* id);

// A folder's entries but "." and "..", in the system's order; the type is
// what the listing tells without a look at the entry (kUnknown or kLink
// when it cannot). 0, or the errno of the failure (the entries read until
// then are kept).
struct FolderEntry {
    std::string name;
    FileType type;
};
int ListFolder(const std::string& folder, std::vector<FolderEntry>* entries);

// The name (the last part) of the file `path` names as its folder spells
// it: on Windows, whose file systems ignore case, "CUSTOMER.dbm" may open
// CUSTOMER.DBM, and this answers "CUSTOMER.DBM". On POSIX the name as
// given (a name found is the name as stored). Empty when not there.
std::string NameAsStored(const std::string& path);

// The path with links and "." and ".." resolved, absolute; empty with
// errno when the file is not there.
std::string RealPath(const std::string& path);

// ---- changes ----------------------------------------------------------

// A new folder (the umask's bits on POSIX). 0, or -1 with errno.
int MakeFolder(const std::string& path);
int RemoveFile(const std::string& path);
// Moves `from` to `to`, replacing a file there. (Not "ReplaceFile":
// windows.h makes that name a macro.)
int RenameReplacing(const std::string& from, const std::string& to);

// A new file of a name made from `pattern` (ending in "XXXXXX", which is
// replaced in place). The descriptor, or -1 with errno.
int CreateTemporary(std::string& pattern);

// A file without a name in `folder`, for writing, where the system can
// make one (Linux's O_TMPFILE): it cannot be left behind. -1 elsewhere.
// LinkAnonymous gives it the name `path` (EEXIST when that is taken).
// `readable`: for reading back too.
int CreateAnonymous(const std::string& folder, unsigned mode, bool readable = false);
int LinkAnonymous(int fd, const std::string& path);
// A name that opens the file without a name (for a library that opens by
// name), empty where there is none.
std::string AnonymousPath(int fd);

// The permission bits the process gives new files (0666 less the umask).
unsigned NewFileMode();

// ---- errors -----------------------------------------------------------

// The message of `error` (an errno) in UTF-8: on Windows, for an error a
// call above mapped from the system's, the system's own message.
std::string ErrorText(int error);
// The message of an error code as the system's own calls report it to a
// library that calls them (SQLite's): an errno on POSIX, GetLastError's
// code on Windows.
std::string SystemErrorText(int code);

}  // namespace libde4::sys
