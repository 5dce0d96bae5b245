/* Structs that grow. Built twice: an older program (this de4.h) under a
 * library whose structs have one more member each (DE4_LAYOUT_OLDER_PROGRAM
 * 1), and a newer program (the grown header) under this library (0).
 * Each struct the library fills sits in memory filled with a pattern, and
 * after the call: the library wrote no byte past what the program's size
 * allows, `size` says how much it filled, the members read right; sizes
 * below the first layout answer DE4_MISUSE and leave the memory as it
 * was; the callback structs' sizes tell what they hold.
 *
 *   capi_layout_older, capi_layout_newer     (DE4_SAMPLE compiled in)
 *
 * The exit status is the number of failed checks. */
#define _XOPEN_SOURCE 700
#include <de4.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "windows_compat.h"

/* How much of a struct the library fills: an older program's struct
 * whole; of a newer program's, the library's own struct, which ends where
 * the newer member begins. */
#if DE4_LAYOUT_OLDER_PROGRAM
#define LIBRARY_FILLS(type) sizeof(type)
#define LIBRARY_HANDS(type) (sizeof(type) + sizeof(uint64_t))
#else
#define LIBRARY_FILLS(type) offsetof(type, newer_member)
#define LIBRARY_HANDS(type) offsetof(type, newer_member)
#endif

#define PATTERN 0xA5

/* A struct with guard bytes after it, all set to the pattern but `size`. */
#define BOX(type)                  \
    struct {                       \
        type s;                    \
        unsigned char after[24];   \
    }
#define ARM(box)                                \
    do {                                        \
        memset(&(box), PATTERN, sizeof(box));   \
        (box).s.size = sizeof((box).s);         \
    } while (0)

/* Bytes [from, n) of `p` still hold the pattern. */
static int untouched(const void *p, size_t from, size_t n) {
    const unsigned char *b = p;
    for (size_t i = from; i < n; i++) {
        if (b[i] != PATTERN) {
            return 0;
        }
    }
    return 1;
}

/* After a call that answered DE4_OK: the size the library filled, and
 * nothing written after it (the newer member of a newer program, the guard
 * bytes). */
#define CHECK_FILLED(box, type)                                                  \
    do {                                                                         \
        CHECK((box).s.size == LIBRARY_FILLS(type));                              \
        CHECK(untouched(&(box), LIBRARY_FILLS(type), sizeof(box)));              \
    } while (0)

/* A size that cuts into the first layout: DE4_MISUSE, nothing written. */
#define CHECK_TOO_SMALL(call, box, type, last)                                   \
    do {                                                                         \
        const size_t sizes_[] = {0, sizeof(size_t), offsetof(type, last)};       \
        for (size_t k_ = 0; k_ < 3; k_++) {                                      \
            ARM(box);                                                            \
            (box).s.size = sizes_[k_];                                           \
            CHECK((call) == DE4_MISUSE);                                         \
            CHECK((box).s.size == sizes_[k_]);                                   \
            CHECK(untouched(&(box), sizeof(size_t), sizeof(box)));               \
        }                                                                        \
    } while (0)

static void check_document(void) {
    BOX(de4_info) info;
    BOX(de4_field) field;
    BOX(de4_value) value;
    BOX(de4_column) column;
    BOX(de4_scan_end) end;
    BOX(de4_warning) warning;
    size_t rows = 0, count = 0;
    de4_document *doc = de4_new();
    CHECK(doc != NULL && de4_open(doc, DE4_SAMPLE) == DE4_OK);

    ARM(info);
    CHECK(de4_info_get(doc, &info.s) == DE4_OK);
    CHECK_FILLED(info, de4_info);
    CHECK(strcmp(info.s.path, DE4_SAMPLE) == 0 && info.s.data_size > 0 &&
          strcmp(info.s.filter_name, "CUSTOMER.DBD") == 0);
    CHECK_TOO_SMALL(de4_info_get(doc, &info.s), info, de4_info, filter_name);

    ARM(field);
    CHECK(de4_field_get(doc, 1, &field.s) == DE4_OK);
    CHECK_FILLED(field, de4_field);
    CHECK(strcmp(field.s.name, "NAME") == 0 && field.s.kind == DE4_KIND_TEXT &&
          field.s.display_width == 24 && field.s.places == -1);
    CHECK_TOO_SMALL(de4_field_get(doc, 1, &field.s), field, de4_field, display_code);

    CHECK(de4_next(doc) == DE4_ROW);
    ARM(value);
    CHECK(de4_value_get(doc, 1, &value.s) == DE4_OK);
    CHECK_FILLED(value, de4_value);
    CHECK(value.s.type == DE4_TYPE_TEXT && strcmp(value.s.text, "Harbor Supply Co") == 0 &&
          value.s.text_length == 16 && value.s.bytes_length == 16);
    ARM(value);
    CHECK(de4_value_get(doc, 0, &value.s) == DE4_OK);
    CHECK_FILLED(value, de4_value);
    CHECK(value.s.type == DE4_TYPE_INTEGER && value.s.integer == 1001);
    CHECK_TOO_SMALL(de4_value_get(doc, 1, &value.s), value, de4_value, bytes_length);

    CHECK(de4_batch_next(doc, 1000, &rows) == DE4_ROW && rows == 36);
    ARM(column);
    CHECK(de4_batch_column_get(doc, 0, &column.s) == DE4_OK);
    CHECK_FILLED(column, de4_column);
    CHECK(column.s.type == DE4_TYPE_INTEGER && column.s.integers[0] == 1008 && column.s.nulls[0] == 0);
    CHECK_TOO_SMALL(de4_batch_column_get(doc, 0, &column.s), column, de4_column, text);
    CHECK(de4_batch_next(doc, 1000, &rows) == DE4_DONE);

    ARM(end);
    CHECK(de4_scan_end_get(doc, &end.s) == DE4_OK);
    CHECK_FILLED(end, de4_scan_end);
    CHECK(end.s.records == 37 && end.s.kind != DE4_END_NONE && end.s.note[0] != 0 &&
          end.s.encoding_warning != NULL && end.s.encoding_first_position == -1);
    CHECK_TOO_SMALL(de4_scan_end_get(doc, &end.s), end, de4_scan_end, encoding_warning);

    CHECK(de4_warning_count(doc, &count) == DE4_OK);
    if (count > 0) {
        ARM(warning);
        CHECK(de4_warning_get(doc, 0, &warning.s) == DE4_OK);
        CHECK_FILLED(warning, de4_warning);
        CHECK(warning.s.kind[0] != 0 && warning.s.text[0] != 0);
        CHECK_TOO_SMALL(de4_warning_get(doc, 0, &warning.s), warning, de4_warning, text);
    }
    de4_free(doc);
}

/* The structs the library hands to a conversion's callbacks. */
struct heard {
    int progress, outcomes;
    size_t progress_size, outcome_size;
    int has_newest, has_damage;
    uint64_t documents, records;
};

static void on_progress(void *user, const de4_conversion_progress *p) {
    struct heard *h = user;
    h->progress++;
    h->progress_size = p->size;
    h->documents = p->documents;
}

static void on_outcome(void *user, const de4_conversion_outcome *o) {
    struct heard *h = user;
    h->outcomes++;
    h->outcome_size = o->size;
    h->records = o->records;
    h->has_damage = DE4_STRUCT_HAS(o, de4_conversion_outcome, damaged_places);
#if !DE4_LAYOUT_OLDER_PROGRAM
    h->has_newest = DE4_STRUCT_HAS(o, de4_conversion_outcome, newer_member);
#endif
}

static void check_callbacks(void) {
    struct heard h;
    char output[] = "/tmp/capi_layout_XXXXXX";
    char path[64];
    de4_conversion *c;
    if (!de4_feature_has("conversion")) {
        return;
    }
    memset(&h, 0, sizeof h);
    CHECK(mkdtemp(output) != NULL);
    snprintf(path, sizeof path, "%s/out.csv", output);
    c = de4_conversion_new();
    CHECK(de4_conversion_set_option(c, "output", path) == DE4_OK);
    CHECK(de4_conversion_add(c, DE4_SAMPLE) == DE4_OK);
    CHECK(de4_conversion_run(c, on_progress, on_outcome, &h) == DE4_OK);
    de4_conversion_free(c);
    remove(path);
#ifdef _WIN32
    _rmdir(output);
#else
    remove(output);
#endif
    CHECK(h.progress > 0 && h.progress_size == LIBRARY_HANDS(de4_conversion_progress));
    CHECK(h.documents == 1);
    CHECK(h.outcomes == 1 && h.outcome_size == LIBRARY_HANDS(de4_conversion_outcome));
    CHECK(h.records == 37 && h.has_damage && !h.has_newest);
}

int main(void) {
    check_document();
    check_callbacks();
    if (failures == 0) {
        printf("%s program, %s library: no struct written past, none misread\n",
               DE4_LAYOUT_OLDER_PROGRAM ? "older" : "newer",
               DE4_LAYOUT_OLDER_PROGRAM ? "newer" : "older");
    }
    return failures;
}
