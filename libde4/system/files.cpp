/*
 * Implements one set of file calls twice, of which the preprocessor keeps the POSIX or the Windows
 * half; the few functions before the split serve both. The POSIX half mostly hands its arguments
 * to the system call and leaves errno as that set it. In the Windows half a path becomes UTF-16 in
 * WideName, and a system failure goes through SetErrno, which stores the system's code per thread
 * beside the errno it maps to. ErrorText compares its argument with that stored errno to choose a
 * message, so it belongs on the thread that failed, before another call fails there.
 */
#include "system/files.h"

#include "system/paths.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#endif

namespace libde4::sys {

// The colon keeps different pairs apart: volume 1 with index 23 gives "1:23" and volume 12 with
// index 3 gives "12:3", where plain joining would give "123" for both.
std::string FileId::Key() const { return std::to_string(volume) + ":" + std::to_string(index); }

// A failed Status also answers false, so false does not prove that something other than a folder
// is there.
bool IsDirectory(const std::string& path) {
    FileStatus st;
    return Status(path, &st) && st.type == FileType::kDirectory;
}

bool IsRegularFile(const std::string& path) {
    FileStatus st;
    return Status(path, &st) && st.type == FileType::kFile;
}

#ifndef _WIN32
// ---- POSIX ------------------------------------------------------------

namespace {

// Devices, pipes and sockets end up as kOther. A link does not show here, because the modes come
// from stat and fstat, which report the link's target.
FileType TypeOf(mode_t mode) {
    return S_ISREG(mode)   ? FileType::kFile
           : S_ISDIR(mode) ? FileType::kDirectory
                           : FileType::kOther;
}

void Fill(const struct stat& st, FileStatus* status) {
    status->type = TypeOf(st.st_mode);
    status->size = static_cast<int64_t>(st.st_size);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky:
    // 0100644 becomes 0644.
    status->mode = static_cast<unsigned>(st.st_mode & 07777);
}

// The process's umask, read without changing it (umask(2) would, for the
// whole process and every thread).
mode_t CurrentUmask() {
    // Where this file cannot be opened, the loop below ends at once and the fallback applies.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            // Parsing starts after the six characters of "Umask:", strtoul skips the blank space,
            // and the digits are octal: "0022" gives 022, which is 18 in decimal.
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    // The customary mask, which makes new files 0644.
    return 022;
}

}  // namespace

// O_CLOEXEC is given in the open itself; setting it afterwards would leave a moment in which
// another thread could start a child that inherits the descriptor.
int OpenRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int OpenWrite(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); }

int CreateNew(const std::string& path, unsigned mode) {
    // O_EXCL makes the test for an existing name and the creation one step, so two processes
    // cannot both succeed. The umask still narrows the mode.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
}

int Close(int fd) { return ::close(fd); }

void SetBinary(int /*fd*/) {}

// Offset 0 with length 0 means the whole file. The result is dropped because reading works the
// same without the hint.
void AdviseSequential(int fd) { (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

// Unlike the mode given to open, this one is not narrowed by the umask.
void SetMode(int fd, unsigned mode) { (void)fchmod(fd, static_cast<mode_t>(mode)); }

bool Status(const std::string& path, FileStatus* status) {
    struct stat st {};
    // On failure the caller's status is left as it was.
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    Fill(st, status);
    return true;
}

bool Status(int fd, FileStatus* status) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    Fill(st, status);
    return true;
}

bool Identity(const std::string& path, FileId* id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    id->volume = static_cast<uint64_t>(st.st_dev);
    id->index = static_cast<uint64_t>(st.st_ino);
    return true;
}

int ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return errno;
    }
    int error = 0;
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Clearing it before each call is what tells the two apart.
        errno = 0;
        const dirent* e = readdir(dir);
        if (e == nullptr) {
            error = errno;
            break;
        }
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        // Some file systems do not fill in the type and give DT_UNKNOWN, so a caller that needs
        // certainty has to ask Status for the entry.
        const FileType type = e->d_type == DT_REG       ? FileType::kFile
                              : e->d_type == DT_DIR     ? FileType::kDirectory
                              : e->d_type == DT_LNK     ? FileType::kLink
                              : e->d_type == DT_UNKNOWN ? FileType::kUnknown
                                                        : FileType::kOther;
        entries->push_back({name, type});
    }
    closedir(dir);
    return error;
}

std::string NameAsStored(const std::string& path) { return std::string(paths::BaseName(path)); }

std::string RealPath(const std::string& path) {
    std::string resolved;
    // With a null buffer realpath allocates the result by malloc, so it is freed here after the
    // copy. On failure the string stays empty and errno is realpath's.
    if (char* real = realpath(path.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
    }
    return resolved;
}

int MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0777); }

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()); }

int RenameReplacing(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}

// mkostemp overwrites the six X's inside the string's own buffer, so after success pattern holds
// the name of the file and its length is unchanged.
int CreateTemporary(std::string& pattern) { return mkostemp(pattern.data(), O_CLOEXEC); }

int CreateAnonymous(const std::string& folder, unsigned mode, bool readable) {
#ifdef O_TMPFILE
    // The file starts with 0600 and gets any other mode through fchmod, which the umask does not
    // narrow. O_EXCL is left out because with O_TMPFILE it would forbid LinkAnonymous to name the
    // file later.
    const int fd =
        ::open(folder.c_str(), O_TMPFILE | (readable ? O_RDWR : O_WRONLY) | O_CLOEXEC, 0600);
    if (fd >= 0 && mode != 0600) {
        (void)fchmod(fd, static_cast<mode_t>(mode));
    }
    return fd;
#else
    (void)folder;
    (void)mode;
    (void)readable;
    // The same errno that open gives for a file system without O_TMPFILE, so both cases look alike
    // to the caller.
    errno = EOPNOTSUPP;
    return -1;
#endif
}

std::string AnonymousPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The /proc name is itself a symbolic link to the open file, so AT_SYMLINK_FOLLOW is needed to
// link the file and not that link. An existing path is not replaced: linkat fails with EEXIST.
int LinkAnonymous(int fd, const std::string& path) {
    int rc =
        ::linkat(AT_FDCWD, AnonymousPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
    // The /proc way is tried first because AT_EMPTY_PATH commonly requires a privilege. ENOENT may
    // also mean that the target's folder is missing, and then this second call fails as well.
    if (rc != 0 && errno == ENOENT) {
        rc = ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);  // no /proc
    }
#endif
    return rc;
}

// A umask of 022 gives 0644, and 077 gives 0600.
unsigned NewFileMode() { return 0666 & ~static_cast<unsigned>(CurrentUmask()); }

std::string ErrorText(int error) { return std::strerror(error); }

std::string SystemErrorText(int code) { return std::strerror(code); }

#else
// ---- Windows ----------------------------------------------------------

namespace {

// The last system error a call here mapped to errno, for ErrorText.
thread_local DWORD lastSystemError = 0;
// The errno that lastSystemError was mapped to. Places that choose an errno themselves set this to
// 0, so that ErrorText does not attach the message of an older failure.
thread_local int lastMappedErrno = 0;

// Several system errors share one errno, and unlisted ones become EIO. The detail lost here
// survives in lastSystemError.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_NAME:
        case ERROR_NO_MORE_FILES: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_NETWORK_ACCESS_DENIED: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_INVALID_HANDLE: return EBADF;
        case ERROR_INVALID_PARAMETER: return EINVAL;
        default: return EIO;
    }
}

// Sets errno from `error` (GetLastError's by default) and keeps the
// system's error for its message.
void SetErrno(DWORD error = GetLastError()) {
    // The default argument is evaluated at the call, so SetErrno() must directly follow the failed
    // call. Where other system calls come between, the code is saved first and passed in.
    lastSystemError = error;
    lastMappedErrno = ErrnoOf(error);
    errno = lastMappedErrno;
}

// The result is empty both for empty text and for text that is not valid UTF-8; WideName tells the
// two apart.
std::wstring Wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    // The first call only counts the UTF-16 units. The explicit length keeps a terminator out of
    // the count, and the flag makes bad UTF-8 fail instead of being replaced, which could name
    // another file.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), n);
    return wide;
}

// The size is in UTF-16 units, not bytes. An unpaired surrogate becomes the replacement character,
// because no flag asks for failure.
std::string Narrow(const wchar_t* text, size_t size) {
    if (size == 0) {
        return {};
    }
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), narrow.data(), n, nullptr,
                        nullptr);
    return narrow;
}

// A UTF-16 name for the system, or false with errno (a name that is not
// UTF-8 names no file).
bool WideName(const std::string& path, std::wstring* wide) {
    *wide = Wide(path);
    if (wide->empty()) {
        errno = path.empty() ? ENOENT : EINVAL;
        lastMappedErrno = 0;
        return false;
    }
    // Past MAX_PATH (a folder's limit is 12 less) the plain form fails
    // unless the program declares itself long-path aware; the \\?\ form of
    // the full path does not. Device paths (\\.\) stay as they are.
    if (wide->size() >= MAX_PATH - 12 && wide->rfind(L"\\\\?\\", 0) != 0 &&
        wide->rfind(L"\\\\.\\", 0) != 0) {
        // With no buffer the call returns the size needed including the terminator, and with a
        // large enough one the length without it. A full path of 300 units gives n = 301 and got =
        // 300, hence the test got < n.
        const DWORD n = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
        std::wstring full(n, L'\0');
        const DWORD got = n == 0 ? 0 : GetFullPathNameW(wide->c_str(), n, full.data(), nullptr);
        if (got > 0 && got < n) {
            // The prefix switches off the system's handling of "." and ".." and forward slashes,
            // so it may only go before a full path. C:\x becomes \\?\C:\x, and \\server\share\x
            // becomes \\?\UNC\server\share\x. If no full path was obtained, the name is used as it
            // stands.
            full.resize(got);
            *wide =
                full.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
        }
    }
    return true;
}

// The descriptor keeps ownership of the handle, so callers must not close it.
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Opens with the sharing a POSIX program expects: others may read, write,
// rename and delete the file meanwhile (an output's temporary is removed
// while it is still open). The handle is not inherited.
int OpenHandle(const std::string& path, DWORD access, DWORD disposition, int crtFlags) {
    std::wstring wide;
    if (!WideName(path, &wide)) {
        return -1;
    }
    HANDLE h =
        CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Done before the attributes are asked for, as that call can change the system's last
        // error.
        SetErrno(error);
        // A folder opened as a file is refused as access denied.
        if (error == ERROR_ACCESS_DENIED) {
            const DWORD attributes = GetFileAttributesW(wide.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                errno = EISDIR;
                lastMappedErrno = 0;
            }
        }
        return -1;
    }
    // On success the descriptor owns the handle and Close releases both. On failure the handle is
    // still owned here and would leak without the CloseHandle below.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        lastMappedErrno = 0;
    }
    return fd;
}

// A handle of `path` for its attributes alone (a folder too).
HANDLE OpenForInformation(const std::wstring& wide) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Links are followed, since
    // FILE_FLAG_OPEN_REPARSE_POINT is not given.
    return CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

void Fill(const BY_HANDLE_FILE_INFORMATION& info, DWORD kind, FileStatus* status) {
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status->type = folder                   ? FileType::kDirectory
                   : kind == FILE_TYPE_DISK ? FileType::kFile
                                            : FileType::kOther;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    status->size = folder ? 0
                          : static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                                                 info.nFileSizeLow);
    // The read-only attribute is all that is consulted, so the mode is one of these two values.
    status->mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
}

bool StatusOfHandle(HANDLE h, FileStatus* status) {
    // The kind is asked first because GetFileInformationByHandle does not serve consoles and
    // pipes; these are reported as kOther with size 0.
    const DWORD kind = GetFileType(h);
    if (kind != FILE_TYPE_DISK) {
        // A console, a pipe, NUL.
        *status = FileStatus{};
        status->type = FileType::kOther;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        SetErrno();
        return false;
    }
    Fill(info, kind, status);
    return true;
}

bool IsDeviceName(const std::wstring& wide) {
    // NUL, CON and the like are devices in every folder.
    const DWORD kind = GetFileAttributesW(wide.c_str());
    if (kind != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    // An access of 0 asks for neither reading nor writing, which is enough for GetFileType.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool device = GetFileType(h) != FILE_TYPE_DISK;
    CloseHandle(h);
    return device;
}

}  // namespace

int OpenRead(const std::string& path) {
    return OpenHandle(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY);
}

int OpenWrite(const std::string& path) {
    return OpenHandle(path, GENERIC_WRITE, OPEN_EXISTING, _O_WRONLY);
}

int CreateNew(const std::string& path, unsigned /*mode*/) {
    // CREATE_NEW fails when the name exists, which is mapped to EEXIST; CreateTemporary relies on
    // that to try another name.
    return OpenHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, _O_RDWR);
}

int Close(int fd) { return _close(fd); }

int64_t ReadAt(int fd, void* out, size_t size, int64_t offset) {
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // The offset travels in two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    // ReadFile takes a 32-bit count, so one call reads at most 1 GiB. A larger request comes back
    // short, and the caller has to continue from offset plus the count returned.
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(h, out, want, &got, &at)) {
        const DWORD error = GetLastError();
        // With an explicit offset, reading at or past the end is reported as an error; it becomes
        // 0 here, as pread would answer.
        if (error == ERROR_HANDLE_EOF) {
            return 0;
        }
        SetErrno(error);
        return -1;
    }
    return static_cast<int64_t>(got);
}

void SetBinary(int fd) { (void)_setmode(fd, _O_BINARY); }

void AdviseSequential(int /*fd*/) {}

void SetMode(int /*fd*/, unsigned /*mode*/) {}

bool Status(const std::string& path, FileStatus* status) {
    std::wstring wide;
    if (!WideName(path, &wide)) {
        return false;
    }
    HANDLE h = OpenForInformation(wide);
    if (h == INVALID_HANDLE_VALUE) {
        // Kept before IsDeviceName, whose own calls would overwrite it.
        const DWORD error = GetLastError();
        if (IsDeviceName(wide)) {
            *status = FileStatus{};
            status->type = FileType::kOther;
            return true;
        }
        SetErrno(error);
        return false;
    }
    const bool ok = StatusOfHandle(h, status);
    CloseHandle(h);
    return ok;
}

bool Status(int fd, FileStatus* status) {
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return StatusOfHandle(h, status);
}

bool Identity(const std::string& path, FileId* id) {
    std::wstring wide;
    if (!WideName(path, &wide)) {
        return false;
    }
    HANDLE h = OpenForInformation(wide);
    if (h == INVALID_HANDLE_VALUE) {
        SetErrno();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    if (!ok) {
        SetErrno();
    }
    CloseHandle(h);
    // The identity is filled only on success, so a failure leaves the caller's value unchanged.
    if (ok) {
        id->volume = info.dwVolumeSerialNumber;
        id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    return ok;
}

int ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
    std::wstring wide;
    if (!WideName(folder, &wide)) {
        return errno;
    }
    // "C:" alone means the current folder of that drive, so it becomes "C:*"; a backslash would
    // turn it into the root. C:\data becomes C:\data\*. WideName does not succeed with an empty
    // name, so back() has a character to look at.
    if (wide.back() != L'\\' && wide.back() != L'/' && !(wide.size() == 2 && wide[1] == L':')) {
        wide += L'\\';
    }
    wide += L'*';
    WIN32_FIND_DATAW found{};
    // FindExInfoBasic leaves out the short 8.3 names, which are not used here.
    HANDLE search =
        FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return 0;  // a folder with nothing in it (a drive's root)
        }
        SetErrno(error);
        return errno;
    }
    int error = 0;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") {
            // In a do-while loop this jumps to the condition, so the search still moves on to the
            // next entry.
            continue;
        }
        const DWORD a = found.dwFileAttributes;
        // The reparse bit is tested first because a link to a folder also carries the directory
        // bit and would otherwise look like a plain folder.
        const FileType type = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileType::kLink
                              : (a & FILE_ATTRIBUTE_DIRECTORY) != 0   ? FileType::kDirectory
                                                                      : FileType::kFile;
        entries->push_back({Narrow(name.data(), name.size()), type});
    } while (FindNextFileW(search, &found));
    // FindNextFileW returns false at the end as well as on failure, and this code alone separates
    // them. Entries already added stay in the list.
    if (const DWORD last = GetLastError(); last != ERROR_NO_MORE_FILES) {
        SetErrno(last);
        error = errno;
    }
    FindClose(search);
    return error;
}

std::string NameAsStored(const std::string& path) {
    std::wstring wide;
    if (!WideName(path, &wide)) {
        return {};
    }
    WIN32_FIND_DATAW found{};
    // Searching for the name itself yields its folder entry, which carries the stored spelling.
    HANDLE search =
        FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        SetErrno();
        return {};
    }
    FindClose(search);
    return Narrow(found.cFileName, wcslen(found.cFileName));
}

std::string RealPath(const std::string& path) {
    std::wstring wide;
    if (!WideName(path, &wide)) {
        return {};
    }
    HANDLE h = OpenForInformation(wide);
    if (h == INVALID_HANDLE_VALUE) {
        SetErrno();
        return {};
    }
    std::wstring real(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, real.data(), static_cast<DWORD>(real.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // A buffer that is too small makes the call return the size needed with the terminator. A path
    // of 300 units returns 301, the buffer grows to 302, and the second call returns 300.
    if (n >= real.size()) {
        real.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, real.data(), static_cast<DWORD>(real.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    // Covers failure, and also a path that grew between the two calls.
    if (n == 0 || n >= real.size()) {
        SetErrno();
        CloseHandle(h);
        return {};
    }
    CloseHandle(h);
    real.resize(n);
    // \\?\C:\x is C:\x, \\?\UNC\server\share\x is \\server\share\x.
    if (real.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        // The UNC prefix, 8 characters long, must be tested first: the shorter prefix matches it
        // too and would leave UNC\server\share\x.
        real = L"\\\\" + real.substr(8);
    } else if (real.rfind(L"\\\\?\\", 0) == 0) {
        real = real.substr(4);
    }
    return Narrow(real.data(), real.size());
}

int MakeFolder(const std::string& path) {
    std::wstring wide;
    if (!WideName(path, &wide)) {
        return -1;
    }
    if (!CreateDirectoryW(wide.c_str(), nullptr)) {
        SetErrno();
        return -1;
    }
    return 0;
}

int RemoveFile(const std::string& path) {
    std::wstring wide;
    if (!WideName(path, &wide)) {
        return -1;
    }
    if (!DeleteFileW(wide.c_str())) {
        SetErrno();
        return -1;
    }
    return 0;
}

int RenameReplacing(const std::string& from, const std::string& to) {
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!WideName(from, &wideFrom) || !WideName(to, &wideTo)) {
        return -1;
    }
    // Without MOVEFILE_COPY_ALLOWED a file's move to another volume fails, mapped to EXDEV as
    // rename reports it, instead of becoming a copy that others could see half done.
    if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        SetErrno();
        return -1;
    }
    return 0;
}

int CreateTemporary(std::string& pattern) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    if (pattern.size() < 6 || pattern.compare(pattern.size() - 6, 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    // Clock, process, thread and address are mixed so that callers running at once start from
    // different names. Uniqueness itself rests on CreateNew, not on this seed.
    uint64_t seed =
        static_cast<uint64_t>(now.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
        (static_cast<uint64_t>(GetCurrentThreadId()) << 16) ^ reinterpret_cast<uintptr_t>(&pattern);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t i = pattern.size() - 6; i < pattern.size(); ++i) {
            // A linear congruential step whose overflow wraps harmlessly in unsigned arithmetic.
            // The letter is taken from the upper bits, as the low bits of such a generator repeat
            // after short periods.
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            // Letters of one case: names that differ only in case are one.
            pattern[i] = kLetters[(seed >> 33) % (sizeof kLetters - 1)];
        }
        const int fd = CreateNew(pattern, 0600);
        // Only a taken name is worth another attempt; a missing folder, for example, would fail
        // the same way each time.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    // Reached after 100 taken names, with errno still EEXIST.
    return -1;
}

int CreateAnonymous(const std::string& /*folder*/, unsigned /*mode*/, bool /*readable*/) {
    errno = EOPNOTSUPP;
    return -1;
}

int LinkAnonymous(int /*fd*/, const std::string& /*path*/) {
    errno = EOPNOTSUPP;
    return -1;
}

std::string AnonymousPath(int /*fd*/) { return {}; }

unsigned NewFileMode() { return 0666; }

// After a full disk, ERROR_DISK_FULL is stored with ENOSPC, and ErrorText(ENOSPC) gives the
// system's message. If another errno was mapped since, the two no longer match and strerror
// answers.
std::string ErrorText(int error) {
    // The common causes read as on every system; for the rest, the
    // system's own message of the error behind this errno.
    if (error != lastMappedErrno || lastSystemError == 0 || error == ENOENT || error == EACCES ||
        error == EEXIST || error == EISDIR || error == ENOTDIR) {
        return std::strerror(error);
    }
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast and the
    // LocalFree below. Inserts are ignored because there are no arguments to put in place of marks
    // such as %1.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, lastSystemError, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0 || text == nullptr) {
        return std::strerror(error);
    }
    size_t size = n;
    // Without the closing ".\r\n", as strerror's texts are.
    while (size > 0 && (text[size - 1] == L'\n' || text[size - 1] == L'\r' ||
                        text[size - 1] == L' ' || text[size - 1] == L'.')) {
        --size;
    }
    std::string message = Narrow(text, size);
    LocalFree(text);
    return message.empty() ? std::string(std::strerror(error)) : message;
}

std::string SystemErrorText(int code) {
    // Storing the code first makes ErrorText find a matching pair. As a side effect, errno and the
    // thread's stored error are replaced.
    SetErrno(static_cast<DWORD>(code));
    return ErrorText(errno);
}

#endif

}  // namespace libde4::sys
