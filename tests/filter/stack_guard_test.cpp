// A damaged stack-frame guard: raised to the host's handler when lorimel
// asks for the new handling, the end of the process otherwise. This file is
// built with the stack protector on every routine, so that the overrun
// below carries a guard of its own.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "interface/stack_guard.h"
#include "lorimel.h"
#include "processheap.h"

// What the compiler's guard check calls; the filter supplies it.
extern "C" [[noreturn]] void __stack_chk_fail(void);

#if defined(__SANITIZE_ADDRESS__)
#define DE4_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DE4_UNDER_ASAN 1
#endif
#endif

namespace {

constexpr int kHandledExit = 42;
constexpr int kWrongArgumentsExit = 43;

bool IsStackOverrunReport(uint32_t code, uint32_t flags, uint32_t argCount,
                          const uintptr_t* args) {
    return code == 0xC0000409u && flags == 1 && argCount == 0 && args == nullptr;
}

// For death tests: the handler of a host that ends the process itself.
void ExitingHandler(uint32_t code, uint32_t flags, uint32_t argCount, const uintptr_t* args) {
    _exit(IsStackOverrunReport(code, flags, argCount, args) ? kHandledExit : kWrongArgumentsExit);
}

// A handler that wrongly returns from a non-continuable exception.
void ReturningHandler(uint32_t, uint32_t, uint32_t, const uintptr_t*) {}

// For in-process tests: the handler of a host that jumps back to safety.
struct Raised {
    int calls;
    uint32_t code, flags, argCount;
    const uintptr_t* args;
};
Raised raised;
std::jmp_buf backToTest;

void JumpingHandler(uint32_t code, uint32_t flags, uint32_t argCount, const uintptr_t* args) {
    raised = Raised{raised.calls + 1, code, flags, argCount, args};
    std::longjmp(backToTest, 1);
}

class StackGuardTest : public testing::Test {
protected:
    void SetUp() override {
        savedAnswer_ = Win32VGetUseNewSBOHandler();
        savedHandler_ = ProcessHeapSetExceptionHandler(&JumpingHandler);
        raised = Raised{};
    }
    void TearDown() override {
        ProcessHeapSetExceptionHandler(savedHandler_);
        LorimelSetUseNewSBOHandler(savedAnswer_);
    }
    uint32_t savedAnswer_ = 0;
    ProcessHeapExceptionHandler savedHandler_ = nullptr;
};

TEST_F(StackGuardTest, NonzeroAnswerRaisesTheOverrunToTheHostsHandler) {
    // Static, so that the loop survives the longjmp back here.
    static const uint32_t answers[] = {1u, 7u, 0x80000000u};
    static size_t i;
    for (i = 0; i < std::size(answers); ++i) {
        LorimelSetUseNewSBOHandler(answers[i]);
        if (setjmp(backToTest) == 0) {
            StackGuardReport();
        }
    }
    EXPECT_EQ(raised.calls, 3);
    EXPECT_TRUE(IsStackOverrunReport(raised.code, raised.flags, raised.argCount, raised.args))
        << std::hex << raised.code << " flags " << raised.flags << " args " << raised.argCount;
}

TEST_F(StackGuardTest, CompilersGuardCheckReportsThroughTheFilter) {
    LorimelSetUseNewSBOHandler(1);
    if (setjmp(backToTest) == 0) {
        __stack_chk_fail();
    }
    EXPECT_EQ(raised.calls, 1);
    EXPECT_TRUE(IsStackOverrunReport(raised.code, raised.flags, raised.argCount, raised.args));
}

#ifdef _WIN32
// Windows has no signals: a process that an exception ends exits with the
// exception's status (0xC0000000 and up), one that aborts with 3.
bool KilledBySomeSignal(int status) {
    const auto code = static_cast<uint32_t>(status);
    return code == 3 || code >= 0xC0000000u;
}
#else
bool KilledBySomeSignal(int status) { return WIFSIGNALED(status); }
#endif

TEST(StackGuardDeathTest, ZeroAnswerEndsTheProcessWithoutAskingTheHost) {
    EXPECT_EXIT(
        {
            LorimelSetUseNewSBOHandler(0);
            ProcessHeapSetExceptionHandler(&ExitingHandler);
            StackGuardReport();
        },
        KilledBySomeSignal, "");
}

TEST(StackGuardDeathTest, HandlerThatReturnsDoesNotResumeTheDamagedFrame) {
    EXPECT_EXIT(
        {
            LorimelSetUseNewSBOHandler(1);
            ProcessHeapSetExceptionHandler(&ReturningHandler);
            StackGuardReport();
        },
        KilledBySomeSignal, "");
}

TEST(StackGuardDeathTest, RaiseWithoutHandlerEndsTheProcess) {
    EXPECT_EXIT(
        {
            ProcessHeapSetExceptionHandler(nullptr);
            ProcessHeapRaise(0xC0000409u, 1, 0, nullptr);
        },
        KilledBySomeSignal, "");
}

#ifdef _WIN32
// The module's own guard, seeded at load: its low byte is zero, which the
// value it starts with does not have.
extern "C" uintptr_t __stack_chk_guard;

TEST(StackGuardSeed, GuardIsSeededAtLoad) {
    EXPECT_EQ(__stack_chk_guard & 0xff, 0u) << std::hex << __stack_chk_guard;
    EXPECT_GT(__stack_chk_guard >> 8, 0u);
}
#endif

#ifndef DE4_UNDER_ASAN

// Writes `length` bytes into a 16-byte local buffer; the length comes from
// the caller at run time, so the compiler cannot see the overrun.
__attribute__((noinline)) void OverrunOwnBuffer(size_t length) {
    char local[16];
    volatile char* p = local;
    for (size_t i = 0; i < length; ++i) {
        p[i] = 0x5A;
    }
    asm volatile("" : : "r"(local) : "memory");
}

TEST(StackGuardDeathTest, RealOverrunEndsInTheHostsHandler) {
    volatile size_t length = 64;
    EXPECT_EXIT(
        {
            LorimelSetUseNewSBOHandler(1);
            ProcessHeapSetExceptionHandler(&ExitingHandler);
            OverrunOwnBuffer(length);
        },
        testing::ExitedWithCode(kHandledExit), "");
}

TEST(StackGuardDeathTest, RealOverrunWithZeroAnswerEndsTheProcess) {
    volatile size_t length = 64;
    EXPECT_EXIT(
        {
            LorimelSetUseNewSBOHandler(0);
            ProcessHeapSetExceptionHandler(&ExitingHandler);
            OverrunOwnBuffer(length);
        },
        KilledBySomeSignal, "");
}

TEST(StackGuardOverrun, WritingWithinTheBufferRaisesNothing) {
    ProcessHeapExceptionHandler previous = ProcessHeapSetExceptionHandler(&ExitingHandler);
    OverrunOwnBuffer(16);
    ProcessHeapSetExceptionHandler(previous);
    SUCCEED();
}

#endif  // DE4_UNDER_ASAN

}  // namespace
