#include "libde4/reading/filter_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "libde4/error.h"

namespace de4host {
namespace {

constexpr uint32_t kProcessAttach = 1;
constexpr uint32_t kProcessDetach = 0;

template <typename Fn>
Fn Slot(const std::array<VwRoutine, VW_ROUTINE_SLOTS>& table, int slot, const char* name,
        const std::string& path) {
    if (table[slot] == nullptr) {
        throw FilterLoadError(path + ": the filter's routine table has no " + name);
    }
    return reinterpret_cast<Fn>(table[slot]);
}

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
        std::array<VwRoutine, VW_ROUTINE_SLOTS> table{};
        getRtns(table.data(), VW_HOST_VERSION);
        entry_.streamOpen = Slot<VwStreamOpenFn>(table, VW_SLOT_STREAM_OPEN, "VwStreamOpen", path);
        entry_.streamSection =
            Slot<VwStreamSectionFn>(table, VW_SLOT_STREAM_SECTION, "VwStreamSection", path);
        entry_.streamRead = Slot<VwStreamReadFn>(table, VW_SLOT_STREAM_READ, "VwStreamRead", path);
        entry_.streamReadRecord = Slot<VwStreamReadRecordFn>(
            table, VW_SLOT_STREAM_READ_RECORD, "VwStreamReadRecord", path);
        entry_.getInfo = Slot<VwGetInfoFn>(table, VW_SLOT_GET_INFO, "VwGetInfo", path);
        entry_.getData = Slot<VwGetDataFn>(table, VW_SLOT_GET_DATA, "VwGetData", path);
        entry_.setData = Slot<VwSetDataFn>(table, VW_SLOT_SET_DATA, "VwSetData", path);
        entry_.localUp = Slot<VwLocalUpFn>(table, VW_SLOT_LOCAL_UP, "VwLocalUp", path);
        entry_.localDown = Slot<VwLocalDownFn>(table, VW_SLOT_LOCAL_DOWN, "VwLocalDown", path);
        entry_.allocProc = Slot<VwAllocProcFn>(table, VW_SLOT_ALLOC_PROC, "VwAllocProc", path);
        entry_.freeProc = Slot<VwFreeProcFn>(table, VW_SLOT_FREE_PROC, "VwFreeProc", path);
        entry_.setUser = Slot<VwSetUserFn>(table, VW_SLOT_SET_USER, "VwSetUser", path);
        entry_.setSoRtn = Slot<VwSetSoRtnFn>(table, VW_SLOT_SET_SO_RTN, "VwSetSoRtn", path);
        entry_.soDummy = table[VW_SLOT_STREAM_CLOSE];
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
