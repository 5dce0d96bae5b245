/*
 * Turns the filter's raw routine table into typed function pointers the host can call, and
 * searches directories for the filter library. TakeEntryPoints has the filter fill a table, and
 * Slot checks and casts entries on their way into FilterEntryPoints. A missing routine or library
 * ends in a FilterLoadError that says what was looked for.
 */
#include <array>

#include "error.h"
#include "reading/filter_library.h"

namespace libde4 {
namespace {

// The cast cannot be checked: Fn must be the real type of the routine in that slot, so slot, type
// and name have to be changed together.
template <typename Fn>
Fn Slot(const std::array<VwRoutine, VW_ROUTINE_SLOTS>& table, int slot, const char* name,
        const std::string& who) {
    if (table[slot] == nullptr) {
        throw FilterLoadError(who + ": the filter's routine table has no " + name);
    }
    return reinterpret_cast<Fn>(table[slot]);
}

}  // namespace

FilterEntryPoints TakeEntryPoints(VwGetRtnsFn getRtns, const std::string& who) {
    // Zero-filled, so a slot that getRtns leaves alone stays null and Slot can report it by name.
    std::array<VwRoutine, VW_ROUTINE_SLOTS> table{};
    getRtns(table.data(), VW_HOST_VERSION);
    FilterEntryPoints entry;
    entry.streamOpen = Slot<VwStreamOpenFn>(table, VW_SLOT_STREAM_OPEN, "VwStreamOpen", who);
    entry.streamSection =
        Slot<VwStreamSectionFn>(table, VW_SLOT_STREAM_SECTION, "VwStreamSection", who);
    entry.streamRead = Slot<VwStreamReadFn>(table, VW_SLOT_STREAM_READ, "VwStreamRead", who);
    entry.streamReadRecord = Slot<VwStreamReadRecordFn>(table, VW_SLOT_STREAM_READ_RECORD,
                                                        "VwStreamReadRecord", who);
    entry.getInfo = Slot<VwGetInfoFn>(table, VW_SLOT_GET_INFO, "VwGetInfo", who);
    entry.getData = Slot<VwGetDataFn>(table, VW_SLOT_GET_DATA, "VwGetData", who);
    entry.setData = Slot<VwSetDataFn>(table, VW_SLOT_SET_DATA, "VwSetData", who);
    entry.localUp = Slot<VwLocalUpFn>(table, VW_SLOT_LOCAL_UP, "VwLocalUp", who);
    entry.localDown = Slot<VwLocalDownFn>(table, VW_SLOT_LOCAL_DOWN, "VwLocalDown", who);
    entry.allocProc = Slot<VwAllocProcFn>(table, VW_SLOT_ALLOC_PROC, "VwAllocProc", who);
    entry.freeProc = Slot<VwFreeProcFn>(table, VW_SLOT_FREE_PROC, "VwFreeProc", who);
    entry.setUser = Slot<VwSetUserFn>(table, VW_SLOT_SET_USER, "VwSetUser", who);
    entry.setSoRtn = Slot<VwSetSoRtnFn>(table, VW_SLOT_SET_SO_RTN, "VwSetSoRtn", who);
    entry.soDummy = table[VW_SLOT_STREAM_CLOSE];
    return entry;
}

// The first match wins, so the order of dirs is their priority: with {"/a", "/b"}, "f.so" and '/',
// "/a/f.so" is tried before "/b/f.so".
std::string FindFilterIn(const std::vector<std::string>& dirs, const char* name, char separator,
                         bool (*isFile)(const std::string&)) {
    for (const std::string& dir : dirs) {
        if (std::string path = dir + separator + name; isFile(path)) {
            return path;
        }
    }
    std::string where;
    for (const std::string& dir : dirs) {
        where += (where.empty() ? "" : ", ") + dir;
    }
    throw FilterLoadError(std::string("cannot find the filter library (looked in: ") + where +
                          "); give its path with the option \"filter\" or in DE4_FILTER");
}

}  // namespace libde4
