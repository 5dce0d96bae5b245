// The per-document instance record and the constants every part of the
// filter shares. The host sees FilterProc only as an opaque pointer, but it
// relies on the length of the leading state region (VwGetInfo id 2) and on
// the 8-byte reading position at its start (VwGetData, VwSetData).
//
// The pointer members of the state region each take an 8-byte slot, so that
// every offset in the region, and its length, is the same on targets with
// 4-byte pointers (WebAssembly) as on 64-bit ones; there the slot's upper
// half is never written and stays zero, as reserved bytes do. The routine
// table after the region holds pointers of the target's width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "de4filter.h"

struct FieldDesc;

inline constexpr size_t kStateRegionSize = 3232;
inline constexpr int kSoRoutineSlots = 150;
inline constexpr int kDocNameSize = 20;
inline constexpr int kValueTextSize = 1024;
inline constexpr int kWindowSize = 2048;

// A BufStream pointer with every bit set: no stream (distinct from null).
inline BufStream* const kNoStream =
    reinterpret_cast<BufStream*>(~static_cast<uintptr_t>(0));

struct FilterProc {
    // ---- leading state region: cleared by VwStreamOpen ----
    int32_t recordPos;       // data-file position of the current record
    uint32_t recordCount;    // records completed
    int32_t fieldTablePos;   // always 40 once open
    int32_t choiceBase;
    int32_t nameBase;
    int32_t textBase;
    union { BufStream* defStream; uint64_t defStreamSlot; };    // the definition file
    union { BufStream* dataStream; uint64_t dataStreamSlot; };  // answer of the last data-file open
    int16_t fieldCount;
    int16_t dataLength;      // sum of the fields' stored sizes, 16-bit
    uint8_t reserved44[4];
    // meaningful only inside the routine that set it
    union { FieldDesc* curDesc; uint64_t curDescSlot; };
    uint16_t fieldIndex;     // next field of the current record
    uint16_t breakResult;    // the host's answer to the last break
    uint32_t readingAll;     // 1 while VwStreamRead loops
    char docName[kDocNameSize];      // document name, then the data file's
    char valueText[kValueTextSize];  // the text value being handed over
    uint16_t windowLen;      // bytes of window that hold data-file bytes
    uint8_t reserved1110[2];
    int32_t windowPos;       // data-file position of window[0]
    uint8_t window[kWindowSize];
    uint8_t reserved3164[68];
    // ---- survives VwStreamOpen ----
    VwRoutine SoRoutineTable[kSoRoutineSlots];
    uint64_t user1;
    uint64_t user2;
    FilterProc* self;
};

static_assert(offsetof(FilterProc, recordPos) == 0);
static_assert(offsetof(FilterProc, recordCount) == 4, "positionBlock is 8 bytes at 0");
static_assert(offsetof(FilterProc, fieldTablePos) == 8);
static_assert(offsetof(FilterProc, defStream) == 24);
static_assert(offsetof(FilterProc, fieldCount) == 40);
static_assert(offsetof(FilterProc, curDesc) == 48);
static_assert(offsetof(FilterProc, docName) == 64);
static_assert(offsetof(FilterProc, valueText) == 84);
static_assert(offsetof(FilterProc, windowLen) == 1108);
static_assert(offsetof(FilterProc, windowPos) == 1112);
static_assert(offsetof(FilterProc, window) == 1116);
static_assert(offsetof(FilterProc, SoRoutineTable) == kStateRegionSize,
              "the state region ends where the routine table begins");
static_assert(offsetof(FilterProc, user1) == kStateRegionSize + 150 * sizeof(void*));
static_assert(offsetof(FilterProc, self) == offsetof(FilterProc, user2) + 8);
static_assert(sizeof(FilterProc) == (sizeof(void*) == 8 ? 4456 : 3856));
