#include "writers/xlsx_quiet.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <string>

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__))
#include <dlfcn.h>
#include <fcntl.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#define DE4_QUIET_XLSX 1
#elif defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#define DE4_QUIET_XLSX_RENAMED 1
#endif

namespace libde4 {
namespace {

thread_local int tFailure = 0;

}  // namespace

int XlsxWriteFailure() { return tFailure; }
void ClearXlsxWriteFailure() { tFailure = 0; }

#if DE4_QUIET_XLSX

extern "C" int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list ap);

namespace {

void NoteFailure() {
    if (tFailure == 0) {
        tFailure = errno != 0 ? errno : EIO;
    }
}

// What the library writes, through the functions it imports.
int QuietFprintfChk(FILE* stream, int flag, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = __vfprintf_chk(stream, flag, format, ap);
    va_end(ap);
    if (n < 0) {
        NoteFailure();
    }
    return n;
}

size_t QuietFwrite(const void* data, size_t size, size_t count, FILE* stream) {
    const size_t n = std::fwrite(data, size, count, stream);
    if (size != 0 && n < count) {
        NoteFailure();
    }
    return n;
}

int QuietFputs(const char* text, FILE* stream) {
    const int r = std::fputs(text, stream);
    if (r == EOF) {
        NoteFailure();
    }
    return r;
}

int QuietFputc(int c, FILE* stream) {
    const int r = std::fputc(c, stream);
    if (r == EOF) {
        NoteFailure();
    }
    return r;
}

int QuietFflush(FILE* stream) {
    const int r = std::fflush(stream);
    if (r == EOF) {
        NoteFailure();
    }
    return r;
}

int QuietFclose(FILE* stream) {
    const int r = std::fclose(stream);
    if (r == EOF) {
        NoteFailure();
    }
    return r;
}

// The library makes its temporary files under a name and removes the name
// at once; killed in between, it would leave the file behind. Where the
// file system has files without a name, it gets one of those instead (its
// removal of the name then finds none, which it does not mind).
int QuietOpen(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
#ifdef O_TMPFILE
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && (flags & O_ACCMODE) == O_RDWR) {
        const char* slash = std::strrchr(path, '/');
        const std::string dir = slash == nullptr ? "." : std::string(path, slash == path ? 1 : slash - path);
        const int saved = errno;
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | (flags & O_CLOEXEC), mode);
        if (fd >= 0) {
            return fd;
        }
        errno = saved;
    }
#endif
    return ::open(path, flags, mode);
}

// The stream the library's stderr becomes: it takes everything and keeps
// nothing (the failure it reports becomes the caller's message).
ssize_t DropWrite(void*, const char*, size_t size) { return static_cast<ssize_t>(size); }

FILE* DroppingStream() {
    cookie_io_functions_t io{};
    io.write = DropWrite;
    FILE* f = fopencookie(nullptr, "w", io);
    if (f != nullptr) {
        std::setvbuf(f, nullptr, _IONBF, 0);
    }
    return f;
}

FILE* gDropped = nullptr;  // what the library's stderr points at

struct Replacement {
    const char* name;
    void* replacement;
};

struct Object {
    uintptr_t inside;  // an address in the object sought
    uintptr_t base = 0;
    const ElfW(Phdr)* phdr = nullptr;
    int phnum = 0;
};

int FindObject(dl_phdr_info* info, size_t, void* data) {
    auto* o = static_cast<Object*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        const uintptr_t start = info->dlpi_addr + p.p_vaddr;
        if (p.p_type == PT_LOAD && o->inside >= start && o->inside < start + p.p_memsz) {
            o->base = info->dlpi_addr;
            o->phdr = info->dlpi_phdr;
            o->phnum = info->dlpi_phnum;
            return 1;
        }
    }
    return 0;
}

// Points the entries of the shared object holding `inside` that refer to
// the symbols named at the replacements, where they hold what the process
// resolves the name to. Answers how many entries were changed.
int Replace(const void* inside, const Replacement* replacements, size_t count) {
    Object o{reinterpret_cast<uintptr_t>(inside)};
    Object self{reinterpret_cast<uintptr_t>(&FindObject)};
    if (dl_iterate_phdr(FindObject, &o) == 0 || dl_iterate_phdr(FindObject, &self) == 0 ||
        o.base == self.base || o.base == 0) {
        return 0;  // not a shared object of its own
    }
    const ElfW(Dyn)* dynamic = nullptr;
    uintptr_t low = UINTPTR_MAX, high = 0;  // the object's mapped range
    uintptr_t relroStart = 0;
    uintptr_t relroEnd = 0;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < o.phnum; ++i) {
        const ElfW(Phdr)& p = o.phdr[i];
        if (p.p_type == PT_LOAD) {
            low = std::min<uintptr_t>(low, o.base + p.p_vaddr);
            high = std::max<uintptr_t>(high, o.base + p.p_vaddr + p.p_memsz);
        } else if (p.p_type == PT_DYNAMIC) {
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(o.base + p.p_vaddr);
        } else if (p.p_type == PT_GNU_RELRO) {
            // Made read-only after relocation, whole pages only.
            relroStart = (o.base + p.p_vaddr) & ~(page - 1);
            relroEnd = (o.base + p.p_vaddr + p.p_memsz) & ~(page - 1);
        }
    }
    if (dynamic == nullptr) {
        return 0;
    }
    // The loader may have relocated the addresses in the dynamic section.
    const auto at = [&](uintptr_t p) { return p < o.base ? p + o.base : p; };
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    uintptr_t rela = 0, relaSize = 0, plt = 0, pltSize = 0, pltKind = DT_RELA;
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
            case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(at(d->d_un.d_ptr)); break;
            case DT_STRTAB: names = reinterpret_cast<const char*>(at(d->d_un.d_ptr)); break;
            case DT_RELA: rela = at(d->d_un.d_ptr); break;
            case DT_RELASZ: relaSize = d->d_un.d_val; break;
            case DT_JMPREL: plt = at(d->d_un.d_ptr); break;
            case DT_PLTRELSZ: pltSize = d->d_un.d_val; break;
            case DT_PLTREL: pltKind = d->d_un.d_val; break;
            default: break;
        }
    }
    if (symbols == nullptr || names == nullptr || pltKind != DT_RELA) {
        return 0;
    }
    int changed = 0;
    const auto visit = [&](uintptr_t table, uintptr_t size) {
        const auto* r = reinterpret_cast<const ElfW(Rela)*>(table);
        for (size_t i = 0; table != 0 && i < size / sizeof(ElfW(Rela)); ++i) {
            const char* name = names + symbols[ELF64_R_SYM(r[i].r_info)].st_name;
            for (size_t k = 0; k < count; ++k) {
                const Replacement& rep = replacements[k];
                if (std::strcmp(name, rep.name) != 0) {
                    continue;
                }
                auto** slot = reinterpret_cast<void**>(o.base + r[i].r_offset);
                void* const original = dlsym(RTLD_DEFAULT, rep.name);
                const auto where = reinterpret_cast<uintptr_t>(slot);
                // Resolved to what the process resolves the name to, or not
                // yet (bound lazily: it leads to the object's own stub).
                const auto held = reinterpret_cast<uintptr_t>(*slot);
                if (original == nullptr ||
                    (*slot != original && (held < low || held >= high))) {
                    break;
                }
                const bool readOnly = where >= relroStart && where < relroEnd;
                void* const first = reinterpret_cast<void*>(where & ~(page - 1));
                if (readOnly && mprotect(first, page, PROT_READ | PROT_WRITE) != 0) {
                    break;
                }
                __atomic_store_n(slot, rep.replacement, __ATOMIC_SEQ_CST);
                if (readOnly) {
                    mprotect(first, page, PROT_READ);
                }
                ++changed;
                break;
            }
        }
    };
    visit(rela, relaSize);
    visit(plt, pltSize);
    return changed;
}

bool Install() {
    // The library's own object, found from one of its functions.
    void* const library = dlsym(RTLD_DEFAULT, "workbook_new_opt");
    if (library == nullptr) {
        return false;
    }
    gDropped = DroppingStream();
    if (gDropped == nullptr) {
        return false;
    }
    const Replacement writes[] = {
        {"__fprintf_chk", reinterpret_cast<void*>(&QuietFprintfChk)},
        {"fwrite", reinterpret_cast<void*>(&QuietFwrite)},
        {"fputs", reinterpret_cast<void*>(&QuietFputs)},
        {"fputc", reinterpret_cast<void*>(&QuietFputc)},
        {"fflush", reinterpret_cast<void*>(&QuietFflush)},
        {"fclose", reinterpret_cast<void*>(&QuietFclose)},
    };
    const Replacement files[] = {{"open", reinterpret_cast<void*>(&QuietOpen)}};
    Replace(library, files, 1);
    const Replacement messages[] = {{"stderr", &gDropped}};
    Replace(library, writes, sizeof writes / sizeof writes[0]);
    // The zip it writes goes through minizip's own writes.
    if (void* zip = dlsym(RTLD_DEFAULT, "zipWriteInFileInZip")) {
        Replace(zip, writes, sizeof writes / sizeof writes[0]);
    }
    return Replace(library, messages, 1) == 1;
}

}  // namespace

bool QuietXlsxLibrary() {
    static std::once_flag once;
    static bool quiet = false;
    std::call_once(once, [] { quiet = Install(); });
    return quiet;
}

#elif DE4_QUIET_XLSX_RENAMED

bool QuietXlsxLibrary() { return true; }

#else

bool QuietXlsxLibrary() { return false; }

#endif

}  // namespace libde4

#if DE4_QUIET_XLSX_RENAMED

// The library is linked in statically here, and its archive's calls of
// these names are renamed to these (writers/windows_xlsx.cmake): the same
// notes of failed writes, its messages on stderr dropped, and its file
// names, UTF-8 as all of ours, opened through the wide-character call.
namespace {

void NoteXlsxFailure() {
    if (libde4::tFailure == 0) {
        libde4::tFailure = errno != 0 ? errno : EIO;
    }
}

std::wstring Wide(const char* utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (n <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

}  // namespace

extern "C" {

int de4_xlsx_vfprintf(FILE* stream, const char* format, va_list ap) {
    if (stream == stderr) {
        return 0;
    }
    const int n = std::vfprintf(stream, format, ap);
    if (n < 0) {
        NoteXlsxFailure();
    }
    return n;
}

size_t de4_xlsx_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    const size_t n = std::fwrite(data, size, count, stream);
    if (size != 0 && n < count) {
        NoteXlsxFailure();
    }
    return n;
}

int de4_xlsx_fflush(FILE* stream) {
    const int r = std::fflush(stream);
    if (r == EOF) {
        NoteXlsxFailure();
    }
    return r;
}

int de4_xlsx_fclose(FILE* stream) {
    const int r = std::fclose(stream);
    if (r == EOF) {
        NoteXlsxFailure();
    }
    return r;
}

// Opened with every sharing allowed, delete included: the workbook's file
// is the output's temporary, which the output holds open (with the right
// to rename it into place) while the library writes it by name.
FILE* de4_xlsx_fopen(const char* path, const char* mode) {
    const std::wstring wide = Wide(path);
    if (wide.empty() || mode == nullptr || std::strchr("rwa", mode[0]) == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const bool update = std::strchr(mode, '+') != nullptr;
    DWORD access = 0;
    DWORD disposition = OPEN_EXISTING;
    int flags = std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT;
    switch (mode[0]) {
        case 'r':
            access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
            flags |= update ? _O_RDWR : _O_RDONLY;
            break;
        case 'w':
            access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
            disposition = CREATE_ALWAYS;
            flags |= update ? _O_RDWR : _O_WRONLY;
            break;
        default:
            access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
            disposition = OPEN_ALWAYS;
            flags |= (update ? _O_RDWR : _O_WRONLY) | _O_APPEND;
            break;
    }
    HANDLE h =
        CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND
                    ? ENOENT
                    : EACCES;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* f = _fdopen(fd, mode);
    if (f == nullptr) {
        _close(fd);
    }
    return f;
}

// minizip's name of the same (its offsets are 64-bit on Windows anyway).
FILE* de4_xlsx_fopen64(const char* path, const char* mode) { return de4_xlsx_fopen(path, mode); }

// The rows' temporary files, made in the output's folder under a UTF-8
// name: the wide-character open, and a look at the folder that says only
// whether it is one (the library reads nothing else of it).
int de4_xlsx_open(const char* path, int flags, ...) {
    int mode = 0;
    if ((flags & _O_CREAT) != 0) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, int);
        va_end(ap);
    }
    const std::wstring wide = Wide(path);
    if (wide.empty()) {
        errno = EINVAL;
        return -1;
    }
    return _wopen(wide.c_str(), flags, mode);
}
void* de4_xlsx_open_pointer = reinterpret_cast<void*>(&de4_xlsx_open);

// `st` is the library's struct stat, of whichever layout: every one the C
// library has starts with st_dev (4 bytes), st_ino (2) and st_mode (2),
// and only st_mode is set.
int de4_xlsx_stat(const char* path, void* st) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = ENOENT;
        return -1;
    }
    const unsigned short mode = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                    ? _S_IFDIR | _S_IREAD | _S_IWRITE | _S_IEXEC
                                    : _S_IFREG | _S_IREAD | _S_IWRITE;
    std::memset(st, 0, 8);
    std::memcpy(static_cast<char*>(st) + 6, &mode, sizeof mode);
    return 0;
}

}  // extern "C"

#endif
