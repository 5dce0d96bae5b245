/* Reading a DataEase database through libde4's C API: the field names,
 * then every live record, one line each, its position first and the
 * values as de4 writes them (UTF-8, dates in ISO form), separated by '|';
 * at the end, how the records ended.
 *
 *   embed PATH/CUSTOMER.DBD
 */
#include <de4.h>
#include <stdio.h>

static int fail(de4_document *doc, const char *path) {
    fprintf(stderr, "embed: %s: %s\n", path, de4_errmsg(doc));
    de4_free(doc);
    return 1;
}

int main(int argc, char **argv) {
    de4_document *doc;
    de4_field field;
    de4_value value;
    de4_scan_end end;
    size_t count, i;
    int64_t position;
    int rc;

    /* Each struct the library fills says how big it is (de4.h, "Structs"). */
    DE4_INIT_SIZE(field);
    DE4_INIT_SIZE(value);
    DE4_INIT_SIZE(end);

    if (argc != 2) {
        fprintf(stderr, "usage: embed FILE.DBD\n");
        return 2;
    }
    if ((doc = de4_new()) == NULL) return 1;
    if (de4_set_option(doc, "date-format", "iso") != DE4_OK || de4_open(doc, argv[1]) != DE4_OK)
        return fail(doc, argv[1]);

    de4_field_count(doc, &count);
    printf("POSITION");
    for (i = 0; i < count; i++) {
        de4_field_get(doc, i, &field);
        printf("|%s", field.name);
    }
    printf("\n");

    while ((rc = de4_next(doc)) == DE4_ROW) {
        de4_record_position(doc, &position);
        printf("%lld", (long long)position);
        for (i = 0; i < count; i++) {
            de4_value_get(doc, i, &value);
            printf("|%s", value.text);
        }
        printf("\n");
    }
    if (rc != DE4_DONE) return fail(doc, argv[1]);

    de4_scan_end_get(doc, &end);
    printf("%llu records; %s\n", (unsigned long long)end.records, end.note);
    de4_free(doc);
    return 0;
}
