/* The C tests' checks: CHECK counts a failed condition, names it with its
 * file and line, and goes on; a test's exit status is `failures`. */
#ifndef DE4_TESTS_CAPI_CHECK_H
#define DE4_TESTS_CAPI_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            ++failures;                                                              \
            fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                            \
    } while (0)

#endif
