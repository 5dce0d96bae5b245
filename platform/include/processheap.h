/*
 * The process heap and structured exceptions, as the filter expects them
 * from the operating system, plus a control API for hosts and tests.
 */
#ifndef DE4_PLATFORM_PROCESSHEAP_H
#define DE4_PLATFORM_PROCESSHEAP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- what the filter calls ---- */

/* The filter imports these as GetProcessHeap, HeapAlloc, HeapFree and
 * RaiseException. The Windows SDK declares those names too, with other
 * types, so here they have names of their own, and only the symbols carry
 * the imported names: on ELF through the assembler names below, in the
 * Windows DLL through its export table (platform/CMakeLists.txt). */
#ifdef _WIN32
#define PROCESSHEAP_SYMBOL(name)
#else
#define PROCESSHEAP_SYMBOL(name) __asm__(name)
#endif

/* The one heap of the process (never null). */
void* ProcessHeapHandle(void) PROCESSHEAP_SYMBOL("GetProcessHeap");
/* A block of `bytes` bytes, or null when the heap refuses. `flags` 0, or
 * PROCESSHEAP_ZERO_MEMORY for a block of zero bytes. */
void* ProcessHeapAlloc(void* heap, uint32_t flags, size_t bytes) PROCESSHEAP_SYMBOL("HeapAlloc");
#define PROCESSHEAP_ZERO_MEMORY 0x00000008u
/* Answers nonzero when the block went back to the heap. */
int32_t ProcessHeapFree(void* heap, uint32_t flags, void* block) PROCESSHEAP_SYMBOL("HeapFree");

#define PROCESSHEAP_NONCONTINUABLE 1u
#define PROCESSHEAP_STACK_BUFFER_OVERRUN 0xC0000409u

/* Hands the exception to the installed handler, which must not return
 * (it ends the process or jumps away). Without a handler, or when the
 * handler returns from a non-continuable exception, the process ends. */
void ProcessHeapRaise(uint32_t code, uint32_t flags, uint32_t argCount,
                      const uintptr_t* args) PROCESSHEAP_SYMBOL("RaiseException");

/* ---- control, for hosts and tests ---- */

typedef void (*ProcessHeapExceptionHandler)(uint32_t code, uint32_t flags,
                                            uint32_t argCount,
                                            const uintptr_t* args);
/* Installs the handler (null: none) and answers the previous one. */
ProcessHeapExceptionHandler ProcessHeapSetExceptionHandler(
    ProcessHeapExceptionHandler handler);

/* Make the n-th allocation from now refuse (1: the next one); 0 disarms.
 * These two exist in the build tree's heap only, not in installed copies. */
void ProcessHeapFailAt(uint64_t n);
/* Make every allocation from the n-th on refuse; 0 disarms. */
void ProcessHeapFailFrom(uint64_t n);
/* Blocks allocated and not yet freed. */
int64_t ProcessHeapLiveCount(void);
/* Allocations asked for since the process started (refused ones too). */
uint64_t ProcessHeapAllocCount(void);

#ifdef __cplusplus
}
#endif

#endif
