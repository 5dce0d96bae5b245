/* The offsets at which the page's worker reads the C API's structs from
 * the module's memory (worker.js, LAYOUT). Compiled into the module, so
 * that a change of de4.h that moves a member fails the build instead of
 * misreading values in the page. */
#include <stddef.h>

#include "de4.h"

_Static_assert(sizeof(void*) == 4, "the worker reads 32-bit pointers");
_Static_assert(offsetof(de4_field, column) == 4, "field.column");
_Static_assert(offsetof(de4_field, kind) == 8, "field.kind");
_Static_assert(offsetof(de4_field, display_width) == 12, "field.display_width");
_Static_assert(offsetof(de4_field, value_form) == 16, "field.value_form");
_Static_assert(offsetof(de4_field, value_length) == 20, "field.value_length");
_Static_assert(offsetof(de4_field, places) == 24, "field.places");
_Static_assert(sizeof(de4_field) == 40, "field size");
_Static_assert(offsetof(de4_value, type) == 0, "value.type");
_Static_assert(offsetof(de4_value, text) == 28, "value.text");
_Static_assert(offsetof(de4_value, text_length) == 32, "value.text_length");
_Static_assert(sizeof(de4_value) == 48, "value size");
_Static_assert(offsetof(de4_scan_end, kind) == 0, "end.kind");
_Static_assert(offsetof(de4_scan_end, records) == 8, "end.records");
_Static_assert(offsetof(de4_scan_end, data_size) == 24, "end.data_size");
_Static_assert(offsetof(de4_scan_end, error) == 32, "end.error");
_Static_assert(offsetof(de4_scan_end, warning) == 36, "end.warning");
_Static_assert(offsetof(de4_scan_end, note) == 40, "end.note");
_Static_assert(offsetof(de4_scan_end, invalid_dates) == 48, "end.invalid_dates");
_Static_assert(offsetof(de4_scan_end, unreadable_values) == 56, "end.unreadable_values");
_Static_assert(offsetof(de4_scan_end, skipped) == 64, "end.skipped");
_Static_assert(offsetof(de4_scan_end, encoding_warning) == 104, "end.encoding_warning");
_Static_assert(sizeof(de4_scan_end) == 112, "end size");
_Static_assert(offsetof(de4_info, data_size) == 16, "info.data_size");
_Static_assert(sizeof(de4_info) == 32, "info size");
_Static_assert(offsetof(de4_warning, kind) == 0, "warning.kind");
_Static_assert(offsetof(de4_warning, text) == 4, "warning.text");
_Static_assert(sizeof(de4_warning) == 8, "warning size");
_Static_assert(offsetof(de4_column, nulls) == 8, "column.nulls");
_Static_assert(offsetof(de4_column, text_offsets) == 20, "column.text_offsets");
_Static_assert(offsetof(de4_column, text_lengths) == 24, "column.text_lengths");
_Static_assert(offsetof(de4_column, text) == 28, "column.text");
_Static_assert(sizeof(de4_column) == 32, "column size");
