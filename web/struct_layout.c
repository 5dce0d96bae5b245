/* The offsets at which the page's worker reads the C API's structs from
 * the module's memory (worker.js, LAYOUT): the worker takes them from
 * this table when the module starts, so that a struct that grows or
 * changes in de4.h moves the worker's reads with it instead of
 * misreading values in the page. For each struct, its size and then the
 * offsets of the members the worker reads, in the order of worker.js's
 * LAYOUT_MEMBERS. */
#include <stddef.h>
#include <stdint.h>

#include "de4.h"

_Static_assert(sizeof(void*) == 4, "the worker reads 32-bit pointers");
_Static_assert(sizeof(size_t) == 4, "the worker writes a struct's size as 32 bits");

#define AT(type, member) ((uint32_t)offsetof(type, member))

static const uint32_t kLayout[] = {
    (uint32_t)sizeof(de4_field), AT(de4_field, name), AT(de4_field, column), AT(de4_field, kind),
    AT(de4_field, display_width), AT(de4_field, value_form), AT(de4_field, value_length),
    AT(de4_field, places),
    (uint32_t)sizeof(de4_value), AT(de4_value, type), AT(de4_value, text),
    AT(de4_value, text_length),
    (uint32_t)sizeof(de4_scan_end), AT(de4_scan_end, kind), AT(de4_scan_end, records),
    AT(de4_scan_end, data_size), AT(de4_scan_end, error), AT(de4_scan_end, warning),
    AT(de4_scan_end, note), AT(de4_scan_end, invalid_dates), AT(de4_scan_end, unreadable_values),
    AT(de4_scan_end, skipped), AT(de4_scan_end, encoding_warning),
    (uint32_t)sizeof(de4_info), AT(de4_info, data_size),
    (uint32_t)sizeof(de4_warning), AT(de4_warning, kind), AT(de4_warning, text),
    (uint32_t)sizeof(de4_column), AT(de4_column, nulls), AT(de4_column, text_offsets),
    AT(de4_column, text_lengths), AT(de4_column, text),
};

/* The table, and in `*count` its number of entries (which the worker
 * checks against the members it expects). */
const uint32_t* de4_web_layout(uint32_t* count) {
    *count = (uint32_t)(sizeof kLayout / sizeof kLayout[0]);
    return kLayout;
}
