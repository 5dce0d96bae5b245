#include "reading/filter_library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "error.h"

namespace libde4 {
namespace {

constexpr uint32_t kProcessAttach = 1;
constexpr uint32_t kProcessDetach = 0;

}  // namespace

FilterLibrary::FilterLibrary(const std::string& path) : path_(path) {
    dlerror();
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        const char* why = dlerror();
        throw FilterLoadError("cannot load the filter " + path + ": " +
                              (why != nullptr ? why : "unknown error"));
    }
    try {
        if (auto* dllMain = reinterpret_cast<DllMainFn>(dlsym(module_, "DllMain"))) {
            if (dllMain(module_, kProcessAttach, nullptr) == 0) {
                throw FilterLoadError(path + ": the filter refused to load");
            }
        }
        auto* getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(module_, "VwGetRtns"));
        if (getRtns == nullptr) {
            throw FilterLoadError(path + " is not a stream filter (no VwGetRtns)");
        }
        entry_ = TakeEntryPoints(getRtns, path);
    } catch (...) {
        dlclose(module_);
        throw;
    }
}

FilterLibrary::~FilterLibrary() {
    if (auto* dllMain = reinterpret_cast<DllMainFn>(dlsym(module_, "DllMain"))) {
        dllMain(module_, kProcessDetach, nullptr);
    }
    dlclose(module_);
}

namespace {

constexpr const char* kFilterName = "libde4filter.so";

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string RunningExecutable() {
    std::string exe(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0) {
        return {};
    }
    exe.resize(static_cast<size_t>(n));
    return exe;
}

// The file this library's code was loaded from: libde4.so when a program
// links the shared library, else the program itself (linked statically).
// Asking the loader about one of our own functions works wherever the
// library sits, whatever program loaded it.
std::string ThisCodesFile() {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&FilterLibrary::Locate), &info,
                reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr || map->l_name == nullptr || map->l_name[0] == 0) {
        // The main program's entry has no name: ask the kernel instead.
        return RunningExecutable();
    }
    if (char* real = realpath(map->l_name, nullptr)) {
        std::string path = real;
        std::free(real);
        return path;
    }
    return map->l_name;
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void AddOnce(std::vector<std::string>& list, const std::string& path) {
    std::string dir = std::filesystem::path(path).lexically_normal().string();
    if (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    if (std::find(list.begin(), list.end(), dir) == list.end()) {
        list.push_back(std::move(dir));
    }
}

}  // namespace

std::vector<std::string> FilterLibrary::SearchDirectories() {
    // The build tree keeps the filter beside the programs and libraries;
    // an installed tree keeps it in lib/de4filter/, beside libde4.so and
    // below bin/de4's ../lib. Only relative paths, so that a tree copied
    // to another prefix finds its own filter.
    std::vector<std::string> dirs;
    for (const std::string& file : {ThisCodesFile(), RunningExecutable()}) {
        if (file.empty()) {
            continue;
        }
        const std::string dir = DirectoryOf(file);
        AddOnce(dirs, dir);
        AddOnce(dirs, dir + "/de4filter");
        AddOnce(dirs, dir + "/../lib/de4filter");
    }
    return dirs;
}

std::string FilterLibrary::Locate(std::string_view option) {
    if (!option.empty()) {
        return std::string(option);
    }
    if (const char* env = std::getenv("DE4_FILTER"); env != nullptr && env[0] != 0) {
        return env;
    }
    return FindFilterIn(SearchDirectories(), kFilterName, '/', IsFile);
}

}  // namespace libde4
