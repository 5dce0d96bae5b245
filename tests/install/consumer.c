/* A program built against an installed libde4 only (its header, its
 * pkg-config file or its CMake package): the CSV export of a document on
 * stdout, as `de4 export -q` writes it.
 *
 *   consumer FILE.DBD
 */
#include <de4.h>
#include <stdio.h>

static int Write(void *user, const void *bytes, size_t length) {
    return fwrite(bytes, 1, length, (FILE *)user) == length ? 0 : 1;
}

int main(int argc, char **argv) {
    de4_document *doc;
    int rc;
    if (argc != 2) {
        fprintf(stderr, "usage: consumer FILE.DBD\n");
        return 2;
    }
    if ((doc = de4_new()) == NULL) return 1;
    rc = de4_open(doc, argv[1]);
    if (rc == DE4_OK) rc = de4_export_callback(doc, "csv", Write, stdout);
    if (rc != DE4_OK) fprintf(stderr, "consumer: %s: %s\n", argv[1], de4_errmsg(doc));
    de4_free(doc);
    return rc == DE4_OK ? 0 : 1;
}
