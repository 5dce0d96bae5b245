/* make bench: every record of a document read through libde4's C API,
 * one at a time with every value asked for (next), or in batches of
 * 65536 records (batch). Prints the records and text bytes seen.
 *
 *   capi_read next|batch FILE.DBD */
#include <de4.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    de4_document *doc;
    de4_value value;
    DE4_INIT_SIZE(value);
    de4_column column;
    DE4_INIT_SIZE(column);
    size_t count, i, rows, r;
    unsigned long long records = 0, bytes = 0;
    int rc;

    if (argc != 3 || (strcmp(argv[1], "next") != 0 && strcmp(argv[1], "batch") != 0)) {
        fprintf(stderr, "usage: capi_read next|batch FILE.DBD\n");
        return 2;
    }
    if ((doc = de4_new()) == NULL || de4_open(doc, argv[2]) != DE4_OK) {
        fprintf(stderr, "capi_read: %s: %s\n", argv[2], de4_errmsg(doc));
        de4_free(doc);
        return 1;
    }
    de4_field_count(doc, &count);
    if (strcmp(argv[1], "next") == 0) {
        while ((rc = de4_next(doc)) == DE4_ROW) {
            for (i = 0; i < count; i++) {
                de4_value_get(doc, i, &value);
                bytes += value.text_length;
            }
            records++;
        }
    } else {
        while ((rc = de4_batch_next(doc, 65536, &rows)) == DE4_ROW) {
            for (i = 0; i < count; i++) {
                de4_batch_column_get(doc, i, &column);
                for (r = 0; r < rows; r++) bytes += column.text_lengths[r];
            }
            records += rows;
        }
    }
    if (rc != DE4_DONE) {
        fprintf(stderr, "capi_read: %s: %s\n", argv[2], de4_errmsg(doc));
        de4_free(doc);
        return 1;
    }
    printf("%llu records, %llu bytes of text\n", records, bytes);
    de4_free(doc);
    return 0;
}
