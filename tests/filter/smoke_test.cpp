/*
 * Checks that a filter record can be allocated and freed.
 */
#include <gtest/gtest.h>

#include "de4filter.h"

TEST(Smoke, AllocAndFree) {
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    VwFreeProc(proc);
}
