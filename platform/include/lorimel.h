/*
 * lorimel, the host core library: the one query the filter makes of it.
 */
#ifndef DE4_PLATFORM_LORIMEL_H
#define DE4_PLATFORM_LORIMEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero: a damaged stack guard is raised as an exception the host may
 * handle; zero: it ends the process at once. */
uint32_t Win32VGetUseNewSBOHandler(void);

/* ---- control, for hosts and tests ---- */
void LorimelSetUseNewSBOHandler(uint32_t answer);

#ifdef __cplusplus
}
#endif

#endif
