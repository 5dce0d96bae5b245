/* A build that left optional parts out (DE4_WITH_SQLITE=OFF,
 * DE4_WITH_XLSX=OFF): every call of de4.h links; de4_features.h and
 * de4_feature_has agree on what is there; a call of a part that is not
 * there answers DE4_UNSUPPORTED with a message naming it, and changes
 * nothing; the rest (csv) works.
 *
 *   capi_minimal_check DIR     (DE4_SAMPLE compiled in; DIR for outputs)
 *
 * The exit status is the number of failed checks. */
#define _XOPEN_SOURCE 700
#include <de4.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"

/* `status` is DE4_UNSUPPORTED and `message` names `part`. (The macro
 * makes the call before it reads the message.) */
#define CHECK_UNSUPPORTED(call, message, part)                  \
    do {                                                        \
        int status_ = (call);                                   \
        check_unsupported(status_, (message), (part), __LINE__); \
    } while (0)
static void check_unsupported(int status, const char *message, const char *part, int line) {
    if (status != DE4_UNSUPPORTED || message == NULL || strstr(message, part) == NULL) {
        ++failures;
        fprintf(stderr, "%s:%d: answered %s, \"%s\"; not DE4_UNSUPPORTED about %s\n", __FILE__,
                line, de4_status_name(status), message ? message : "(null)", part);
    }
}

static int exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

static void noop_document(void *user, const char *path) { (void)user, (void)path; }

static void check_conversion(void) {
    const char *operands[] = {DE4_SAMPLE};
    const char *columns[] = {"NAME"};
    de4_conversion *c;
    CHECK(de4_feature_has("conversion") == DE4_HAVE_CONVERSION);
    if (DE4_HAVE_CONVERSION) {
        return;
    }
    c = de4_conversion_new();
    CHECK(c != NULL);
    CHECK_UNSUPPORTED(de4_conversion_set_option(c, "format", "csv"),
                      de4_conversion_errmsg(c), "batch conversion");
    CHECK(de4_conversion_errcode(c) == DE4_UNSUPPORTED);
    CHECK_UNSUPPORTED(de4_conversion_set_columns(c, columns, 1),
                      de4_conversion_errmsg(c), "batch conversion");
    CHECK_UNSUPPORTED(de4_conversion_add(c, DE4_SAMPLE),
                      de4_conversion_errmsg(c), "batch conversion");
    CHECK_UNSUPPORTED(de4_conversion_run(c, NULL, NULL, NULL),
                      de4_conversion_errmsg(c), "batch conversion");
    de4_conversion_free(c);
    /* The handle check comes first, as everywhere. */
    CHECK(de4_conversion_run(NULL, NULL, NULL, NULL) == DE4_MISUSE);
    CHECK(de4_documents_list(operands, 1, 0, noop_document, NULL, NULL) == DE4_UNSUPPORTED);
}

static void check_formats(const char *dir) {
    static const struct {
        const char *format, *file;
        int have;
    } parts[] = {{"sqlite", "out.db", DE4_HAVE_SQLITE}, {"xlsx", "out.xlsx", DE4_HAVE_XLSX}};
    char path[1024];
    de4_scan_end end;
    size_t i;
    de4_document *doc = de4_new();
    CHECK(doc != NULL && de4_open(doc, DE4_SAMPLE) == DE4_OK);
    for (i = 0; i < sizeof parts / sizeof parts[0]; i++) {
        CHECK(de4_feature_has(parts[i].format) == parts[i].have);
        if (parts[i].have) {
            continue;
        }
        snprintf(path, sizeof path, "%s/%s", dir, parts[i].file);
        CHECK_UNSUPPORTED(de4_export_file(doc, parts[i].format, path), de4_errmsg(doc),
                          parts[i].format);
        CHECK(!exists(path));
    }
    snprintf(path, sizeof path, "%s/out.csv", dir);
    CHECK(de4_export_file(doc, "csv", path) == DE4_OK && exists(path));
    DE4_INIT_SIZE(end);
    CHECK(de4_scan_end_get(doc, &end) == DE4_OK && end.records > 0);
    de4_free(doc);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: capi_minimal_check DIR\n");
        return 2;
    }
    mkdir(argv[1], 0777);
    CHECK(strcmp(de4_status_name(DE4_UNSUPPORTED), "DE4_UNSUPPORTED") == 0);
    CHECK(de4_feature_has("linked-filter") == DE4_HAVE_LINKED_FILTER);
    CHECK(de4_feature_has("no such part") == 0 && de4_feature_has(NULL) == 0);
    check_conversion();
    check_formats(argv[1]);
    if (failures == 0) {
        printf("the minimal build links and refuses what it left out\n");
    }
    return failures;
}
