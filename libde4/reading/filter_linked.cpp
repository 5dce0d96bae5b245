// The filter linked into the program (DE4_LINKED_FILTER), for targets
// without dlopen (WebAssembly): the same surface as the loaded library,
// with the routine table taken from the filter's own VwGetRtns. The host
// still reaches the filter only through that table and its load-time
// entry, exactly as it does a loaded one.
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "reading/filter_library.h"

namespace libde4 {
namespace {

constexpr uint32_t kProcessAttach = 1;
constexpr uint32_t kProcessDetach = 0;
// What path() answers: there is no file the filter was loaded from.
const char kLinkedName[] = "(linked filter)";

}  // namespace

// `path` names no file here: every FilterLibrary is the one linked filter.
FilterLibrary::FilterLibrary(const std::string& /*path*/) : path_(kLinkedName) {
    if (DllMain(nullptr, kProcessAttach, nullptr) == 0) {
        throw FilterLoadError("the linked filter refused to load");
    }
    entry_ = TakeEntryPoints(&VwGetRtns, path_);
}

FilterLibrary::~FilterLibrary() { DllMain(nullptr, kProcessDetach, nullptr); }

std::vector<std::string> FilterLibrary::SearchDirectories() { return {}; }

std::string FilterLibrary::Locate(std::string_view option) { return std::string(option); }

}  // namespace libde4
