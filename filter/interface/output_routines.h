// Registration of the host's output routines, and the seven calls the
// filter makes on them (always its own arguments, then user1 and user2).
#pragma once

#include <array>
#include <cstdint>

#include "interface/filter_proc.h"

// Position in SoRoutineTable of each routine number 1 to 150; -1 for the
// numbers that own none (119, 120) and for anything out of range.
inline constexpr std::array<int16_t, SO_ROUTINE_NUMBER_MAX + 1> kSoPositions = [] {
    struct Run {
        int16_t first, last, position;
    };
    constexpr Run runs[] = {
        {1, 1, 0},       {2, 26, 7},      {27, 30, 34},    {31, 35, 43},
        {36, 69, 49},    {70, 75, 84},    {76, 103, 91},   {104, 104, 48},
        {105, 108, 119}, {109, 112, 39},  {113, 113, 38},  {114, 114, 90},
        {115, 118, 123}, {121, 121, 129}, {122, 122, 83},  {123, 128, 130},
        {129, 129, 3},   {130, 130, 136}, {131, 132, 5},   {133, 134, 137},
        {135, 136, 32},  {137, 137, 139}, {138, 139, 1},   {140, 140, 140},
        {141, 142, 142}, {143, 143, 141}, {144, 145, 144}, {146, 146, 4},
        {147, 150, 146},
    };
    std::array<int16_t, SO_ROUTINE_NUMBER_MAX + 1> map{};
    map.fill(-1);
    for (const Run& run : runs) {
        for (int16_t n = run.first; n <= run.last; ++n) {
            map[n] = static_cast<int16_t>(run.position + (n - run.first));
        }
    }
    return map;
}();

static_assert(kSoPositions[SO_EMIT_BREAK] == 10);
static_assert(kSoPositions[SO_EMIT_FIELD] == 14);
static_assert(kSoPositions[SO_BEGIN_FIELD_DEFS] == 18);
static_assert(kSoPositions[SO_EMIT_FIELD_DEF] == 20);
static_assert(kSoPositions[SO_END_FIELD_DEFS] == 22);
static_assert(kSoPositions[SO_DECLARE_SECTION] == 23);
static_assert(kSoPositions[SO_SET_SECTION_PARAM] == 114);
static_assert(kSoPositions[119] == -1 && kSoPositions[120] == -1);

template <typename Fn>
inline Fn SoRoutine(const FilterProc* proc, int number) {
    return reinterpret_cast<Fn>(proc->SoRoutineTable[kSoPositions[number]]);
}

inline void SODeclareSectionCall(FilterProc* proc) {
    SoRoutine<SODeclareSectionFn>(proc, SO_DECLARE_SECTION)(
        SO_SECTION_DATABASE, 0, 0, proc->user1, proc->user2);
}

inline void SOBeginFieldDefsCall(FilterProc* proc) {
    SoRoutine<SOBeginFieldDefsFn>(proc, SO_BEGIN_FIELD_DEFS)(proc->user1, proc->user2);
}

inline void SOEmitFieldDefCall(FilterProc* proc, const FieldDefRecord* def) {
    SoRoutine<SOEmitFieldDefFn>(proc, SO_EMIT_FIELD_DEF)(def, proc->user1, proc->user2);
}

inline void SOEndFieldDefsCall(FilterProc* proc) {
    SoRoutine<SOEndFieldDefsFn>(proc, SO_END_FIELD_DEFS)(proc->user1, proc->user2);
}

inline void SOSetSectionParamCall(FilterProc* proc) {
    SoRoutine<SOSetSectionParamFn>(proc, SO_SET_SECTION_PARAM)(
        84, 2154340, 0, 0, proc->user1, proc->user2);
}

inline void SOEmitFieldCall(FilterProc* proc, const void* value) {
    SoRoutine<SOEmitFieldFn>(proc, SO_EMIT_FIELD)(value, proc->user1, proc->user2);
}

// Stores the host's 16-bit answer in breakResult and answers it.
inline uint16_t SOEmitBreakCall(FilterProc* proc, uint32_t kind, int32_t tag) {
    const uint32_t answer = SoRoutine<SOEmitBreakFn>(proc, SO_EMIT_BREAK)(
        kind, static_cast<uint32_t>(tag), proc->user1, proc->user2);
    proc->breakResult = static_cast<uint16_t>(answer);
    return proc->breakResult;
}
