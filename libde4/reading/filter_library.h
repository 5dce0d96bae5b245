// The filter as a loaded shared library: dlopen, the load-time entry, and
// the routine table that VwGetRtns hands out. Nothing else of the library
// is looked up by name, so a host sees exactly what any other host sees.
//
// One FilterLibrary serves any number of documents, also on several
// threads at once: after construction it is read-only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "de4filter.h"

namespace libde4 {

// The entry points a host drives a document with, from the routine table.
struct FilterEntryPoints {
    VwStreamOpenFn streamOpen = nullptr;
    VwStreamSectionFn streamSection = nullptr;
    VwStreamReadFn streamRead = nullptr;
    VwStreamReadRecordFn streamReadRecord = nullptr;
    VwGetInfoFn getInfo = nullptr;
    VwGetDataFn getData = nullptr;
    VwSetDataFn setData = nullptr;
    VwLocalUpFn localUp = nullptr;
    VwLocalDownFn localDown = nullptr;
    VwAllocProcFn allocProc = nullptr;
    VwFreeProcFn freeProc = nullptr;
    VwSetUserFn setUser = nullptr;
    VwSetSoRtnFn setSoRtn = nullptr;
    VwRoutine soDummy = nullptr;
};

// The entry points from the routine table that `getRtns` fills; throws
// FilterLoadError ("WHO: the filter's routine table has no ...") when a
// slot the host drives is empty.
FilterEntryPoints TakeEntryPoints(VwGetRtnsFn getRtns, const std::string& who);

// Built with DE4_LINKED_FILTER, the filter is linked into the program
// (filter_linked.cpp) and every FilterLibrary is that one filter.
// The path of the filter `name` in the first of `dirs` that holds it
// (`isFile`), joined with the platform's `separator`; throws
// FilterLoadError naming every one of `dirs` when none does. Both
// platforms' Locate end with it.
std::string FindFilterIn(const std::vector<std::string>& dirs, const char* name, char separator,
                         bool (*isFile)(const std::string&));

class FilterLibrary {
public:
    // Loads the library at `path`; throws FilterLoadError naming the cause.
    explicit FilterLibrary(const std::string& path);
    ~FilterLibrary();
    FilterLibrary(const FilterLibrary&) = delete;
    FilterLibrary& operator=(const FilterLibrary&) = delete;

    const FilterEntryPoints& entry() const { return entry_; }
    const std::string& path() const { return path_; }

    // Where to load the filter from: `option` when given (--filter), else
    // the environment variable DE4_FILTER, else the first libde4filter.so
    // in SearchDirectories(). Throws FilterLoadError naming the
    // directories when none holds it.
    static std::string Locate(std::string_view option);
    // The directories searched, in order: those of the file holding this
    // library's code (libde4.so, or the program linking it statically)
    // and of the running executable, each with de4filter/ and
    // ../lib/de4filter/ below it.
    static std::vector<std::string> SearchDirectories();

private:
    [[maybe_unused]] void* module_ = nullptr;  // the dlopen handle; none when linked
    std::string path_;
    FilterEntryPoints entry_;
};

}  // namespace libde4
