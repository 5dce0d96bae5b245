// The filter as a host finds it on Windows: de4filter.dll loaded at run
// time beside the platform DLLs, its entry points looked up by name, and
// its allocations served by processheap.dll's heap through the imports
// the loader bound (HeapAlloc, HeapFree under those names).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "de4filter.h"

namespace {

// The path is built from the folder of the running program, so the result does not depend on the
// current directory. With a full path, LOAD_WITH_ALTERED_SEARCH_PATH makes the loader look for the
// DLL's own imports beginning in the DLL's folder, which is how the platform DLLs beside it are
// found.
HMODULE Load(const wchar_t* name) {
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring dir(exe, n);
    dir.resize(dir.find_last_of(L"\\/") + 1);
    return LoadLibraryExW((dir + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Nothing checks that Fn matches the routine's real signature, so the caller must name the right
// type. A missing name comes back as null, which callers should assert before they call through
// the pointer.
template <typename Fn>
Fn Find(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class FilterDllTest : public testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can use both handles
    // without checking them.
    void SetUp() override {
        filter_ = Load(L"de4filter.dll");
        ASSERT_NE(filter_, nullptr) << "LoadLibraryExW failed: " << GetLastError();
        // The copy the filter imports from: the same module, already loaded.
        heap_ = GetModuleHandleW(L"processheap.dll");
        ASSERT_NE(heap_, nullptr);
    }
    // TearDown runs even when SetUp failed, so the filter may not have been loaded.
    void TearDown() override {
        if (filter_ != nullptr) {
            FreeLibrary(filter_);
        }
    }
    HMODULE filter_ = nullptr;
    // GetModuleHandleW takes no reference, so this handle must not be freed and is good only while
    // something else, here the loaded filter, keeps the module in place.
    HMODULE heap_ = nullptr;
};

TEST_F(FilterDllTest, EntryPointsAreFoundByNameAndAliasesShareTheirRoutine) {
    for (const char* name : {"VwGetRtns", "VwGetInfo", "VwAllocProc", "VwFreeProc", "VwGetData",
                             "VwSetData", "VwSetUser", "VwSetSoRtn", "VwLocalUp", "VwLocalDown",
                             "VwStreamOpen", "VwStreamSection", "VwStreamRead",
                             "VwStreamReadRecord", "DllMain"}) {
        EXPECT_NE(GetProcAddress(filter_, name), nullptr) << name;
    }
    // Aliases are compared by address: two exported names for one routine must give the same
    // pointer, not merely behave alike.
    const FARPROC special = GetProcAddress(filter_, "VwDoSpecial");
    const FARPROC dummy = GetProcAddress(filter_, "SODummy");
    EXPECT_EQ(GetProcAddress(filter_, "VwStreamSeek"), special);
    EXPECT_EQ(GetProcAddress(filter_, "VwStreamTell"), special);
    for (const char* name : {"VwStreamClose", "VwGetSectionData", "VwSetSectionData"}) {
        EXPECT_EQ(GetProcAddress(filter_, name), dummy) << name;
    }
    // Nothing of the filter's inside is reachable.
    EXPECT_EQ(GetProcAddress(filter_, "StackGuardReport"), nullptr);
    EXPECT_EQ(GetProcAddress(filter_, "__stack_chk_guard"), nullptr);
}

TEST_F(FilterDllTest, RoutineTableComesFromTheLoadedFilter) {
    auto getRtns = Find<VwGetRtnsFn>(filter_, "VwGetRtns");
    ASSERT_NE(getRtns, nullptr);
    // The slots start as null, so one that VwGetRtns leaves unfilled cannot match the exported
    // address it is compared with.
    VwRoutine table[VW_ROUTINE_SLOTS] = {};
    getRtns(table, VW_HOST_VERSION);
    EXPECT_EQ(reinterpret_cast<void*>(table[VW_SLOT_ALLOC_PROC]),
              reinterpret_cast<void*>(GetProcAddress(filter_, "VwAllocProc")));
    EXPECT_EQ(reinterpret_cast<void*>(table[VW_SLOT_STREAM_SEEK]),
              reinterpret_cast<void*>(GetProcAddress(filter_, "VwDoSpecial")));
    auto getInfo = Find<VwGetInfoFn>(filter_, "VwGetInfo");
    uint16_t answer = 0;
    EXPECT_EQ(getInfo(&answer, 1), 1u);
    EXPECT_EQ(answer, 8);
}

TEST_F(FilterDllTest, AllocationsGoToTheImportedHeapAndItsRefusalsReachTheFilter) {
    using CountFn = int64_t (*)(void);
    using FailAtFn = void (*)(uint64_t);
    auto live = Find<CountFn>(heap_, "ProcessHeapLiveCount");
    auto failAt = Find<FailAtFn>(heap_, "ProcessHeapFailAt");
    ASSERT_NE(live, nullptr);
    ASSERT_NE(failAt, nullptr);
    // The names the filter imports, under which the heap's routines are exported.
    for (const char* name : {"GetProcessHeap", "HeapAlloc", "HeapFree", "RaiseException"}) {
        EXPECT_NE(GetProcAddress(heap_, name), nullptr) << name;
    }
    auto allocProc = Find<VwAllocProcFn>(filter_, "VwAllocProc");
    auto freeProc = Find<VwFreeProcFn>(filter_, "VwFreeProc");
    // Counts are compared with this starting value and not with zero, so blocks that were already
    // live do not disturb the test. One VwAllocProc must add exactly one block, and VwFreeProc
    // must give it back.
    const int64_t before = live();
    FilterProc* proc = allocProc();
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(live(), before + 1);
    freeProc(proc);
    EXPECT_EQ(live(), before);

    // The next allocation is now to be refused. The filter has to pass that on as a null result,
    // and the unchanged count shows that the failed call left no block behind. The successful pair
    // has to come before this, or it would meet the refusal itself.
    failAt(1);
    EXPECT_EQ(allocProc(), nullptr);
    EXPECT_EQ(live(), before);
    failAt(0);
}

}  // namespace
