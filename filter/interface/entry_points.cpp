// The exported surface: the routine table, the information queries, the
// instance record's life, the reading position and the do-nothing routines.
#include <cstring>

#include "interface/filter_proc.h"
#include "interface/platform_heap.h"

namespace {

// The format's identity.
struct FormatIdentity {
    uint16_t fileTypeId;
    const char* name;
};
constexpr FormatIdentity kFormat{DE4_FILE_TYPE_ID, DE4_FORMAT_NAME};

template <typename Fn>
VwRoutine Slot(Fn fn) {
    return reinterpret_cast<VwRoutine>(fn);
}

void Put16(void* answer, uint16_t value) { std::memcpy(answer, &value, 2); }
void Put32(void* answer, uint32_t value) { std::memcpy(answer, &value, 4); }

}  // namespace

extern "C" {

void VwGetRtns(VwRoutine* table, uint16_t hostVersion) {
    table[34] = nullptr;
    table[35] = nullptr;
    if (hostVersion == 0) {
        return;
    }
    table[VW_SLOT_STREAM_OPEN] = Slot(&VwStreamOpen);
    table[VW_SLOT_STREAM_SECTION] = Slot(&VwStreamSection);
    table[VW_SLOT_STREAM_READ] = Slot(&VwStreamRead);
    table[VW_SLOT_STREAM_SEEK] = Slot(&VwDoSpecial);
    table[VW_SLOT_STREAM_TELL] = Slot(&VwDoSpecial);
    table[VW_SLOT_GET_INFO] = Slot(&VwGetInfo);
    table[VW_SLOT_GET_DATA] = Slot(&VwGetData);
    table[VW_SLOT_SET_DATA] = Slot(&VwSetData);
    table[VW_SLOT_LOCAL_UP] = Slot(&VwLocalUp);
    table[VW_SLOT_LOCAL_DOWN] = Slot(&VwLocalDown);
    table[VW_SLOT_ALLOC_PROC] = Slot(&VwAllocProc);
    table[VW_SLOT_FREE_PROC] = Slot(&VwFreeProc);
    table[VW_SLOT_SET_USER] = Slot(&VwSetUser);
    table[VW_SLOT_SET_SO_RTN] = Slot(&VwSetSoRtn);
    table[VW_SLOT_STREAM_CLOSE] = Slot(&SODummy);
    table[15] = nullptr;
    table[16] = nullptr;
    table[VW_SLOT_STREAM_READ_RECORD] = Slot(&VwStreamReadRecord);
    if (hostVersion >= 19) {
        table[VW_SLOT_DO_SPECIAL] = Slot(&VwDoSpecial);
    }
    if (hostVersion >= 23) {
        for (int slot = 19; slot <= 22; ++slot) {
            table[slot] = nullptr;
        }
    }
    if (hostVersion >= 30) {
        for (int slot = 23; slot <= 33; ++slot) {
            table[slot] = nullptr;
        }
    }
}

uint32_t VwGetInfo(void* answer, uint16_t id) {
    switch (id) {
        case 1: Put16(answer, 8); break;
        case 2: Put16(answer, static_cast<uint16_t>(kStateRegionSize)); break;
        case 3: Put16(answer, 0); break;
        case 4: Put16(answer, 400); break;
        case 5: Put16(answer, 440); break;
        case 6: Put16(answer, 1); break;
        case 7: Put16(answer, kFormat.fileTypeId); break;
        case 8: std::memcpy(answer, __DATE__, 12); break;
        case 9: std::memcpy(answer, __TIME__, 9); break;
        case 10: Put16(answer, 0); break;
        case 11: Put16(answer, 0); break;
        case 12: Put32(answer, 0x12345678); break;
        case 13: Put32(answer, 0); break;
        default: return 0;
    }
    return 1;
}

FilterProc* VwAllocProc(void) {
    auto* proc = static_cast<FilterProc*>(ProcessHeapTake(sizeof(FilterProc)));
    if (proc == nullptr) {
        return nullptr;
    }
    std::memset(proc, 0, sizeof(FilterProc));
    proc->self = proc;
    return proc;
}

void VwFreeProc(FilterProc* proc) {
    if (proc != nullptr && proc->self != nullptr) {
        ProcessHeapGive(proc->self);
    }
}

void VwGetData(void* positionOut, FilterProc* proc) {
    std::memcpy(positionOut, &proc->recordPos, 4);
    std::memcpy(static_cast<char*>(positionOut) + 4, &proc->recordCount, 4);
}

void VwSetData(const void* positionIn, FilterProc* proc) {
    std::memcpy(&proc->recordPos, positionIn, 4);
    std::memcpy(&proc->recordCount, static_cast<const char*>(positionIn) + 4, 4);
}

void VwSetUser(uint64_t user1, uint64_t user2, FilterProc* proc) {
    proc->user1 = user1;
    proc->user2 = user2;
}

// mingw's GCC finds the routines nothrow (the filter has no exceptions)
// and asks their aliases to say so too; clang would take that for an
// noexcept declaration of their own.
#if defined(_WIN32) && !defined(__clang__)
#define DE4_ALIAS_OF(routine) __attribute__((alias(routine), nothrow))
#else
#define DE4_ALIAS_OF(routine) __attribute__((alias(routine)))
#endif

uint32_t VwDoSpecial(void) { return 0; }
uint32_t VwStreamSeek(void) DE4_ALIAS_OF("VwDoSpecial");
uint32_t VwStreamTell(void) DE4_ALIAS_OF("VwDoSpecial");

uint32_t SODummy(void) { return 0; }
uint32_t VwStreamClose(void) DE4_ALIAS_OF("SODummy");
uint32_t VwGetSectionData(void) DE4_ALIAS_OF("SODummy");
uint32_t VwSetSectionData(void) DE4_ALIAS_OF("SODummy");

int32_t DllMain(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}

}  // extern "C"
