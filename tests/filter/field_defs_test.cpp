// The field definitions handed to the host: the five words per field kind,
// and what VwStreamSection sends, in which order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "definition/field_defs.h"

namespace {

struct WordsCase {
    const char* what;
    uint8_t fieldType, subKind, width, places, format, size;
    uint32_t valueForm, numberStyle, numberFlags, valueLength, displayCode;
};

// One row per line of the table of kinds, plus the boundaries in it.
const WordsCase kWordsCases[] = {
    // number, kind 0: integers of size 1, 2, 4; 8-byte values of size 8
    {"number kind 0 size 8", 3, 0, 10, 0, 0, 8, 4, 0, 8, 0, 2},
    {"number kind 0 size 2", 3, 0, 10, 0, 0, 2, 0, 0, 8, 0, 2},
    {"number kind 0 size 1", 3, 0, 3, 0, 0, 1, 0, 0, 8, 0, 2},
    {"number kind 0 size 4", 3, 0, 10, 2, 0, 4, 0, 0, 8, 0, 2},
    // kinds 1 and 2 announce width - places - 1, never below 0
    {"number kind 1 size 8", 3, 1, 10, 2, 0, 8, 4, 4, 8, 7, 2},
    {"number kind 1 size 4", 3, 1, 10, 2, 0, 4, 2, 4, 8, 7, 2},
    {"number kind 1 narrow", 3, 1, 3, 5, 0, 4, 2, 4, 8, 0, 2},
    {"number kind 1 exactly 0", 3, 1, 3, 2, 0, 4, 2, 4, 8, 0, 2},
    {"number kind 1 size 6", 3, 1, 12, 0, 0, 6, 2, 4, 8, 11, 2},
    {"number kind 2 size 8", 3, 2, 10, 2, 0, 8, 4, 4, 8, 7, 1},
    {"number kind 2 size 4", 3, 2, 9, 3, 0, 4, 2, 4, 8, 5, 1},
    {"number kind 2 width 0", 3, 2, 0, 0, 0, 4, 2, 4, 8, 0, 1},
    {"number kind 3", 3, 3, 10, 2, 0, 8, 0, 0, 8, 0, 2},
    {"number kind 255", 3, 255, 10, 2, 0, 4, 0, 0, 8, 0, 2},
    // numeric strings by format
    {"numeric string format 3", 2, 0, 10, 0, 3, 10, 11, 0, 0, 12, 1},
    {"numeric string format 4", 2, 0, 10, 0, 4, 10, 11, 0, 0, 14, 1},
    {"numeric string format 127", 2, 9, 10, 0, 127, 14, 11, 0, 0, 14, 1},
    {"numeric string format 0", 2, 0, 10, 0, 0, 6, 11, 0, 0, 10, 1},
    {"numeric string format 5", 2, 0, 10, 0, 5, 6, 11, 0, 0, 10, 1},
    {"numeric string format 255 width 255", 2, 0, 255, 0, 255, 6, 11, 0, 0, 255, 1},
    {"numeric string format 4 width 255", 2, 0, 255, 0, 4, 6, 11, 0, 0, 259, 1},
    // choices by width, dates and times as their eight characters
    {"choice", 8, 0, 12, 0, 3, 2, 11, 0, 0, 12, 1},
    {"date", 4, 0, 8, 0, 0, 6, 11, 0, 0, 8, 1},
    {"time", 5, 0, 8, 0, 0, 6, 11, 0, 0, 8, 1},
    // text and the kinds without conversion by size
    {"text", 1, 0, 20, 0, 0, 30, 11, 0, 0, 30, 1},
    {"kind 0", 0, 0, 20, 0, 0, 5, 11, 0, 0, 5, 1},
    {"kind 6", 6, 2, 20, 3, 4, 7, 11, 0, 0, 7, 1},
    {"kind 7", 7, 1, 20, 2, 127, 9, 11, 0, 0, 9, 1},
};

TEST(FieldDefWords, FiveWordsByKind) {
    for (const WordsCase& c : kWordsCases) {
        SCOPED_TRACE(c.what);
        FieldDesc desc{};
        desc.fieldType = c.fieldType;
        desc.subKind = c.subKind;
        desc.width = c.width;
        desc.places = c.places;
        desc.format = c.format;
        desc.size = c.size;
        // A record left over from a number field: every word must be set.
        FieldDefRecord def;
        std::memset(&def, 0x5A, sizeof def);
        FieldDefWords(desc, &def);
        EXPECT_EQ(def.valueForm, c.valueForm);
        EXPECT_EQ(def.numberStyle, c.numberStyle);
        EXPECT_EQ(def.numberFlags, c.numberFlags);
        EXPECT_EQ(def.valueLength, c.valueLength);
        EXPECT_EQ(def.displayCode, c.displayCode);
    }
}

}  // namespace
