/*
 * Answers the command's questions to the operating system through two sets of the same functions,
 * of which _WIN32 picks one at compile time. The POSIX set asks about the descriptor or path
 * directly. The Windows set first turns descriptors into console handles with HandleOf, and
 * converts between UTF-8 and wide characters with Narrow and Wide.
 */
#include "system.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace de4cli::sys {

#ifndef _WIN32

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareStandardStreams() {}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

size_t TerminalColumns(int fd) {
    winsize ws{};
    // A failed ioctl, as on a file or pipe, gives 0, which callers read as an unknown width.
    return ioctl(fd, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

#else

namespace {

std::string Narrow(const wchar_t* text) {
    // The length -1 makes the count include the terminating null: "abc" gives 4, and the last
    // resize cuts it to 3. A count of 0 is a failure and 1 an empty text; both return an empty
    // string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) {
        return {};
    }
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), n, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(n) - 1);
    return narrow;
}

std::wstring Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 1) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
    wide.resize(static_cast<size_t>(n) - 1);
    return wide;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // When the split disagrees with argc, argv is used instead, so the result has argc entries
    // either way.
    if (wide == nullptr || count != argc) {
        if (wide != nullptr) {
            LocalFree(wide);
        }
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        args.push_back(Narrow(wide[i]));
    }
    // CommandLineToArgvW returns the array and its strings as one block, so a single LocalFree
    // releases them all, after the copies are made.
    LocalFree(wide);
    return args;
}

void PrepareStandardStreams() {
    (void)_setmode(_fileno(stdout), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

bool IsTerminal(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(HandleOf(fd), &mode) != 0;
}

size_t TerminalColumns(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(HandleOf(fd), &info)) {
        return 0;
    }
    // Both window edges are inclusive: columns 0 to 119 make 120.
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool IsDirectory(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

#endif

}  // namespace de4cli::sys
