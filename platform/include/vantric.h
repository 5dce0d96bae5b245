/*
 * vantric, the host utility library: global options and wide strings.
 * Plus a control API through which a host sets the options.
 */
#ifndef DE4_PLATFORM_VANTRIC_H
#define DE4_PLATFORM_VANTRIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The input buffer size in kilobytes (first 32 bits of the answer). */
#define VANTRIC_OPTION_BUFFER_KB 112u

/* Copies the option's value into `answer` (at most *size bytes) and
 * answers 0; answers nonzero when the option is not set. On success
 * *size is set to the number of bytes written. */
uint32_t UTGetGlobalOption(uint32_t option, void* answer, uint32_t* size);

/* Copies an 8-bit zero-terminated text into 16-bit characters (each
 * byte widened as an unsigned value), with a 16-bit zero at the end. */
void UTwsstrcpy(uint16_t* destination, const char* source);

/* ---- control, for hosts and tests ---- */

/* Sets an option to `size` bytes (at most 16). */
void VantricSetOption(uint32_t option, const void* value, uint32_t size);
/* Sets an option to one 32-bit value. */
void VantricSetOptionU32(uint32_t option, uint32_t value);
/* Unsets an option: UTGetGlobalOption answers failure for it. */
void VantricClearOption(uint32_t option);

/* An option for the calling thread alone: while set, UTGetGlobalOption
 * answers it on this thread instead of the global one. A host that reads
 * documents with different settings on several threads sets it around
 * its calls of the filter and clears it after. */
void VantricSetThreadOptionU32(uint32_t option, uint32_t value);
void VantricClearThreadOption(uint32_t option);

#ifdef __cplusplus
}
#endif

#endif
