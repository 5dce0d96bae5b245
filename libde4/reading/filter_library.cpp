#include "libde4/reading/filter_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "libde4/error.h"

namespace de4host {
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

std::string FilterLibrary::BesideExecutable() {
    std::string exe(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0) {
        return "libde4filter.so";
    }
    exe.resize(static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) +
           "/libde4filter.so";
}

std::string FilterLibrary::Locate(std::string_view option) {
    if (!option.empty()) {
        return std::string(option);
    }
    if (const char* env = std::getenv("DE4_FILTER"); env != nullptr && env[0] != 0) {
        return env;
    }
    return BesideExecutable();
}

}  // namespace de4host
