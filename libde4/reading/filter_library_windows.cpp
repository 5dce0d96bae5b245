// The filter loader of the Windows build: de4filter.dll loaded with
// LoadLibraryExW, so that the platform DLLs it imports are found in its
// own folder first (a plain LoadLibraryW looks beside the program and
// fails with error 126 when the filter sits elsewhere). The system calls
// the filter's DllMain itself, at load and at unload. Paths are UTF-8
// inside, UTF-16 at the calls; every message is UTF-8.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error.h"
#include "reading/filter_library.h"

namespace libde4 {
namespace {

constexpr const char* kFilterName = "de4filter.dll";

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(n, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Utf8(const wchar_t* wide, size_t size) {
    if (size == 0) {
        return {};
    }
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

// The system's words for an error code, in UTF-8, without the line end.
std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n > 0 ? Utf8(text, n) : std::string();
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) {
        message = "error " + std::to_string(code);
    }
    return message;
}

std::string ModuleFile(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            return Utf8(path.data(), n);
        }
        path.resize(path.size() * 2);
    }
}

// The file this library's code was loaded from: libde4.dll when a program
// links the DLL, else the program itself (linked statically).
std::string ThisCodesFile() {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&FilterLibrary::Locate), &module) == 0) {
        return {};
    }
    return ModuleFile(module);
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The full path of `path`: the loader's search from the filter's own
// folder needs one.
std::wstring FullPath(const std::string& path) {
    const std::wstring wide = Wide(path);
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
        return wide;
    }
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    full.resize(written);
    return full;
}

bool IsFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void AddOnce(std::vector<std::string>& list, const std::string& dir) {
    const auto same = [&](const std::string& other) {
        return CompareStringOrdinal(Wide(dir).c_str(), -1, Wide(other).c_str(), -1, TRUE) ==
               CSTR_EQUAL;
    };
    if (std::none_of(list.begin(), list.end(), same)) {
        list.push_back(dir);
    }
}

std::string FilterVariable() {
    const DWORD n = GetEnvironmentVariableW(L"DE4_FILTER", nullptr, 0);
    if (n <= 1) {
        return {};
    }
    std::wstring value(n, L'\0');
    const DWORD written = GetEnvironmentVariableW(L"DE4_FILTER", value.data(), n);
    return Utf8(value.data(), written);
}

}  // namespace

FilterLibrary::FilterLibrary(const std::string& path) : path_(path) {
    HMODULE module = LoadLibraryExW(FullPath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        throw FilterLoadError("cannot load the filter " + path + ": " +
                              SystemMessage(GetLastError()));
    }
    module_ = module;
    try {
        auto* getRtns = reinterpret_cast<VwGetRtnsFn>(
            reinterpret_cast<void*>(GetProcAddress(module, "VwGetRtns")));
        if (getRtns == nullptr) {
            throw FilterLoadError(path + " is not a stream filter (no VwGetRtns)");
        }
        entry_ = TakeEntryPoints(getRtns, path);
    } catch (...) {
        FreeLibrary(module);
        throw;
    }
}

FilterLibrary::~FilterLibrary() { FreeLibrary(static_cast<HMODULE>(module_)); }

std::vector<std::string> FilterLibrary::SearchDirectories() {
    // The folder of libde4.dll and of the program, each with the folder
    // de4filter below it: the zip keeps the filter beside both, a program that
    // embeds the library may keep it in a folder of its own.
    std::vector<std::string> dirs;
    for (const std::string& file : {ThisCodesFile(), ModuleFile(nullptr)}) {
        if (file.empty()) {
            continue;
        }
        const std::string dir = DirectoryOf(file);
        AddOnce(dirs, dir);
        AddOnce(dirs, dir + "\\de4filter");
    }
    return dirs;
}

std::string FilterLibrary::Locate(std::string_view option) {
    if (!option.empty()) {
        return std::string(option);
    }
    if (std::string env = FilterVariable(); !env.empty()) {
        return env;
    }
    return FindFilterIn(SearchDirectories(), kFilterName, '\\', IsFile);
}

}  // namespace libde4
