/* The C API as a C11 program sees it: the sample and built databases read
 * through de4.h, compared with what the de4 command writes for them.
 *
 *   capi_test [CASE]   (DE4_EXE, DE4_SAMPLE: compiled in)
 *
 * Each CHECK that fails prints its line; the exit status is the number of
 * failed checks (0: all passed). */
#define _XOPEN_SOURCE 700
#include <de4.h>
#include <errno.h>
#ifndef _WIN32
#include <ftw.h>
#endif
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.h"

#include "windows_compat.h"

/* Runs a table of test cases against databases built in a temporary directory and against the
   sample, and counts the checks that fail. What is expected comes from values written in the
   tests, from de4's own standard output, or from a second handle that reads the same data another
   way. A failed check is counted and the case goes on, so the code after a check must cope with
   the failure or return. main has to fill dir and write the fixtures before a case runs, because
   fixture() builds its paths from dir. */
static int failures = 0;
static int checks = 0;

/* The do/while makes the macro one statement, so it can stand after an if or else without braces,
   as heard_outcome uses it. The condition is evaluated once, so a call with effects can be written
   inside it. A failure does not leave the function: where a later line would use a null handle,
   the caller tests again and returns. */
#define CHECK(cond)                                                        \
    do {                                                                   \
        ++checks;                                                          \
        if (!(cond)) {                                                     \
            ++failures;                                                    \
            fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                  \
    } while (0)

/* The call is made once and its answer kept in got_, since it is needed for the comparison and
   again for the message. expected is written out twice and may be evaluated twice, so it should be
   a constant or a plain field. Values the call fills in can be used in the next statement. */
#define CHECK_STATUS(call, expected)                                               \
    do {                                                                           \
        int got_ = (call);                                                         \
        ++checks;                                                                  \
        if (got_ != (expected)) {                                                  \
            ++failures;                                                            \
            fprintf(stderr, "%s:%d: %s answered %s, not %s\n", __FILE__, __LINE__, #call, \
                    de4_status_name(got_), de4_status_name(expected));             \
        }                                                                          \
    } while (0)

/* A null got counts as a failure and is printed as (null) instead of reaching strcmp. expected has
   no such guard and must be a real string. The comparison stops at the first zero byte, so outputs
   that may hold zeros are compared by size and memcmp elsewhere. */
#define CHECK_STR(got, expected)                                                         \
    do {                                                                                 \
        const char *g_ = (got), *e_ = (expected);                                        \
        ++checks;                                                                        \
        if (g_ == NULL || strcmp(g_, e_) != 0) {                                         \
            ++failures;                                                                  \
            fprintf(stderr, "%s:%d: %s is \"%s\", not \"%s\"\n", __FILE__, __LINE__, #got, \
                    g_ ? g_ : "(null)", e_);                                             \
        }                                                                                \
    } while (0)

/* The temporary directory of this run. main writes a template here and mkdtemp replaces its last
   six characters in place; from then on it is only read. */
static char dir[256];

/* Answers a path in the temporary directory from a ring of eight static buffers, so nothing has to
   be freed and several paths can stand in one expression. The ninth call writes over the buffer of
   the first: a pointer that is kept holds its path through the next seven calls. A path longer
   than 511 bytes is cut. */
static const char *fixture(const char *name) {
    static char paths[8][512];
    static int next = 0;
    char *p = paths[next++ % 8];
    snprintf(p, 512, "%s/%s", dir, name);
    return p;
}

/* ---- growing byte buffers ---------------------------------------------- */

typedef struct {
    /* Owned by the buffer and freed by release(). Null until the first append; after that a zero
       byte follows the contents, so text can go straight to the string functions. */
    char *data;
    /* Bytes held, without the closing zero. Setting it to 0 empties the buffer and keeps its
       memory, which the loops use to fill one buffer again and again. */
    size_t size;
    size_t cap;
} Buffer;

/* Grows to twice what is needed, counting one byte for the closing zero. From an empty buffer, 4
   bytes give a capacity of (0 + 4 + 1) * 2 = 10, and 5 more then fit exactly. A zeroed Buffer
   needs no other set-up, as realloc takes a null pointer. Appending 0 bytes still allocates and
   leaves "". The bytes must not lie in b itself, as realloc may move them. */
static void append(Buffer *b, const void *bytes, size_t n) {
    if (b->size + n + 1 > b->cap) {
        b->cap = (b->size + n + 1) * 2;
        b->data = realloc(b->data, b->cap);
        if (b->data == NULL) abort();
    }
    memcpy(b->data + b->size, bytes, n);
    b->size += n;
    b->data[b->size] = '\0';
}

static void append_str(Buffer *b, const char *s) { append(b, s, strlen(s)); }

/* Leaves the buffer as a zeroed one, so it can be appended to again afterwards, as
   test_columns_by_list does with b between exports. */
static void release(Buffer *b) {
    free(b->data);
    b->data = NULL;
    b->size = b->cap = 0;
}

/* The callback given to exports and traces; user must point to a Buffer. Since it appends, the
   result is the same whether the output comes in one piece or in many. Returning 0 lets the export
   go on; refuse() shows the other answer. */
static int collect(void *user, const void *bytes, size_t length) {
    append((Buffer *)user, bytes, length);
    return 0;
}

/* What `de4 ARGS` writes to stdout. */
static Buffer run_de4(const char *args) {
    /* The arguments pass through a shell, so a value with blanks or a semicolon needs its own
       quotes, as in -d ';'. The command's exit status is not looked at: a command that fails shows
       up as short or different output, which is why callers also check the size. The caller
       releases the buffer. */
    Buffer out = {0};
    char command[2048];
    char chunk[4096];
    size_t n;
    FILE *p;
#ifdef _WIN32
    /* de4.exe beside this program, through cmd /c: the whole line in
     * quotes, which cmd takes off, and the program's name in its own. */
    char exe[MAX_PATH];
    char *slash;
    GetModuleFileNameA(NULL, exe, sizeof exe);
    slash = strrchr(exe, '\\');
    /* Puts de4.exe in the place of this program's own name. For C:\x\capi_test.exe the name starts
       at character 5, so five bytes fewer are left to write in. Without a backslash the whole
       buffer is overwritten. */
    snprintf(slash != NULL ? slash + 1 : exe,
             sizeof exe - (slash != NULL ? (size_t)(slash + 1 - exe) : 0), "de4.exe");
    snprintf(command, sizeof command, "\"\"%s\" %s\"", exe, args);
    /* cmd quotes with double quotes only. */
    for (slash = command; *slash; slash++) {
        if (*slash == '\'') *slash = '"';
    }
    /* Binary mode keeps CR LF pairs as the command wrote them; text mode would shorten them and
       the comparison by bytes would fail. */
    p = popen(command, "rb");
#else
    snprintf(command, sizeof command, "%s %s", DE4_EXE, args);
    p = popen(command, "r");
#endif
    if (p == NULL) abort();
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) append(&out, chunk, n);
    pclose(p);
    /* No output becomes an empty string instead of a null pointer, so callers can hand data to
       strcmp. */
    if (out.data == NULL) append(&out, "", 0);
    return out;
}

/* Gives back an opened handle that the caller frees, or NULL. The message has to be printed before
   de4_free, since it belongs to the handle. A failed open is only printed here, not counted; the
   caller's own check of the pointer does that. */
static de4_document *open_doc(const char *path) {
    de4_document *doc = de4_new();
    int rc = de4_open(doc, path);
    if (rc != DE4_OK) {
        fprintf(stderr, "%s: %s (%s)\n", path, de4_errmsg(doc), de4_status_name(rc));
        de4_free(doc);
        return NULL;
    }
    return doc;
}

/* The current record as a TSV line: position, then the values' texts. */
static void record_line(de4_document *doc, Buffer *line) {
    /* Needs a current record, from de4_next or de4_read_record. The line has the form of de4's TSV
       export with positions and without a header, so the two can be compared as they are. It is
       appended: a caller who wants one record alone sets size to 0 first. */
    size_t count, i;
    int64_t position;
    char number[32];
    de4_value v;
    /* Output structs are prepared once before a getter first fills them; that one preparation
       serves the whole loop. */
    DE4_INIT_SIZE(v);
    de4_field_count(doc, &count);
    de4_record_position(doc, &position);
    /* The cast fits %lld on platforms where int64_t is a long and not a long long. */
    snprintf(number, sizeof number, "%lld", (long long)position);
    append_str(line, number);
    for (i = 0; i < count; i++) {
        de4_value_get(doc, i, &v);
        append(line, "\t", 1);
        /* Appended by its length and not as a string. A null value has length 0 and so leaves an
           empty column, for example "112", a tab, a tab and then the next text. */
        append(line, v.text, v.text_length);
    }
    append(line, "\n", 1);
}

/* ---- the tests ------------------------------------------------------------ */

static void test_version_and_statuses(void) {
    /* Built from the three version macros, so a header and a library of different versions fail
       here. */
    char expected[32];
    int codes[] = {DE4_OK, DE4_ERROR, DE4_MISUSE, DE4_NOMEM, DE4_RANGE, DE4_BAD_OPTION,
                   DE4_FILTER_NOT_FOUND, DE4_CANNOT_OPEN, DE4_NOT_DEFINITION, DE4_NO_DATA_FILE,
                   DE4_NO_FIELDS, DE4_NO_RECORD, DE4_READ_FAILED, DE4_OUTPUT, DE4_ROW, DE4_DONE};
    size_t i, j;
    snprintf(expected, sizeof expected, "%d.%d.%d", DE4_VERSION_MAJOR, DE4_VERSION_MINOR,
             DE4_VERSION_PATCH);
    CHECK_STR(de4_version(), expected);
    CHECK(de4_version_number() == DE4_VERSION_NUMBER);
    for (i = 0; i < sizeof codes / sizeof codes[0]; i++) {
        CHECK(strncmp(de4_status_name(codes[i]), "DE4_", 4) == 0);
        /* The fallback name also begins with DE4_, so the prefix test alone would let a code
           without a name pass. */
        CHECK(strcmp(de4_status_name(codes[i]), "DE4_UNKNOWN") != 0);
        CHECK(strlen(de4_status_text(codes[i])) > 0);
        /* Each code is compared with the ones before it, which covers every pair once: 16 codes
           make 120 comparisons. A new status is tested only after it is added to codes. */
        for (j = 0; j < i; j++) CHECK(strcmp(de4_status_name(codes[i]), de4_status_name(codes[j])) != 0);
    }
    CHECK_STR(de4_status_name(DE4_NO_DATA_FILE), "DE4_NO_DATA_FILE");
    CHECK_STR(de4_status_name(-5), "DE4_UNKNOWN");
    /* The names go by number from 0, and 8 is the first number without one. A further format moves
       that boundary and these lines with it. */
    CHECK_STR(de4_format_name(0), "csv");
    CHECK_STR(de4_format_name(6), "sqlite");
    CHECK_STR(de4_format_name(7), "xlsx");
    CHECK(de4_format_name(8) == NULL);
}

static void test_schema_of_the_sample(void) {
    /* One row for each field, in field order. Display width and value length are kept apart
       because they differ: TAX ID has 11 and 13, POSTCODE 10 and 9. The int32 rows have length 0,
       and places is -1 except in the two floating-point rows. */
    static const struct {
        const char *name;
        int kind;
        uint32_t width, form, length;
        int places;
    } expected[] = {
        {"CUSTOMER NO", DE4_KIND_INTEGER, 6, DE4_FORM_INT32, 0, -1},
        {"NAME", DE4_KIND_TEXT, 24, DE4_FORM_TEXT, 24, -1},
        {"CITY", DE4_KIND_TEXT, 16, DE4_FORM_TEXT, 16, -1},
        {"CUSTOMER SINCE", DE4_KIND_TEXT, 8, DE4_FORM_TEXT, 8, -1},
        {"BEST CALL TIME", DE4_KIND_TEXT, 8, DE4_FORM_TEXT, 8, -1},
        {"ACCOUNT", DE4_KIND_TEXT, 8, DE4_FORM_TEXT, 8, -1},
        {"TAX ID", DE4_KIND_TEXT, 11, DE4_FORM_TEXT, 13, -1},
        {"PHONE", DE4_KIND_TEXT, 14, DE4_FORM_TEXT, 18, -1},
        {"POSTCODE", DE4_KIND_TEXT, 10, DE4_FORM_TEXT, 9, -1},
        {"VISITS", DE4_KIND_INTEGER, 4, DE4_FORM_INT32, 0, -1},
        {"POINTS", DE4_KIND_INTEGER, 11, DE4_FORM_INT32, 0, -1},
        {"DISCOUNT", DE4_KIND_FLOAT32, 6, DE4_FORM_BYTES4, 4, 1},
        {"BALANCE", DE4_KIND_FLOAT64, 12, DE4_FORM_BYTES8, 9, 2},
        {"STATUS", DE4_KIND_TEXT, 9, DE4_FORM_TEXT, 9, -1},
    };
    de4_document *doc = open_doc(DE4_SAMPLE);
    de4_info info;
    DE4_INIT_SIZE(info);
    de4_field f;
    DE4_INIT_SIZE(f);
    size_t count = 0, i;
    CHECK(doc != NULL);
    /* The check above has counted the failure; the return keeps the null handle out of the calls
       that follow. */
    if (doc == NULL) return;
    CHECK_STATUS(de4_field_count(doc, &count), DE4_OK);
    CHECK(count == 14);
    /* The second bound keeps i inside the expected table if the document answers more than 14
       fields; the count check has reported that already. */
    for (i = 0; i < count && i < 14; i++) {
        CHECK_STATUS(de4_field_get(doc, i, &f), DE4_OK);
        CHECK_STR(f.name, expected[i].name);
        CHECK_STR(f.column, expected[i].name);
        CHECK(f.kind == expected[i].kind);
        CHECK(f.display_width == expected[i].width);
        CHECK(f.value_form == expected[i].form);
        CHECK(f.value_length == expected[i].length);
        CHECK(f.places == expected[i].places);
    }
    CHECK_STATUS(de4_info_get(doc, &info), DE4_OK);
    CHECK_STR(info.format_name, "DataEase 4.x");
    CHECK_STR(info.path, DE4_SAMPLE);
    /* Only the file's name is looked for, since the directory in front of it depends on where the
       sample lies. */
    CHECK(strstr(info.data_path, "CUSTOMER.DBM") != NULL);
    /* Records start 112 bytes apart, so this is room for 40. The scans below give 37, because a
       deleted record still takes up its room. */
    CHECK(info.data_size == 4480);
    CHECK_STR(info.filter_name, "CUSTOMER.DBD");
    CHECK(info.aliased == 0);
    de4_free(doc);
}

/* One value of every kind, as text, number and stored bytes. */
static void test_every_value_kind(void) {
    /* The field descriptions are checked first, then two records of values. A value is looked at
       in three ways: its type and number, its text in UTF-8, and the stored bytes, which options
       and conversions leave alone. */
    de4_document *doc = open_doc(fixture("KINDS.DBD"));
    de4_value v;
    DE4_INIT_SIZE(v);
    de4_field f;
    DE4_INIT_SIZE(f);
    CHECK(doc != NULL);
    if (doc == NULL) return;
    de4_field_get(doc, 0, &f);
    CHECK(f.kind == DE4_KIND_TEXT);
    de4_field_get(doc, 2, &f);
    CHECK(f.kind == DE4_KIND_INTEGER64 && f.value_form == DE4_FORM_BYTES8);
    de4_field_get(doc, 3, &f);
    CHECK(f.kind == DE4_KIND_FLOAT32 && f.places == 1);
    de4_field_get(doc, 4, &f);
    CHECK(f.kind == DE4_KIND_FLOAT64 && f.places == 2);

    /* Set after the open and before the first step, so the first record already has its date as
       1987-03-14 while the stored bytes remain 03/14/87. */
    CHECK_STATUS(de4_set_option(doc, "date-format", "iso"), DE4_OK);
    CHECK_STATUS(de4_next(doc), DE4_ROW);
    de4_value_get(doc, 0, &v); /* CP437 0x81 is u with diaeresis */
    CHECK(v.type == DE4_TYPE_TEXT);
    CHECK_STR(v.text, "Gr\xc3\xbcn");
    /* The two lengths differ because one stored byte becomes two in UTF-8: G, r, two bytes and n
       make 5, while the field holds 4. */
    CHECK(v.text_length == 5 && v.bytes_length == 4 && memcmp(v.bytes, "Gr\x81n", 4) == 0);
    de4_value_get(doc, 1, &v);
    CHECK(v.type == DE4_TYPE_INTEGER && v.integer == -7);
    CHECK_STR(v.text, "-7");
    CHECK(v.bytes_length == 4); /* the machine int32 the filter hands over */
    de4_value_get(doc, 2, &v);
    CHECK(v.type == DE4_TYPE_INTEGER && v.integer == 5000000000LL);
    CHECK(v.bytes_length == 8 && ((const unsigned char *)v.bytes)[0] == (5000000000LL & 0xff));
    de4_value_get(doc, 3, &v);
    CHECK(v.type == DE4_TYPE_REAL && v.real == 2.5 && v.places == 1);
    CHECK_STR(v.text, "2.5");
    CHECK(v.bytes_length == 4);
    de4_value_get(doc, 4, &v);
    /* -517.29 has no exact binary form, yet == is right here: the field is a 64-bit float, so it
       holds the same nearest double as the literal. 2.5 above is exact even in 32 bits. */
    CHECK(v.type == DE4_TYPE_REAL && v.real == -517.29 && v.places == 2);
    CHECK_STR(v.text, "-517.29");
    de4_value_get(doc, 5, &v);
    CHECK(v.type == DE4_TYPE_TEXT);
    CHECK_STR(v.text, "1987-03-14");
    CHECK(v.bytes_length == 8 && memcmp(v.bytes, "03/14/87", 8) == 0);
    de4_value_get(doc, 6, &v);
    CHECK_STR(v.text, "08:15:00");
    de4_value_get(doc, 7, &v);
    CHECK_STR(v.text, "173-85-6093");
    de4_value_get(doc, 8, &v);
    CHECK_STR(v.text, "large");

    /* The next record: value options change from here on. */
    CHECK_STATUS(de4_set_option(doc, "raw-numbers", "1"), DE4_OK);
    CHECK_STATUS(de4_next(doc), DE4_ROW);
    de4_value_get(doc, 1, &v);
    /* A null value has no bytes, but its text is an empty string and not a null pointer, so code
       that prints values needs no special case. */
    CHECK(v.type == DE4_TYPE_NULL && v.bytes == NULL && v.text_length == 0);
    CHECK_STR(v.text, "");
    de4_value_get(doc, 4, &v);
    CHECK(v.type == DE4_TYPE_TEXT);
    /* With raw-numbers a float turns into text. The hex digits follow the stored order, low byte
       first: read from the back they are 40934a449ba5e354, the double nearest to 1234.567. */
    CHECK_STR(v.text, "54e3a59b444a9340"); /* 1234.567 as its stored bytes */
    de4_value_get(doc, 1, &v);
    /* The values have the indexes 0 to 8, so 9 is one past the last. */
    CHECK_STATUS(de4_value_get(doc, 9, &v), DE4_RANGE);
    CHECK_STATUS(de4_next(doc), DE4_DONE);
    /* The end of the scan leaves no current record, so asking for a value is a wrong call and not
       an empty answer. Stepping again is allowed and answers DONE each time. */
    CHECK_STATUS(de4_value_get(doc, 0, &v), DE4_MISUSE);
    CHECK_STATUS(de4_next(doc), DE4_DONE);
    de4_free(doc);
}

/* The pull scan gives every record once, in order, with the positions and
 * the texts of de4's own export: the filter's scan resumes exactly where
 * its record break stopped it. */
static void test_pull_scan_equals_the_command(const char *path, const char *options) {
    /* Two readings of one database are built as text, one by stepping through the handle and one
       by the command, and must be equal to the last byte. That also covers the number of records,
       as one missing or repeated line changes the text. */
    de4_document *doc = open_doc(path);
    Buffer mine = {0}, theirs;
    char args[1024];
    int rc;
    CHECK(doc != NULL);
    if (doc == NULL) return;
    /* The options go to the command as they are, but the handle is given just this one. A call
       with another option needs a line here that sets it on the handle too, or the two sides would
       differ. */
    if (strstr(options, "iso")) de4_set_option(doc, "date-format", "iso");
    while ((rc = de4_next(doc)) == DE4_ROW) record_line(doc, &mine);
    CHECK_STATUS(rc, DE4_DONE);
    /* No header and a leading position, because that is the line record_line builds. */
    snprintf(args, sizeof args, "export -q -f tsv --no-header --with-position %s %s", options,
             path);
    theirs = run_de4(args);
    /* Tells a command that did not run apart from one whose output differs. */
    CHECK(theirs.size > 0);
    /* The pointer is null when the scan gave no record at all, since nothing was appended then. */
    CHECK(mine.data != NULL && strcmp(mine.data, theirs.data) == 0);
    release(&mine);
    release(&theirs);
    de4_free(doc);
}

static void test_many_records_one_at_a_time(void) {
    /* The fixture numbers its records from 0 in the first field, so a record's place in the scan
       says what it must hold. many_position gives the byte position expected for the same number. */
    de4_document *doc = open_doc(fixture("MANY.DBD"));
    de4_value v;
    DE4_INIT_SIZE(v);
    int64_t position;
    /* One flag for the whole loop, checked after it, so that a scan that goes wrong prints one
       line and not one for each record. */
    int i = 0, rc, in_order = 1;
    if (doc == NULL) {
        /* Counts the handle that could not be opened, which open_doc has only printed. */
        CHECK(0);
        return;
    }
    while ((rc = de4_next(doc)) == DE4_ROW) {
        de4_record_position(doc, &position);
        de4_value_get(doc, 0, &v);
        if (v.integer != i || position != many_position(i)) in_order = 0;
        i++;
    }
    CHECK_STATUS(rc, DE4_DONE);
    CHECK(in_order);
    CHECK(i == MANY_RECORDS);
    de4_free(doc);
}

/* Skipping passes records without reading them, in the same scan. */
static void test_skip(void) {
    /* The steps build on each other: 10 skipped and 1 read make 11, so the long skip must pass
       MANY_RECORDS - 11. The refused skip of 0 in between must not move the scan, or that number
       would be off. */
    de4_document *doc = open_doc(fixture("MANY.DBD"));
    uint64_t skipped = 0;
    de4_value v;
    DE4_INIT_SIZE(v);
    de4_scan_end end;
    DE4_INIT_SIZE(end);
    if (doc == NULL) {
        CHECK(0);
        return;
    }
    CHECK_STATUS(de4_skip(doc, 10, &skipped), DE4_ROW);
    /* Skipping 10 passes the records 0 to 9, so the next step reads the one numbered 10. */
    CHECK(skipped == 10);
    CHECK_STATUS(de4_next(doc), DE4_ROW);
    de4_value_get(doc, 0, &v);
    CHECK(v.integer == 10);
    CHECK_STATUS(de4_skip(doc, 0, &skipped), DE4_RANGE);
    /* A count beyond the end passes what is left. The answer is ROW as long as at least one record
       was passed; the same call again finds none and answers DONE with 0. */
    CHECK_STATUS(de4_skip(doc, UINT64_MAX, &skipped), DE4_ROW);
    CHECK(skipped == MANY_RECORDS - 11);
    /* Skipping leaves no current record, not even the last one passed. */
    CHECK_STATUS(de4_value_get(doc, 0, &v), DE4_MISUSE);
    CHECK_STATUS(de4_skip(doc, UINT64_MAX, &skipped), DE4_DONE);
    CHECK(skipped == 0);
    de4_scan_end_get(doc, &end);
    CHECK(end.kind == DE4_END_COMPLETE && end.records == MANY_RECORDS);
    de4_free(doc);

    doc = open_doc(fixture("BAD.DBD"));
    /* A record that cannot be read stops a skip too: the status is the failure, and the count says
       that no record was passed before it. */
    CHECK_STATUS(de4_skip(doc, UINT64_MAX, &skipped), DE4_READ_FAILED);
    CHECK(skipped == 0);
    de4_free(doc);
}

/* Batches of every size give the records of the one-at-a-time scan, null
 * masks and all, also when the two are mixed. */
static void test_batches(size_t size, int mix) {
    /* Runs one scan to its end in batches of at most size rows and checks the contents against the
       rule by which the fixture's records are numbered. next is the number of the record expected,
       carried from batch to batch, so a gap or a repeat between two batches shows as well as one
       inside. */
    de4_document *doc = open_doc(fixture("MANY.DBD"));
    de4_column id, name, qty, price;
    DE4_INIT_SIZE(id); DE4_INIT_SIZE(name); DE4_INIT_SIZE(qty); DE4_INIT_SIZE(price);
    const int64_t *positions;
    de4_value v;
    DE4_INIT_SIZE(v);
    size_t rows, r;
    int next = 0, rc, good = 1, batches = 0;
    char text[32];
    if (doc == NULL) {
        CHECK(0);
        return;
    }
    for (;;) {
        /* Single steps count in batches too, so with mix the pattern is batch, record, batch,
           batch, record, batch: one step in three is a single record. If the first batch is full
           with 1000 rows, the single step must then give the record 1000. */
        if (mix && batches % 3 == 1) {
            /* a record between batches, through de4_next */
            rc = de4_next(doc);
            if (rc != DE4_ROW) break;
            de4_value_get(doc, 0, &v);
            if (v.integer != next) good = 0;
            next++;
            batches++;
            continue;
        }
        rc = de4_batch_next(doc, size, &rows);
        if (rc != DE4_ROW) break;
        batches++;
        /* A ROW answer promises at least one row; a last batch may be shorter than size but not
           empty. */
        if (rows == 0 || rows > size) good = 0;
        CHECK_STATUS(de4_batch_column_get(doc, 0, &id), DE4_OK);
        CHECK_STATUS(de4_batch_column_get(doc, 1, &name), DE4_OK);
        CHECK_STATUS(de4_batch_column_get(doc, 2, &qty), DE4_OK);
        CHECK_STATUS(de4_batch_column_get(doc, 3, &price), DE4_OK);
        CHECK_STATUS(de4_batch_positions(doc, &positions), DE4_OK);
        CHECK(id.type == DE4_TYPE_INTEGER && name.type == DE4_TYPE_TEXT && qty.type == DE4_TYPE_INTEGER &&
              price.type == DE4_TYPE_REAL && price.places == 2);
        /* A column fills the number array of its own type and leaves the others null, so the type
           must be looked at before an array is used. */
        CHECK(name.integers == NULL && name.reals == NULL && id.reals == NULL);
        for (r = 0; r < rows; r++, next++) {
            snprintf(text, sizeof text, "n%d", next);
            if (id.nulls[r] != 0 || id.integers[r] != next) good = 0;
            if (positions[r] != many_position(next)) good = 0;
            /* The texts of a column lie in one block without a promised zero between them. A text
               is found by its offset and length, and the length is tested first so that memcmp
               compares no more than that text. */
            if (name.text_lengths[r] != strlen(text) ||
                memcmp(name.text + name.text_offsets[r], text, strlen(text)) != 0)
                good = 0;
            /* Every third record has no quantity. Its null flag is 1, and the number and the text
               length are 0, so the arrays hold settled values in null rows too. */
            if (next % 3 == 0) {
                /* Otherwise the quantity is the record's number modulo 1000: record 1003 has 3. */
                if (qty.nulls[r] != 1 || qty.integers[r] != 0 || qty.text_lengths[r] != 0) good = 0;
            } else if (qty.nulls[r] != 0 || qty.integers[r] != next % 1000) {
                good = 0;
            }
            /* Quarters are exact in binary, so the doubles can be compared with ==: record 7 has
               1.75. */
            if (price.nulls[r] != 0 || price.reals[r] != next * 0.25) good = 0;
        }
    }
    /* rc comes from whichever branch ended the loop. A failure in a single step or in a batch also
       breaks out, and shows here. */
    CHECK_STATUS(rc, DE4_DONE);
    CHECK(good);
    CHECK(next == MANY_RECORDS);
    /* After the end: an empty batch, DONE again. */
    CHECK_STATUS(de4_batch_next(doc, size, &rows), DE4_DONE);
    CHECK(rows == 0);
    de4_free(doc);
}

/* Every position of the scan reads back its record, in the middle of the
 * scan too, without moving the scan. */
static void test_read_by_position(void) {
    de4_document *doc = open_doc(DE4_SAMPLE);
    /* A second handle on the same file reads by position while the first one scans, so the two
       results do not share a current record. */
    de4_document *other = open_doc(DE4_SAMPLE);
    Buffer a = {0}, b = {0};
    int64_t position, back;
    de4_value v;
    DE4_INIT_SIZE(v);
    int rc, good = 1, count = 0;
    CHECK(doc != NULL && other != NULL);
    if (doc == NULL || other == NULL) return;
    while ((rc = de4_next(doc)) == DE4_ROW) {
        /* Emptied and not released, so the 37 rounds use the same memory. */
        a.size = 0;
        b.size = 0;
        record_line(doc, &a);
        /* The line and the position are taken before the read at position 0 below, which replaces
           the handle's current record. */
        de4_record_position(doc, &position);
        if (de4_read_record(other, position) != DE4_OK) good = 0;
        record_line(other, &b);
        if (strcmp(a.data, b.data) != 0) good = 0;
        /* the same handle: a read by position between two steps */
        if (de4_read_record(doc, 0) != DE4_OK) good = 0;
        de4_record_position(doc, &back);
        /* The position belongs to the record just read, not to the place where the scan stands. */
        if (back != 0) good = 0;
        count++;
    }
    CHECK_STATUS(rc, DE4_DONE);
    CHECK(good);
    /* The handle went back to position 0 after each step, so 37 is reached only if the scan keeps
       a place of its own. */
    CHECK(count == 37);
    /* 672 lies on a deleted record: the record after it, under 672 */
    CHECK_STATUS(de4_read_record(doc, 672), DE4_OK);
    de4_record_position(doc, &position);
    CHECK(position == 672);
    de4_value_get(doc, 1, &v);
    CHECK_STR(v.text, "Lindqvist Marine");
    /* 999936 is 8928 times 112, so a record could start there, but the data file ends long before.
       That is NO_RECORD, while a position between two starts is RANGE. */
    CHECK_STATUS(de4_read_record(doc, 999936), DE4_NO_RECORD);
    CHECK_STR(de4_errmsg(doc), "no record at position 999936");
    /* no record starts there: the filter would read shifted bytes */
    CHECK_STATUS(de4_read_record(doc, 113), DE4_RANGE);
    CHECK_STR(de4_errmsg(doc), "no record starts at byte 113 (records start at 0, 112, 224, \xe2\x80\xa6)");
    /* The refused read leaves no current record, so the values of the record read before cannot be
       taken for those of position 113. */
    CHECK_STATUS(de4_value_get(doc, 1, &v), DE4_MISUSE);
    CHECK_STATUS(de4_read_record(doc, -1), DE4_RANGE);
    CHECK_STATUS(de4_read_record(doc, 1LL << 40), DE4_RANGE);
    /* A refused position does no lasting harm: the handle reads the next good one. */
    CHECK_STATUS(de4_read_record(doc, 112), DE4_OK);
    release(&a);
    release(&b);
    de4_free(doc);
    de4_free(other);
}

static void test_scan_ends(void) {
    /* Goes through the ways a scan can end, with one database for each: the end of the file, an
       end mark, a file cut inside a record, and a record that cannot be converted. The first three
       answer DONE, and just the report tells them apart; the last one answers READ_FAILED. */
    de4_document *doc;
    de4_scan_end end;
    DE4_INIT_SIZE(end);
    size_t rows;
    int rc;

    doc = open_doc(DE4_SAMPLE);
    CHECK_STATUS(de4_scan_end_get(doc, &end), DE4_OK);
    /* The report can be asked for before the first step and then says that no end has been
       reached. */
    CHECK(end.kind == DE4_END_NONE);
    while (de4_next(doc) == DE4_ROW) {
    }
    de4_scan_end_get(doc, &end);
    CHECK(end.kind == DE4_END_COMPLETE && end.records == 37 && end.data_size == 4480);
    CHECK_STR(end.note, "records run to the end of the data file");
    CHECK_STR(end.error, "");
    de4_free(doc);

    doc = open_doc(fixture("END.DBD"));
    /* Batches of two over three records: the end mark is met while a batch is being filled, and
       the one record before it must still be handed out. */
    while ((rc = de4_batch_next(doc, 2, &rows)) == DE4_ROW) {
    }
    CHECK_STATUS(rc, DE4_DONE);
    de4_scan_end_get(doc, &end);
    CHECK(end.kind == DE4_END_MARK && end.records == 3);
    CHECK(strncmp(end.note, "records end at byte ", 20) == 0 && strstr(end.note, "an end mark"));
    de4_free(doc);

    doc = open_doc(fixture("CUT.DBD"));
    while ((rc = de4_next(doc)) == DE4_ROW) {
    }
    CHECK_STATUS(rc, DE4_DONE);
    de4_scan_end_get(doc, &end);
    CHECK(end.kind == DE4_END_TRUNCATED && end.records == 2);
    /* Only the start of the message is compared, and the number is the length of the text beside
       it. Both have to be changed together. */
    CHECK(strncmp(end.warning, "the data file ends inside a record: the last 5 bytes", 52) == 0);
    de4_free(doc);

    doc = open_doc(fixture("BAD.DBD"));
    CHECK_STATUS(de4_next(doc), DE4_READ_FAILED);
    /* The status is the same for any failed read, so the message has to name the record, the field
       and the number of records read before it. */
    CHECK_STR(de4_errmsg(doc), "reading stopped inside the record at position 0: field 2 (WHEN)"
                               " could not be converted, after 0 records");
    CHECK_STATUS(de4_next(doc), DE4_READ_FAILED); /* it stays ended */
    CHECK_STATUS(de4_batch_next(doc, 10, &rows), DE4_READ_FAILED);
    de4_scan_end_get(doc, &end);
    CHECK(end.kind == DE4_END_FAILED);
    CHECK(strncmp(end.error, "reading stopped inside", 22) == 0);
    de4_free(doc);
}

/* The scan's warnings with their kinds, the same lines de4 export prints;
 * keep-going on the handle passes a record over instead of failing. */
static void test_scan_warnings(void) {
    /* Warnings are listed by index, each with a kind for programs and a text for people. The
       sample has none, before and after its scan; the damaged fixtures have the kind that fits
       their damage. */
    de4_document *doc;
    de4_scan_end end;
    DE4_INIT_SIZE(end);
    de4_warning w;
    DE4_INIT_SIZE(w);
    size_t rows, count;
    int rc;

    doc = open_doc(DE4_SAMPLE);
    CHECK_STATUS(de4_warning_count(doc, &count), DE4_OK);
    CHECK(count == 0);
    while (de4_batch_next(doc, 7, &rows) == DE4_ROW) {
    }
    CHECK_STATUS(de4_warning_count(doc, &count), DE4_OK);
    CHECK(count == 0);
    /* With no warnings, index 0 is already past the last. */
    CHECK_STATUS(de4_warning_get(doc, 0, &w), DE4_RANGE);
    de4_free(doc);

    doc = open_doc(fixture("END.DBD"));
    while (de4_next(doc) == DE4_ROW) {
    }
    CHECK_STATUS(de4_warning_count(doc, &count), DE4_OK);
    CHECK(count == 1);
    CHECK_STATUS(de4_warning_get(doc, 0, &w), DE4_OK);
    CHECK_STR(w.kind, "end-mark");
    CHECK(strncmp(w.text, "the records end at an end mark at byte ", 39) == 0);
    de4_free(doc);

    doc = open_doc(fixture("CUT.DBD"));
    while (de4_batch_next(doc, 100, &rows) == DE4_ROW) {
    }
    CHECK_STATUS(de4_warning_count(doc, &count), DE4_OK);
    CHECK(count == 1);
    de4_warning_get(doc, 0, &w);
    CHECK_STR(w.kind, "truncated");
    de4_free(doc);

    doc = de4_new();
    /* Here the option is set before the open; test_salvage sets it on an open handle, before the
       first step. With it the scan that failed in test_scan_ends runs to DONE and counts what it
       left out in end.skipped. */
    CHECK_STATUS(de4_set_option(doc, "keep-going", "1"), DE4_OK);
    CHECK_STATUS(de4_open(doc, fixture("BAD.DBD")), DE4_OK);
    while ((rc = de4_batch_next(doc, 100, &rows)) == DE4_ROW) {
    }
    CHECK_STATUS(rc, DE4_DONE);
    de4_scan_end_get(doc, &end);
    CHECK(end.skipped >= 1);
    CHECK_STATUS(de4_warning_count(doc, &count), DE4_OK);
    CHECK(count >= 1);
    de4_warning_get(doc, 0, &w);
    CHECK_STR(w.kind, "skipped");
    CHECK(strncmp(w.text, "the record at byte 0 was passed over: field 2 (WHEN)", 52) == 0);
    de4_free(doc);
    CHECK_STATUS(de4_set_option(NULL, "keep-going", "1"), DE4_MISUSE);
}

/* "keep-going": the scan reads past the end mark to the record after it,
 * and the stretch it passed over is told by the accessors, for the
 * sequential scan and for an export alike. */
static void test_salvage(void) {
    de4_document *doc;
    /* The outputs start from values no right answer has, such as a count of 9 or a position of -1,
       so a call that answers OK without filling them is caught. */
    de4_scan_end end;
    DE4_INIT_SIZE(end);
    size_t rows = 0, count = 9, total = 0;
    int64_t start = -1, stop = -1;
    uint64_t slots = 0, after = 0;
    int cause = 0, rc;
    const char *text = NULL;

    doc = open_doc(fixture("END.DBD"));
    CHECK_STATUS(de4_set_option(doc, "keep-going", "1"), DE4_OK);
    while ((rc = de4_batch_next(doc, 2, &rows)) == DE4_ROW) {
        total += rows;
    }
    CHECK_STATUS(rc, DE4_DONE);
    /* Three records lie before the end mark and one after it. Without the option the same file
       gives 3. */
    CHECK(total == 4);
    de4_scan_end_get(doc, &end);
    CHECK(end.records == 4);
    CHECK_STATUS(de4_damage_count(doc, &count), DE4_OK);
    CHECK(count == 1);
    CHECK_STATUS(de4_damage_get(doc, 0, &start, &stop, &slots, &cause, &text), DE4_OK);
    /* The stretch passed over is one record's room. Its start is above 0 because records come
       before the mark. */
    CHECK(start > 0 && stop > start && slots == 1 && cause == DE4_DAMAGE_END_MARK);
    CHECK_STR(de4_damage_cause_name(cause), "end-mark");
    CHECK_STR(de4_damage_cause_name(DE4_DAMAGE_BLANK_SLOT), "blank-slot");
    CHECK(de4_damage_cause_name(0) == NULL);
    CHECK(text != NULL && strncmp(text, "bytes ", 6) == 0 && strstr(text, "status byte 0x20"));
    /* The index is judged even when none of the outputs is wanted. */
    CHECK_STATUS(de4_damage_get(doc, 1, NULL, NULL, NULL, NULL, NULL), DE4_RANGE);
    CHECK_STATUS(de4_damage_records_after(doc, &after), DE4_OK);
    /* How many records were read beyond the damage: the fourth one here. */
    CHECK(after == 1);
    {
        Buffer csv = {0};
        CHECK_STATUS(de4_export_callback(doc, "csv", collect, &csv), DE4_OK);
        /* The export scans afresh with the same option, so it must contain the text of the record
           behind the mark. */
        CHECK(csv.size > 0 && strstr(csv.data, "after") != NULL);
        release(&csv);
    }
    count = 0;
    de4_damage_count(doc, &count);
    /* The export replaced the scan's report by its own. The count is cleared first so that the 1
       has to come from this call. */
    CHECK(count == 1);
    CHECK_STATUS(de4_damage_count(doc, NULL), DE4_MISUSE);
    de4_free(doc);

    /* Without it: the format's reading, nothing passed over. */
    doc = open_doc(fixture("END.DBD"));
    while (de4_next(doc) == DE4_ROW) {
    }
    de4_damage_count(doc, &count);
    CHECK(count == 0);
    de4_free(doc);
}

/* Each export format through the callback and to a file: what de4 export
 * writes for the same options. */
static void test_exports_equal_the_command(void) {
    /* Each row gives the same options twice: as names and values for the handle, and as one text
       for the command. The two must say the same, or the outputs differ for a reason that has
       nothing to do with the library. The quotes in the command text are for the shell. */
    static const struct {
        const char *format;
        const char *names[4];
        const char *values[4];
        const char *cli;
    } cases[] = {
        {"csv", {NULL}, {NULL}, ""},
        {"csv",
         {"date-format", "quote", "null", "columns"},
         {"iso", "all", "NULL", "NAME,CUSTOMER SINCE,VISITS,BALANCE"},
         "--date-format iso --quote all --null NULL --columns 'NAME,CUSTOMER SINCE,VISITS,BALANCE'"},
        {"csv", {"delimiter", "header"}, {";", "0"}, "-d ';' --no-header"},
        {"tsv", {"with-position"}, {"1"}, "--with-position"},
        {"jsonl", {"raw-numbers"}, {"1"}, "--raw-numbers"},
        {"json", {NULL}, {NULL}, ""},
        {"text", {NULL}, {NULL}, ""},
        {"sql", {"dialect", "replace"}, {"postgres", "1"}, "--dialect postgres --replace"},
        {"sql",
         {"dialect", "copy", "date-format"},
         {"postgres", "1", "iso"},
         "--dialect postgres --copy --date-format iso"},
    };
    size_t i, k;
    char args[1024];
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        de4_document *doc = de4_new();
        Buffer mine = {0}, file = {0}, theirs;
        FILE *f;
        char chunk[4096];
        size_t n;
        const char *out = fixture("export.out");
        /* The bound comes first because the second row fills all four places and so has no NULL to
           stop at. */
        for (k = 0; k < 4 && cases[i].names[k]; k++)
            CHECK_STATUS(de4_set_option(doc, cases[i].names[k], cases[i].values[k]), DE4_OK);
        CHECK_STATUS(de4_open(doc, DE4_SAMPLE), DE4_OK);
        /* Two exports in a row from one handle: each must write the whole document from its first
           record, so the file and the callback's bytes are both compared with the command. */
        CHECK_STATUS(de4_export_callback(doc, cases[i].format, collect, &mine), DE4_OK);
        CHECK_STATUS(de4_export_file(doc, cases[i].format, out), DE4_OK);
        f = fopen(out, "rb");
        CHECK(f != NULL);
        while (f && (n = fread(chunk, 1, sizeof chunk, f)) > 0) append(&file, chunk, n);
        if (f) fclose(f);
        snprintf(args, sizeof args, "export -q -f %s %s %s", cases[i].format, cases[i].cli,
                 DE4_SAMPLE);
        theirs = run_de4(args);
        /* A rough lower limit, so that an error which leaves all three outputs empty does not pass
           as equal. */
        CHECK(theirs.size > 100);
        /* Sizes first, then bytes: equal sizes keep memcmp inside both buffers, and line ends are
           compared as they are. */
        CHECK(mine.size == theirs.size && memcmp(mine.data, theirs.data, mine.size) == 0);
        CHECK(file.size == theirs.size && memcmp(file.data, theirs.data, file.size) == 0);
        if (mine.size != theirs.size || memcmp(mine.data, theirs.data, mine.size) != 0)
            fprintf(stderr, "  (format %s, case %zu)\n", cases[i].format, i);
        release(&mine);
        release(&file);
        release(&theirs);
        de4_free(doc);
        /* Removed in each round, so the file read in the next one can only come from that round's
           export. */
        unlink(out);
    }
}

/* One record by position, as de4 record writes it. */
static void test_record_exports(void) {
    /* 672 is the place of a deleted record, whose successor is written, and 4368 is the last start
       in the file: 4368 + 112 = 4480. 0 is the first. */
    static const struct {
        const char *format;
        long long position;
        const char *cli;
    } cases[] = {
        {"text", 672, "record -q"},
        {"jsonl", 0, "record -q -f jsonl --with-position"},
        {"csv", 4368, "record -q -f csv --with-position"},
    };
    size_t i;
    char args[1024];
    const char *out = fixture("record.out");
    de4_document *doc = de4_new();
    Buffer mine = {0};
    de4_set_option(doc, "with-position", "1");
    CHECK_STATUS(de4_open(doc, DE4_SAMPLE), DE4_OK);
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        Buffer theirs, file = {0};
        FILE *f;
        char chunk[4096];
        size_t n;
        /* The option is switched on the open handle to match the command text of the row. The
           first row has no --with-position, so the value set before the loop is taken back there. */
        de4_set_option(doc, "with-position", strstr(cases[i].cli, "position") ? "1" : "0");
        mine.size = 0;
        CHECK_STATUS(de4_export_record_callback(doc, cases[i].format, cases[i].position, collect,
                                                &mine), DE4_OK);
        CHECK_STATUS(de4_export_record_file(doc, cases[i].format, cases[i].position, out), DE4_OK);
        f = fopen(out, "rb");
        while (f && (n = fread(chunk, 1, sizeof chunk, f)) > 0) append(&file, chunk, n);
        if (f) fclose(f);
        snprintf(args, sizeof args, "%s -f %s %s %lld", cases[i].cli, cases[i].format, DE4_SAMPLE,
                 cases[i].position);
        theirs = run_de4(args);
        CHECK(theirs.size > 20);
        CHECK(mine.size == theirs.size && memcmp(mine.data, theirs.data, mine.size) == 0);
        CHECK(file.size == theirs.size && memcmp(file.data, theirs.data, file.size) == 0);
        release(&theirs);
        release(&file);
        unlink(out);
    }
    mine.size = 0;
    CHECK_STATUS(de4_export_record_callback(doc, "csv", 999936, collect, &mine), DE4_NO_RECORD);
    CHECK_STR(de4_errmsg(doc), "no record at position 999936");
    /* The buffer was emptied just before, so this shows that a missing record is noticed before a
       header or anything else is written. */
    CHECK(mine.size == 0);
    CHECK_STATUS(de4_export_record_callback(doc, "csv", 673, collect, &mine), DE4_RANGE);
    CHECK(mine.size == 0);
    CHECK_STATUS(de4_export_record_file(doc, "csv", 999936, out), DE4_NO_RECORD);
    /* The loop has removed this file after each round, so it would exist here only if the failed
       export had made it. */
    CHECK(access(out, F_OK) != 0);
    CHECK_STATUS(de4_export_record_file(doc, "csv", -3, out), DE4_RANGE);
    release(&mine);
    de4_free(doc);
}

/* Turns down the first piece of output. A nonzero answer stops the export, which then reports
   DE4_OUTPUT. */
static int refuse(void *user, const void *bytes, size_t length) {
    (void)user, (void)bytes, (void)length;
    return 1;
}

static void test_export_failures(void) {
    /* One good document and one that fails in its first record. The good handle collects refused
       exports and must still work after each of them; the bad one shows what a failed export
       leaves on disk. */
    de4_document *doc = open_doc(DE4_SAMPLE);
    de4_document *bad = open_doc(fixture("BAD.DBD"));
    de4_scan_end end;
    DE4_INIT_SIZE(end);
    Buffer mine = {0};
    const char *db = fixture("sample.db");
    const char *kept = fixture("kept.csv");
    FILE *f;
    char text[16] = {0};

    CHECK_STATUS(de4_export_callback(doc, "csv", refuse, NULL), DE4_OUTPUT);
    CHECK(strstr(de4_errmsg(doc), "callback") != NULL);
    /* A database and a workbook need a file of their own, so neither can go through a callback.
       The status is the one for a wrong option, the same as for a format that does not exist. */
    CHECK_STATUS(de4_export_callback(doc, "sqlite", collect, &mine), DE4_BAD_OPTION);
    CHECK_STATUS(de4_export_callback(doc, "xml", collect, &mine), DE4_BAD_OPTION);
    CHECK_STR(de4_errmsg(doc), "unknown format \"xml\" (formats: csv, tsv, jsonl, json, text, "
                               "sql, sqlite, xlsx)");
    CHECK_STATUS(de4_export_callback(doc, "xlsx", collect, &mine), DE4_BAD_OPTION);
    CHECK_STATUS(de4_export_callback(doc, "csv", NULL, NULL), DE4_MISUSE);
    CHECK_STATUS(de4_export_file(doc, "csv", fixture("no/such/dir/out.csv")), DE4_OUTPUT);
    /* The list is taken as well formed when it is set, and the names in it are looked up when an
       export runs. That is why the error appears one line later. */
    CHECK_STATUS(de4_set_option(doc, "columns", "NAME,COLOUR"), DE4_OK);
    CHECK_STATUS(de4_export_callback(doc, "csv", collect, &mine), DE4_BAD_OPTION);
    CHECK(strstr(de4_errmsg(doc), "no field named \"COLOUR\"") != NULL);
    /* NULL puts an option back to its default; otherwise the exports below would fail on the
       unknown column. */
    CHECK_STATUS(de4_set_option(doc, "columns", NULL), DE4_OK);
    /* None of the refused exports above passed a single byte to the callback. */
    CHECK(mine.size == 0);

    /* sqlite into a file; again without replace: the table exists */
    CHECK_STATUS(de4_export_file(doc, "sqlite", db), DE4_OK);
    CHECK(access(db, F_OK) == 0);
    CHECK_STATUS(de4_export_file(doc, "sqlite", db), DE4_OUTPUT);
    CHECK_STATUS(de4_set_option(doc, "replace", "1"), DE4_OK);
    CHECK_STATUS(de4_export_file(doc, "sqlite", db), DE4_OK);
    /* The scan behind the last export has its own report, here a full one of 37 records. */
    de4_scan_end_get(doc, &end);
    CHECK(end.kind == DE4_END_COMPLETE && end.records == 37);
    unlink(db);

    /* A workbook: a zip file, only when complete. */
    CHECK_STATUS(de4_export_file(doc, "xlsx", fixture("out.xlsx")), DE4_OK);
    f = fopen(fixture("out.xlsx"), "rb");
    /* The file is tested before it is read. PK are the first two bytes of a zip file. */
    CHECK(f != NULL && fread(text, 1, 2, f) == 2 && memcmp(text, "PK", 2) == 0);
    if (f) fclose(f);
    unlink(fixture("out.xlsx"));
    CHECK_STATUS(de4_export_file(bad, "xlsx", fixture("new.xlsx")), DE4_READ_FAILED);
    CHECK(access(fixture("new.xlsx"), F_OK) != 0);
    /* Takes out the two letters read above, so the check further down sees only what fgets puts
       there. */
    memset(text, 0, sizeof text);

    /* A failed export keeps nothing, and an older file as it was. */
    f = fopen(kept, "w");
    fputs("previous\n", f);
    fclose(f);
    /* The export fails after it has been told to write to a file that exists. The old contents are
       read back below, so the new output must not have been written over them on the way. */
    CHECK_STATUS(de4_export_file(bad, "csv", kept), DE4_READ_FAILED);
    CHECK(strncmp(de4_errmsg(bad), "reading stopped inside the record at position 0", 47) == 0);
    f = fopen(kept, "r");
    CHECK(f != NULL && fgets(text, sizeof text, f) != NULL);
    if (f) fclose(f);
    CHECK_STR(text, "previous\n");
    CHECK_STATUS(de4_export_file(bad, "csv", fixture("new.csv")), DE4_READ_FAILED);
    CHECK(access(fixture("new.csv"), F_OK) != 0);
    CHECK_STATUS(de4_export_file(bad, "sqlite", db), DE4_READ_FAILED);
    CHECK(access(db, F_OK) != 0);
    unlink(kept);
    release(&mine);
    de4_free(doc);
    de4_free(bad);
}

/* Every cause of a failed open: its status and de4's message; the handle
 * then holds nothing (the sanitizer build checks for leaks). */
static void test_open_failures(void) {
    /* message is compared as a beginning, so an empty one accepts any text. errnum is a system
       error where the system gave the cause, such as ENOENT for a file that is missing, and 0
       where the file could be read but its contents or an option were wrong. */
    static const struct {
        const char *file;
        const char *option, *value;
        int status;
        const char *message; /* its start */
        int errnum;          /* de4_errno */
    } cases[] = {
        {"no-such.DBD", NULL, NULL, DE4_CANNOT_OPEN, "cannot open: ", ENOENT},
        {".", NULL, NULL, DE4_CANNOT_OPEN, "cannot open: ", EISDIR},
        {"EMPTY.DBD", NULL, NULL, DE4_CANNOT_OPEN,
         "cannot be read: too short to be a DataEase 4.x definition file", 0},
        {"JUNK.DBD", NULL, NULL, DE4_NOT_DEFINITION, "not a DataEase 4.x definition file", 0},
        {"NODATA.DBD", NULL, NULL, DE4_NO_DATA_FILE, "no data file found (looked for NODATA.dbm",
         ENOENT},
        {"KINDS.DBD", "encoding", "NO-SUCH-CODEPAGE", DE4_BAD_OPTION, "encoding: ", 0},
        {"KINDS.DBD", "filter", "/no/such/libde4filter.so", DE4_FILTER_NOT_FOUND, "", 0},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        de4_document *doc = de4_new();
        size_t count;
        /* An encoding or a filter that does not exist is accepted here and found out by the open. */
        if (cases[i].option) CHECK_STATUS(de4_set_option(doc, cases[i].option, cases[i].value), DE4_OK);
        CHECK_STATUS(de4_open(doc, fixture(cases[i].file)), cases[i].status);
        /* The handle keeps the status of its last call, so it can be asked for after the call has
           answered. */
        CHECK(de4_errcode(doc) == cases[i].status);
        CHECK(de4_errno(doc) == cases[i].errnum);
        CHECK(strncmp(de4_errmsg(doc), cases[i].message, strlen(cases[i].message)) == 0);
        if (strncmp(de4_errmsg(doc), cases[i].message, strlen(cases[i].message)) != 0)
            fprintf(stderr, "  (%s: \"%s\")\n", cases[i].file, de4_errmsg(doc));
        /* nothing is left to use */
        CHECK_STATUS(de4_field_count(doc, &count), DE4_MISUSE);
        CHECK_STATUS(de4_next(doc), DE4_MISUSE);
        /* A handle whose open failed cannot be used for a second try, not even with a good file. A
           new handle is needed. */
        CHECK_STATUS(de4_open(doc, DE4_SAMPLE), DE4_MISUSE);
        /* The system error belongs to the last call as well: the call just refused had none, so
           the value from the failed open is gone. */
        CHECK(de4_errno(doc) == 0);
        CHECK_STATUS(de4_set_option(doc, "null", "x"), DE4_MISUSE);
        de4_free(doc);
    }
}

/* Null and foreign handles, null pointers, calls out of order. */
static void test_misuse(void) {
    /* One handle is taken through its life: new, with options, open, with a current record, and
       with a current batch. At each stage the calls that do not fit it must answer MISUSE and
       leave the handle able to go on. */
    de4_document *doc = de4_new();
    de4_field f;
    DE4_INIT_SIZE(f);
    de4_value v;
    DE4_INIT_SIZE(v);
    de4_column c;
    DE4_INIT_SIZE(c);
    de4_scan_end end;
    DE4_INIT_SIZE(end);
    de4_info info;
    DE4_INIT_SIZE(info);
    size_t n;
    int64_t position;
    const int64_t *positions;
    /* 128 zero bytes that are no handle. The library has to tell that from what it reads there.
       long long gives the memory an alignment fit for a struct. */
    long long foreign[16] = {0};
    de4_document *fake = (de4_document *)foreign;

    CHECK_STATUS(de4_open(NULL, DE4_SAMPLE), DE4_MISUSE);
    CHECK_STATUS(de4_next(NULL), DE4_MISUSE);
    CHECK_STATUS(de4_set_option(NULL, "null", "x"), DE4_MISUSE);
    CHECK_STATUS(de4_next(fake), DE4_MISUSE);
    CHECK_STR(de4_errmsg(fake), "not a de4 document handle");
    CHECK(de4_errcode(NULL) == DE4_MISUSE);
    CHECK(de4_errno(NULL) == 0 && de4_errno(fake) == 0);
    CHECK(strlen(de4_errmsg(NULL)) > 0);
    de4_free(NULL);
    /* Must do nothing: the array lies on the stack, and giving it to free() would end the program. */
    de4_free(fake);

    /* before de4_open */
    CHECK_STATUS(de4_field_count(doc, &n), DE4_MISUSE);
    CHECK(strstr(de4_errmsg(doc), "de4_open") != NULL);
    CHECK_STATUS(de4_next(doc), DE4_MISUSE);
    CHECK_STATUS(de4_batch_next(doc, 10, &n), DE4_MISUSE);
    CHECK_STATUS(de4_read_record(doc, 0), DE4_MISUSE);
    CHECK_STATUS(de4_scan_end_get(doc, &end), DE4_MISUSE);
    CHECK_STATUS(de4_export_callback(doc, "csv", collect, NULL), DE4_MISUSE);
    /* A null path is a wrong call and not a failed open. The handle stays new, and the open
       further down succeeds with it. */
    CHECK_STATUS(de4_open(doc, NULL), DE4_MISUSE);

    /* options */
    CHECK_STATUS(de4_set_option(doc, "colour", "red"), DE4_BAD_OPTION);
    CHECK_STR(de4_errmsg(doc), "no option named \"colour\"");
    CHECK_STATUS(de4_set_option(doc, "date-format", "us"), DE4_BAD_OPTION);
    CHECK_STR(de4_errmsg(doc), "date-format: expected raw or iso, not \"us\"");
    CHECK_STATUS(de4_set_option(doc, "century-pivot", "101"), DE4_BAD_OPTION);
    CHECK_STATUS(de4_set_option(doc, "buffer-kb", "0"), DE4_BAD_OPTION);
    CHECK_STATUS(de4_set_option(doc, "delimiter", "\""), DE4_BAD_OPTION);
    CHECK_STATUS(de4_set_option(doc, "quote", "some"), DE4_BAD_OPTION);
    CHECK_STATUS(de4_set_option(doc, "header", "maybe"), DE4_BAD_OPTION);
    CHECK_STATUS(de4_set_option(doc, "columns", "A,,B"), DE4_BAD_OPTION);
    CHECK_STATUS(de4_set_option(doc, NULL, "x"), DE4_MISUSE);
    CHECK_STATUS(de4_set_option(doc, "buffer-kb", "8"), DE4_OK);
    /* A call that succeeds clears the code and the message of the refused ones before it. */
    CHECK(de4_errcode(doc) == DE4_OK && strcmp(de4_errmsg(doc), "") == 0);

    CHECK_STATUS(de4_open(doc, DE4_SAMPLE), DE4_OK);
    CHECK_STATUS(de4_open(doc, DE4_SAMPLE), DE4_MISUSE);
    /* The encoding is settled by the open. Options about output, such as date-format, can still be
       changed later. */
    CHECK_STATUS(de4_set_option(doc, "encoding", "CP850"), DE4_MISUSE);
    CHECK_STATUS(de4_field_count(doc, NULL), DE4_MISUSE);
    CHECK_STATUS(de4_field_get(doc, 0, NULL), DE4_MISUSE);
    /* Fields are numbered 0 to 13, so 14 is one past the last. */
    CHECK_STATUS(de4_field_get(doc, 14, &f), DE4_RANGE);
    CHECK_STATUS(de4_info_get(doc, NULL), DE4_MISUSE);
    CHECK_STATUS(de4_info_get(doc, &info), DE4_OK);
    CHECK_STATUS(de4_value_get(doc, 0, &v), DE4_MISUSE); /* no current record yet */
    CHECK_STATUS(de4_record_position(doc, &position), DE4_MISUSE);
    CHECK_STATUS(de4_batch_column_get(doc, 0, &c), DE4_MISUSE);
    CHECK_STATUS(de4_batch_positions(doc, &positions), DE4_MISUSE);
    /* A batch of no rows is out of range; a missing place for the row count is a wrong call. */
    CHECK_STATUS(de4_batch_next(doc, 0, &n), DE4_RANGE);
    CHECK_STATUS(de4_batch_next(doc, 5, NULL), DE4_MISUSE);
    CHECK_STATUS(de4_scan_end_get(doc, NULL), DE4_MISUSE);

    CHECK_STATUS(de4_next(doc), DE4_ROW);
    CHECK_STATUS(de4_value_get(doc, 0, NULL), DE4_MISUSE);
    CHECK_STATUS(de4_record_position(doc, NULL), DE4_MISUSE);
    CHECK_STATUS(de4_batch_column_get(doc, 0, &c), DE4_MISUSE); /* a record, not a batch */
    /* The batch follows the single step in the same scan. It also replaces the current record,
       which is why the value is refused a few lines below. */
    CHECK_STATUS(de4_batch_next(doc, 5, &n), DE4_ROW);
    CHECK(n == 5);
    CHECK_STATUS(de4_batch_column_get(doc, 14, &c), DE4_RANGE);
    CHECK_STATUS(de4_batch_column_get(doc, 0, NULL), DE4_MISUSE);
    CHECK_STATUS(de4_value_get(doc, 0, &v), DE4_MISUSE); /* a batch, not a record */
    de4_free(doc);
}

/* Handles on several threads at once, each with its own options, read
 * what one handle alone reads. */
typedef struct {
    /* The value for buffer-kb, as text. It differs from thread to thread, so the handles read in
       steps of different sizes. */
    const char *kb;
    /* Written by the thread alone and read after pthread_join, so it needs no lock. The same goes
       for rows. */
    long long sum;
    int rows;
} ThreadJob;

/* Makes, uses and frees its own handle; threads share none. It makes no checks itself, as the
   counters have no lock. An open that fails leaves rows at 0, which the main thread then counts as
   a failure. */
static void *read_many(void *arg) {
    ThreadJob *job = arg;
    de4_document *doc = de4_new();
    de4_column id;
    DE4_INIT_SIZE(id);
    size_t rows, r;
    de4_set_option(doc, "buffer-kb", job->kb);
    if (de4_open(doc, fixture("MANY.DBD")) == DE4_OK) {
        while (de4_batch_next(doc, 333, &rows) == DE4_ROW) {
            de4_batch_column_get(doc, 0, &id);
            for (r = 0; r < rows; r++) job->sum += id.integers[r];
            job->rows += (int)rows;
        }
    }
    de4_free(doc);
    return NULL;
}

static void test_threads(void) {
    ThreadJob jobs[4] = {{"1", 0, 0}, {"2", 0, 0}, {"7", 0, 0}, {"64", 0, 0}};
    pthread_t threads[4];
    int i;
    for (i = 0; i < 4; i++) pthread_create(&threads[i], NULL, read_many, &jobs[i]);
    /* All threads have to be finished before the first result is looked at. */
    for (i = 0; i < 4; i++) pthread_join(threads[i], NULL);
    for (i = 0; i < 4; i++) {
        CHECK(jobs[i].rows == MANY_RECORDS);
        /* The first field runs from 0 to MANY_RECORDS - 1, and its sum is n(n - 1)/2: for 4
           records 0 + 1 + 2 + 3 = 6. The cast comes before the multiplication, so the product is
           not made in int. A record read twice with another one missing keeps the row count but
           changes this sum. */
        CHECK(jobs[i].sum == (long long)MANY_RECORDS * (MANY_RECORDS - 1) / 2);
    }
}


/* ---- many documents, traces, table texts ---------------------------------- */

/* The whole of a file, or an empty buffer. */
static Buffer file_bytes(const char *path) {
    /* A file that is missing and one that is empty both give "" with size 0. A test that must tell
       them apart uses access(). */
    Buffer b = {0};
    char chunk[4096];
    size_t n;
    FILE *f = fopen(path, "rb");
    if (f != NULL) {
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) append(&b, chunk, n);
        fclose(f);
    }
    if (b.data == NULL) append(&b, "", 0);
    return b;
}

/* Line `index` (from 0) of `text`, with its line break, appended to `out`. */
static void append_line(Buffer *out, const char *text, int index) {
    /* Steps over index line breaks. In "a\nb\n", index 1 gives "b" with its break, and index 2
       stands on the closing zero and adds nothing, as does a higher one. A line break inside a
       quoted value would count as the end of a line, so the texts must not have any. */
    const char *p = text, *end;
    while (index-- > 0 && p != NULL) {
        p = strchr(p, '\n');
        if (p != NULL) p++;
    }
    if (p == NULL) return;
    end = strchr(p, '\n');
    /* One more than the distance, to take the break along. A last line without one is taken to the
       end of the text. */
    append(out, p, end != NULL ? (size_t)(end - p + 1) : strlen(p));
}

/* The records at a list of positions: the command's lines of those
 * records under its header, in the order given; none, the header alone;
 * a position where no record starts, nothing written. */
static void test_records_at_positions(void) {
    /* The expected output is put together from lines of a full export, so it needs no second
       description of the formats. The full export comes first and does not use up the handle's
       scan: the steps after it still find 37 records. */
    de4_document *doc = open_doc(DE4_SAMPLE);
    const char *out = fixture("found.out");
    int64_t positions[64], chosen[64];
    size_t n = 0, k = 0, i;
    Buffer csv, jsonl, expected = {0}, mine;
    CHECK_STATUS(de4_export_file(doc, "csv", out), DE4_OK);
    csv = file_bytes(out);
    while (de4_next(doc) == DE4_ROW && n < 64) de4_record_position(doc, &positions[n++]);
    CHECK(n == 37);
    /* every third record, in file order, in csv */
    append_line(&expected, csv.data, 0);
    for (i = 0; i < n; i += 3) {
        chosen[k++] = positions[i];
        append_line(&expected, csv.data, (int)i + 1);
    }
    CHECK_STATUS(de4_export_records_file(doc, "csv", chosen, k, out), DE4_OK);
    mine = file_bytes(out);
    CHECK_STR(mine.data, expected.data);
    release(&mine);
    /* the last and the first, in that order, in JSON Lines */
    CHECK_STATUS(de4_export_file(doc, "jsonl", out), DE4_OK);
    jsonl = file_bytes(out);
    expected.size = 0;
    /* JSON Lines has no header, so here record i is line i. */
    append_line(&expected, jsonl.data, (int)n - 1);
    append_line(&expected, jsonl.data, 0);
    chosen[0] = positions[n - 1];
    chosen[1] = positions[0];
    CHECK_STATUS(de4_export_records_file(doc, "jsonl", chosen, 2, out), DE4_OK);
    mine = file_bytes(out);
    CHECK_STR(mine.data, expected.data);
    release(&mine);
    /* none: the header alone */
    expected.size = 0;
    append_line(&expected, csv.data, 0);
    /* With a count of 0 the list may be null. */
    CHECK_STATUS(de4_export_records_file(doc, "csv", NULL, 0, out), DE4_OK);
    mine = file_bytes(out);
    CHECK_STR(mine.data, expected.data);
    release(&mine);
    unlink(out);
    /* a position inside a record: no file */
    chosen[0] = positions[0];
    chosen[1] = 113;
    CHECK_STATUS(de4_export_records_file(doc, "csv", chosen, 2, out), DE4_RANGE);
    CHECK_STR(de4_errmsg(doc), "no record starts at byte 113 (records start at 0, 112, 224, \xe2\x80\xa6)");
    CHECK(access(out, F_OK) != 0);
    chosen[1] = -1;
    CHECK_STATUS(de4_export_records_file(doc, "csv", chosen, 2, out), DE4_RANGE);
    CHECK(access(out, F_OK) != 0);
    release(&csv);
    release(&jsonl);
    release(&expected);
    de4_free(doc);
}

/* What a conversion's callbacks heard. */
typedef struct {
    /* The struct has to be zeroed before the run, because the callbacks count up from what they
       find. It keeps copies, so the test can look at them after the run has returned. */
    int progress_calls;
    /* The first report tells whether the totals were known at the start, the last one whether they
       add up at the end. Those between are only counted. */
    de4_conversion_progress first, last;
    /* Counts every call, also those beyond the 16 that the arrays have room for. */
    int outcomes;
    size_t index[16];
    int status[16];
    char path[16][512];
    char table[16][64];
    char message[16][512];
    uint64_t records[16], skipped[16];
    size_t warnings[16];
    /* The text of the first warning only; warnings has their number. */
    char warning[16][512];
    size_t encoding_warnings[16]; /* of the kind "encoding" */
} Heard;

static void heard_progress(void *user, const de4_conversion_progress *p) {
    Heard *h = user;
    /* The old count is tested and then raised, so the first report is stored once and the last one
       is replaced each time. */
    if (h->progress_calls++ == 0) h->first = *p;
    h->last = *p;
}

static void heard_outcome(void *user, const de4_conversion_outcome *o) {
    Heard *h = user;
    int i = h->outcomes++;
    /* The call has been counted before this return, so an outcome too many still shows in the
       test's check of the number. */
    if (i >= 16) return;
    h->index[i] = o->index;
    h->status[i] = o->status;
    snprintf(h->path[i], sizeof h->path[i], "%s", o->path);
    snprintf(h->table[i], sizeof h->table[i], "%s", o->table);
    snprintf(h->message[i], sizeof h->message[i], "%s", o->message);
    h->records[i] = o->records;
    h->skipped[i] = o->skipped;
    h->warnings[i] = o->warning_count;
    snprintf(h->warning[i], sizeof h->warning[i], "%s",
             o->warning_count > 0 ? o->warnings[0] : "");
    h->encoding_warnings[i] = 0;
    for (size_t w = 0; w < o->warning_count; w++) {
        CHECK(o->warning_kinds[w] != NULL && o->warning_kinds[w][0] != '\0');
        /* The comparison is 1 or 0 and is added as such, which counts the warnings of this kind. */
        h->encoding_warnings[i] += strcmp(o->warning_kinds[w], "encoding") == 0;
    }
    /* A document that was converted has no message. One that failed has a message and names what
       it is about, so a program can print both without looking at the status text. */
    if (o->status == DE4_OK) CHECK(o->message[0] == '\0');
    else CHECK(o->message[0] != '\0' && o->subject[0] != '\0');
}

static const char *base_of(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static void test_conversion_of_a_directory(void) {
    /* The fixtures' folder: every *.DBD in name order, into a directory. */
    static const struct {
        /* The list must name the definition files directly in the fixtures' directory, in the
           order of their names. Those in subdirectories, such as names/ODD.DBD, are not picked up
           without the recursive option. A new fixture in the directory needs a row here. */
        const char *name;
        int status;
        const char *said; /* in the message, or the first warning */
    } expected[] = {
        {"BAD.DBD", DE4_ERROR, "could not be converted"},
        {"CUT.DBD", DE4_OK, "cut short"},
        {"EMPTY.DBD", DE4_ERROR, ""},
        {"END.DBD", DE4_OK, "end mark"},
        {"JUNK.DBD", DE4_ERROR, ""},
        {"KINDS.DBD", DE4_OK, ""},
        {"MANY.DBD", DE4_OK, ""},
        {"NODATA.DBD", DE4_ERROR, "data file"},
    };
    const size_t n = sizeof expected / sizeof *expected;
    Heard h;
    size_t i;
    char out[600];
    uint64_t records = 0;
    de4_conversion *c = de4_conversion_new();
    de4_document *kinds = open_doc(fixture("KINDS.DBD"));
    Buffer direct = {0}, written;

    memset(&h, 0, sizeof h);
    CHECK_STATUS(de4_conversion_set_option(c, "format", "jsonl"), DE4_OK);
    /* The closing slash says that the output is a directory; each document then gets a file there,
       named after it. */
    CHECK_STATUS(de4_conversion_set_option(c, "output", fixture("out/")), DE4_OK);
    /* Three documents may be worked on at once, yet the outcomes have to arrive in the documents'
       order, which the index check in the loop relies on. */
    CHECK_STATUS(de4_conversion_set_option(c, "jobs", "3"), DE4_OK);
    CHECK_STATUS(de4_conversion_set_option(c, "date-format", "iso"), DE4_OK);
    CHECK_STATUS(de4_conversion_add(c, dir), DE4_OK);
    /* The run itself is a success although four of the eight documents fail. Failures of single
       documents are told by their outcomes. */
    CHECK_STATUS(de4_conversion_run(c, heard_progress, heard_outcome, &h), DE4_OK);
    CHECK(h.outcomes == (int)n);
    CHECK(h.progress_calls >= 1);
    /* The first report comes before any record is read and already knows the number of documents. */
    CHECK(h.first.documents == n && h.first.records == 0 && h.first.documents_done == 0);
    /* The second bound keeps the loop to outcomes that were heard; a wrong number has been
       reported above. */
    for (i = 0; i < n && i < (size_t)h.outcomes; i++) {
        CHECK(h.index[i] == i);
        CHECK_STR(base_of(h.path[i]), expected[i].name);
        CHECK_STATUS(h.status[i], expected[i].status);
        if (expected[i].status == DE4_OK) {
            records += h.records[i];
            CHECK(strstr(h.warning[i], expected[i].said) != NULL);
            /* An empty text is found in any string, so the line above says nothing about such
               rows. This one does: no text expected means no warning at all. */
            CHECK((h.warnings[i] > 0) == (expected[i].said[0] != '\0'));
        } else {
            CHECK(strstr(h.message[i], expected[i].said) != NULL);
        }
        /* The length given to %.*s leaves out the four characters of .DBD: KINDS.DBD has 9, so
           KINDS and then .jsonl are written. */
        snprintf(out, sizeof out, "%s/out/%.*s.jsonl", dir,
                 (int)(strlen(expected[i].name) - 4), expected[i].name);
        /* The file is there exactly when the document was converted; a failed one leaves nothing
           behind. */
        CHECK((access(out, F_OK) == 0) == (expected[i].status == DE4_OK));
    }
    CHECK(h.records[6] == MANY_RECORDS);
    /* The last report's total is the sum over the converted documents, so those that failed add
       nothing to it. */
    CHECK(h.last.records == records);
    /* A document's file holds what an export of it alone writes. */
    CHECK_STATUS(de4_set_option(kinds, "date-format", "iso"), DE4_OK);
    CHECK_STATUS(de4_export_callback(kinds, "jsonl", collect, &direct), DE4_OK);
    written = file_bytes(fixture("out/KINDS.jsonl"));
    /* The size is compared before the bytes, and an empty export does not count as equal. */
    CHECK(direct.size > 0 && written.size == direct.size &&
          memcmp(written.data, direct.data, direct.size) == 0);

    /* Once only; nothing changes after. */
    CHECK_STATUS(de4_conversion_run(c, NULL, NULL, NULL), DE4_MISUSE);
    CHECK_STATUS(de4_conversion_set_option(c, "jobs", "1"), DE4_MISUSE);
    CHECK_STATUS(de4_conversion_add(c, DE4_SAMPLE), DE4_MISUSE);
    CHECK(strlen(de4_conversion_errmsg(c)) > 0);
    release(&direct);
    release(&written);
    de4_free(kinds);
    de4_conversion_free(c);
}

static void test_conversion_into_a_database_and_keep_going(void) {
    /* All documents go into one database file, a table for each, named after the document. The bad
       document is put between two mentions of the good one, so both rules, passing over and
       converting once, are seen in one run. */
    Heard h;
    de4_conversion *c = de4_conversion_new();
    memset(&h, 0, sizeof h);
    CHECK_STATUS(de4_conversion_set_option(c, "format", "sqlite"), DE4_OK);
    CHECK_STATUS(de4_conversion_set_option(c, "output", fixture("all.db")), DE4_OK);
    CHECK_STATUS(de4_conversion_set_option(c, "keep-going", "1"), DE4_OK);
    CHECK_STATUS(de4_conversion_add(c, fixture("KINDS.DBD")), DE4_OK);
    CHECK_STATUS(de4_conversion_add(c, fixture("BAD.DBD")), DE4_OK);
    CHECK_STATUS(de4_conversion_add(c, fixture("KINDS.DBD")), DE4_OK);
    CHECK_STATUS(de4_conversion_run(c, NULL, heard_outcome, &h), DE4_OK);
    /* The same file twice is one document, converted once. */
    CHECK(h.outcomes == 2);
    CHECK_STATUS(h.status[0], DE4_OK);
    CHECK_STR(h.table[0], "KINDS");
    /* The record that cannot be converted is passed over, and said so. */
    CHECK_STATUS(h.status[1], DE4_OK);
    /* With keep-going the document counts as converted, and what was lost is told by the number
       skipped and by a warning. */
    CHECK(h.skipped[1] > 0);
    CHECK(strstr(h.warning[1], "passed over") != NULL);
    CHECK(access(fixture("all.db"), F_OK) == 0);
    de4_conversion_free(c);
}

static void test_conversion_into_a_workbook(void) {
    Heard h;
    de4_conversion *c;
    /* 0 means that the format is there and needs a file of its own. csv answers 1, and a format
       that is not known answers -1. */
    if (de4_format_streams("xlsx") != 0) return; /* built without xlsx */
    c = de4_conversion_new();
    memset(&h, 0, sizeof h);
    CHECK_STATUS(de4_conversion_set_option(c, "format", "xlsx"), DE4_OK);
    CHECK_STATUS(de4_conversion_set_option(c, "output", fixture("all.xlsx")), DE4_OK);
    CHECK_STATUS(de4_conversion_add(c, fixture("KINDS.DBD")), DE4_OK);
    CHECK_STATUS(de4_conversion_add(c, fixture("MANY.DBD")), DE4_OK);
    CHECK_STATUS(de4_conversion_run(c, NULL, heard_outcome, &h), DE4_OK);
    CHECK(h.outcomes == 2);
    CHECK_STATUS(h.status[0], DE4_OK);
    CHECK_STATUS(h.status[1], DE4_OK);
    CHECK_STR(h.table[0], "KINDS");
    CHECK_STR(h.table[1], "MANY");
    CHECK(h.records[1] == MANY_RECORDS);
    CHECK(access(fixture("all.xlsx"), F_OK) == 0);
    de4_conversion_free(c);
    /* A workbook is a file: not to standard output. */
    c = de4_conversion_new();
    CHECK_STATUS(de4_conversion_set_option(c, "format", "xlsx"), DE4_OK);
    CHECK_STATUS(de4_conversion_add(c, fixture("KINDS.DBD")), DE4_OK);
    /* Without the option output a conversion writes to standard output, so the mistake is the
       missing output name, found when the run starts. */
    CHECK_STATUS(de4_conversion_run(c, NULL, NULL, NULL), DE4_BAD_OPTION);
    de4_conversion_free(c);
}

/* The output's name chooses the format when none is given. */
static void test_format_of_the_name(void) {
    /* The rows cover the edges of the rule. Capitals do not matter, and only the last part of the
       path counts, so x.json/a has no format. A name that is nothing but an ending, such as .json,
       has none either, nor has the - used for standard output. */
    static const struct {
        const char *path;
        const char *format; /* NULL: the name asks for none */
    } names[] = {
        {"a.xlsx", "xlsx"},   {"a.DB", "sqlite"},     {"dir.d/a.sqlite", "sqlite"},
        {"a.sqlite3", "sqlite"}, {"a.json", "json"},  {"a.JSONL", "jsonl"},
        {"a.ndjson", "jsonl"}, {"a.tsv", "tsv"},      {"a.sql", "sql"},
        {"a.txt", "text"},    {"a.csv", "csv"},       {"a.foo", NULL},
        {"a", NULL},          {".json", NULL},        {"x.json/a", NULL},
        {"-", NULL},
    };
    size_t i;
    Heard h;
    de4_conversion *c;
    de4_document *doc = de4_new();
    Buffer file = {0};
    FILE *f;
    char chunk[4096];
    size_t n;
    for (i = 0; i < sizeof names / sizeof names[0]; i++) {
        const char *got = de4_format_of_path(names[i].path);
        /* A format left out of the build is not chosen by a name either, so NULL is the right
           answer for its rows as well. */
        if (names[i].format == NULL || de4_format_streams(names[i].format) < 0) {
            CHECK(got == NULL);
        } else {
            CHECK(got != NULL && strcmp(got, names[i].format) == 0);
        }
    }
    CHECK(de4_format_of_path(NULL) == NULL);
    CHECK_STATUS(de4_open(doc, DE4_SAMPLE), DE4_OK);
    /* NULL as the format leaves the choice to the file's name; the tab searched for below shows
       that tsv was chosen. */
    CHECK_STATUS(de4_export_file(doc, NULL, fixture("named.tsv")), DE4_OK);
    f = fopen(fixture("named.tsv"), "rb");
    CHECK(f != NULL);
    while (f && (n = fread(chunk, 1, sizeof chunk, f)) > 0) append(&file, chunk, n);
    if (f) fclose(f);
    CHECK(file.size > 0 && memchr(file.data, '\t', file.size) != NULL);
    release(&file);
    /* No format in the name: csv. */
    CHECK_STATUS(de4_export_file(doc, NULL, fixture("named.out")), DE4_OK);
    f = fopen(fixture("named.out"), "rb");
    CHECK(f != NULL);
    while (f && (n = fread(chunk, 1, sizeof chunk, f)) > 0) append(&file, chunk, n);
    if (f) fclose(f);
    /* Both tests are needed: a comma shows csv, and the missing tab shows that the choice of the
       file before was not kept. */
    CHECK(file.size > 0 && memchr(file.data, '\t', file.size) == NULL &&
          memchr(file.data, ',', file.size) != NULL);
    release(&file);
    unlink(fixture("named.tsv"));
    unlink(fixture("named.out"));
    de4_free(doc);
    if (de4_format_streams("sqlite") != 0) return; /* built without SQLite */
    /* A conversion without "format" into FILE.db writes a database. */
    c = de4_conversion_new();
    memset(&h, 0, sizeof h);
    CHECK_STATUS(de4_conversion_set_option(c, "output", fixture("named.db")), DE4_OK);
    CHECK_STATUS(de4_conversion_add(c, fixture("KINDS.DBD")), DE4_OK);
    CHECK_STATUS(de4_conversion_add(c, fixture("MANY.DBD")), DE4_OK);
    CHECK_STATUS(de4_conversion_run(c, NULL, heard_outcome, &h), DE4_OK);
    CHECK(h.outcomes == 2);
    CHECK_STR(h.table[1], "MANY");
    f = fopen(fixture("named.db"), "rb");
    /* The text has 15 characters, and the 16th byte compared is its closing zero, which the file's
       header has too. fread comes first, so chunk is filled before it is compared. */
    CHECK(f != NULL && fread(chunk, 1, 16, f) == 16 && memcmp(chunk, "SQLite format 3", 16) == 0);
    if (f) fclose(f);
    unlink(fixture("named.db"));
    de4_conversion_free(c);
}

static void test_conversion_failures(void) {
    static const struct {
        const char *name, *value;
    } bad_options[] = {
        {"format", "xml"}, {"jobs", "x"}, {"jobs", "1025"}, {"recursive", "maybe"},
        {"keep-going", "2"}, {"quote", "some"}, {"colour", "red"},
    };
    size_t i;
    Heard h;
    de4_conversion *c;
    de4_document *doc = de4_new();
    /* Read before anything runs, to show at the end of the overwriting test that the sample still
       has its bytes. */
    Buffer before = file_bytes(DE4_SAMPLE), after;

    c = de4_conversion_new();
    for (i = 0; i < sizeof bad_options / sizeof *bad_options; i++) {
        CHECK_STATUS(de4_conversion_set_option(c, bad_options[i].name, bad_options[i].value),
                     DE4_BAD_OPTION);
        CHECK(strlen(de4_conversion_errmsg(c)) > 0);
        /* The conversion keeps the code of its last call, as a document handle does. The refused
           values change nothing: the same conversion goes on below with its defaults. */
        CHECK(de4_conversion_errcode(c) == DE4_BAD_OPTION);
    }
    CHECK_STATUS(de4_conversion_set_option(c, NULL, "1"), DE4_MISUSE);
    CHECK_STATUS(de4_conversion_add(c, NULL), DE4_MISUSE);
    /* Two documents cannot both go to stdout: nothing is converted. */
    memset(&h, 0, sizeof h);
    CHECK_STATUS(de4_conversion_add(c, DE4_SAMPLE), DE4_OK);
    CHECK_STATUS(de4_conversion_add(c, fixture("KINDS.DBD")), DE4_OK);
    /* The clash is found before work begins, so neither callback is called. */
    CHECK_STATUS(de4_conversion_run(c, heard_progress, heard_outcome, &h), DE4_BAD_OPTION);
    CHECK_STR(de4_conversion_errmsg(c),
              "several documents cannot all go to standard output: give the option \"output\" "
              "a directory, for one output file each");
    CHECK(h.outcomes == 0 && h.progress_calls == 0);
    de4_conversion_free(c);

    /* An output that is the input is refused, and the input stays whole. */
    c = de4_conversion_new();
    CHECK_STATUS(de4_conversion_set_option(c, "output", DE4_SAMPLE), DE4_OK);
    CHECK_STATUS(de4_conversion_add(c, DE4_SAMPLE), DE4_OK);
    /* Input and output are the same file. The run has to notice this before it opens the output,
       as opening it for writing would already empty the input. */
    CHECK_STATUS(de4_conversion_run(c, NULL, NULL, NULL), DE4_BAD_OPTION);
    CHECK(strstr(de4_conversion_errmsg(c), "would be overwritten") != NULL);
    after = file_bytes(DE4_SAMPLE);
    CHECK(after.size == before.size && memcmp(after.data, before.data, after.size) == 0);
    de4_conversion_free(c);

    /* A directory without definition files is told as an outcome; the run
     * itself goes through. An output directory that cannot be made fails
     * the run. */
    c = de4_conversion_new();
    memset(&h, 0, sizeof h);
    mkdir(fixture("none"), 0777);
    CHECK_STATUS(de4_conversion_add(c, fixture("none")), DE4_OK);
    CHECK_STATUS(de4_conversion_run(c, heard_progress, heard_outcome, &h), DE4_OK);
    /* The outcome is about the directory and not about a document, so it has no index, and the
       largest size_t stands in its place. Code that uses the index to look up a document must test
       for that first. */
    CHECK(h.outcomes == 1 && h.index[0] == (size_t)-1 && h.status[0] == DE4_ERROR);
    CHECK(strstr(h.message[0], "no definition files") != NULL);
    CHECK(h.progress_calls == 0);
    de4_conversion_free(c);
    c = de4_conversion_new();
    CHECK_STATUS(de4_conversion_set_option(c, "output", fixture("no/such/dir/")), DE4_OK);
    CHECK_STATUS(de4_conversion_add(c, DE4_SAMPLE), DE4_OK);
    CHECK_STATUS(de4_conversion_run(c, NULL, NULL, NULL), DE4_OUTPUT);
    de4_conversion_free(c);

    /* Null and foreign handles. */
    CHECK_STATUS(de4_conversion_run(NULL, NULL, NULL, NULL), DE4_MISUSE);
    /* A document handle is a valid handle of the wrong kind. The two kinds have to be told apart
       before the struct is used. */
    CHECK_STATUS(de4_conversion_add((de4_conversion *)doc, DE4_SAMPLE), DE4_MISUSE);
    CHECK_STATUS(de4_conversion_errcode(NULL), DE4_MISUSE);
    CHECK(strlen(de4_conversion_errmsg(NULL)) > 0);
    CHECK(strlen(de4_conversion_errmsg((de4_conversion *)doc)) > 0);
    de4_conversion_free(NULL);
    de4_free(doc);
    release(&before);
    release(&after);
}

/* Columns by a list of names, which may hold commas and quotes, or by the
 * "columns" text, quoted as in CSV: the same output; every field's name
 * told apart in the message of a name the document lacks. */
static void test_columns_by_list(void) {
    /* The fields of this fixture have names that a plain comma list cannot hold. The arrays are
       for the function that takes names as they are; the texts further down quote the same names
       as CSV does. */
    static const char *const both[] = {"CUSTOMER, NO", "NAME"};
    static const char *const quoted[] = {"SAY \"HI\""};
    static const char *const empty[] = {"NAME", ""};
    static const char *const missing[] = {"NAME", NULL};
    static const char *const unknown[] = {"NO"};
    const char *out = fixture("odd.csv");
    de4_document *doc = open_doc(fixture("names/ODD.DBD"));
    de4_conversion *c;
    Buffer a = {0}, b = {0}, all = {0}, file;
    size_t count = 0;

    CHECK_STATUS(de4_set_columns(doc, both, 2), DE4_OK);
    CHECK_STATUS(de4_export_callback(doc, "csv", collect, &a), DE4_OK);
    /* Adds a zero byte to the contents, so the data can be compared as a string even if the export
       wrote nothing and the buffer was still null. It also counts in size, so these buffers are
       compared as strings and not by size. */
    append(&a, "", 1);
    CHECK_STR(a.data, "\"CUSTOMER, NO\",NAME\r\n1001,Alder\r\n");
    /* The names are written in small letters and are found all the same; the header still has the
       document's spelling. */
    CHECK_STATUS(de4_set_option(doc, "columns", "\"customer, no\",\"NAME\""), DE4_OK);
    CHECK_STATUS(de4_export_callback(doc, "csv", collect, &b), DE4_OK);
    append(&b, "", 1);
    CHECK_STR(b.data, a.data);
    release(&b);
    /* Blanks after a comma before a quoted name are the list's. */
    CHECK_STATUS(de4_set_option(doc, "columns", "NAME, \"customer, no\""), DE4_OK);
    CHECK_STATUS(de4_columns_count(doc, &count), DE4_OK);
    CHECK(count == 2);
    {
        /* The fields they choose, as the export below writes them. */
        size_t chosen[3] = {9, 9, 9};
        de4_document *fresh = de4_new();
        CHECK_STATUS(de4_columns_fields(doc, chosen, 1, &count), DE4_OK);
        CHECK(count == 2 && chosen[0] == 1 && chosen[1] == 9);
        CHECK_STATUS(de4_columns_fields(doc, chosen, 3, &count), DE4_OK);
        CHECK(count == 2 && chosen[0] == 1 && chosen[1] == 0 && chosen[2] == 9);
        /* A null list is fine with a room of 0 and a wrong call with any other. */
        CHECK_STATUS(de4_columns_fields(doc, NULL, 1, &count), DE4_MISUSE);
        /* The names can only be turned into indexes when a document is open. */
        CHECK_STATUS(de4_columns_fields(fresh, NULL, 0, &count), DE4_MISUSE);
        de4_free(fresh);
    }
    CHECK_STATUS(de4_export_callback(doc, "csv", collect, &b), DE4_OK);
    append(&b, "", 1);
    CHECK_STR(b.data, "NAME,\"CUSTOMER, NO\"\r\nAlder,1001\r\n");
    release(&b);
    CHECK_STATUS(de4_columns_count(doc, NULL), DE4_MISUSE);
    CHECK_STATUS(de4_set_columns(doc, quoted, 1), DE4_OK);
    CHECK_STATUS(de4_export_callback(doc, "tsv", collect, &b), DE4_OK);
    append(&b, "", 1);
    /* TSV writes the quotes in the name as they are and ends a line with LF alone; CSV further
       down doubles them and ends a line with CR LF. */
    CHECK_STR(b.data, "SAY \"HI\"\nhello\n");
    /* None: every field, as the text "" and NULL give. */
    CHECK_STATUS(de4_set_columns(doc, NULL, 0), DE4_OK);
    CHECK_STATUS(de4_columns_count(doc, &count), DE4_OK);
    CHECK(count == 0);
    {
        size_t every[3] = {9, 9, 9};
        CHECK_STATUS(de4_columns_fields(doc, every, 3, &count), DE4_OK);
        CHECK(count == 3 && every[0] == 0 && every[1] == 1 && every[2] == 2);
    }
    /* COPY rows are PostgreSQL's SQL only. */
    CHECK_STATUS(de4_set_option(doc, "copy", "1"), DE4_OK);
    CHECK_STATUS(de4_export_callback(doc, "csv", collect, &all), DE4_BAD_OPTION);
    CHECK_STR(de4_errmsg(doc), "copy: only for the format sql under the dialect postgres");
    CHECK_STATUS(de4_export_callback(doc, "sql", collect, &all), DE4_BAD_OPTION);
    CHECK(all.size == 0);
    CHECK_STATUS(de4_set_option(doc, "copy", NULL), DE4_OK);
    CHECK_STATUS(de4_export_callback(doc, "csv", collect, &all), DE4_OK);
    append(&all, "", 1);
    CHECK_STR(all.data, "\"CUSTOMER, NO\",NAME,\"SAY \"\"HI\"\"\"\r\n1001,Alder,hello\r\n");

    CHECK_STATUS(de4_set_columns(doc, empty, 2), DE4_BAD_OPTION);
    CHECK_STR(de4_errmsg(doc), "columns: name 2 of 2 is empty");
    /* A null pointer in the list is a mistake in the call, while an empty name is a wrong value;
       the two have different statuses. */
    CHECK_STATUS(de4_set_columns(doc, missing, 2), DE4_MISUSE);
    CHECK_STATUS(de4_set_columns(doc, NULL, 1), DE4_MISUSE);
    CHECK_STATUS(de4_set_columns(NULL, both, 2), DE4_MISUSE);
    CHECK_STATUS(de4_set_option(doc, "columns", "\"NAME"), DE4_BAD_OPTION);
    CHECK_STR(de4_errmsg(doc), "columns: a quote left open in \"\"NAME\"");
    CHECK_STATUS(de4_set_option(doc, "columns", "\"NAME\"X"), DE4_BAD_OPTION);
    /* A list of good form is accepted even if no field has the name. The export and
       de4_columns_fields find that out, with the same message, which quotes the names that need
       it. */
    CHECK_STATUS(de4_set_columns(doc, unknown, 1), DE4_OK);
    CHECK_STATUS(de4_export_callback(doc, "csv", collect, &b), DE4_BAD_OPTION);
    CHECK_STR(de4_errmsg(doc), "columns: no field named \"NO\" (fields: \"CUSTOMER, NO\", "
                               "NAME, \"SAY \"\"HI\"\"\")");
    CHECK_STATUS(de4_columns_fields(doc, NULL, 0, &count), DE4_BAD_OPTION);
    CHECK_STR(de4_errmsg(doc), "columns: no field named \"NO\" (fields: \"CUSTOMER, NO\", "
                               "NAME, \"SAY \"\"HI\"\"\")");

    c = de4_conversion_new();
    CHECK_STATUS(de4_conversion_set_columns(c, both, 2), DE4_OK);
    /* A refused list leaves the earlier one in force. The file below must therefore have the two
       columns of the list set before. */
    CHECK_STATUS(de4_conversion_set_columns(c, empty, 2), DE4_BAD_OPTION);
    CHECK_STATUS(de4_conversion_set_option(c, "output", out), DE4_OK);
    CHECK_STATUS(de4_conversion_add(c, fixture("names/ODD.DBD")), DE4_OK);
    CHECK_STATUS(de4_conversion_run(c, NULL, NULL, NULL), DE4_OK);
    file = file_bytes(out);
    append(&file, "", 1);
    /* The conversion must write what the export of the single document wrote for the same list. */
    CHECK_STR(file.data, a.data);
    CHECK_STATUS(de4_conversion_set_columns(c, both, 2), DE4_MISUSE);
    CHECK_STATUS(de4_conversion_set_columns(NULL, both, 2), DE4_MISUSE);
    de4_conversion_free(c);
    de4_free(doc);
    release(&a);
    release(&b);
    release(&all);
    release(&file);
}

static void test_traces(void) {
    /* A trace opens the document itself, writes down what the filter does and scans to the end. It
       therefore needs a new handle, and it leaves that handle open with its scan used up, as the
       calls after it show. */
    de4_document *doc = de4_new();
    de4_scan_end end;
    DE4_INIT_SIZE(end);
    size_t count = 0;
    Buffer trace = {0}, file;
    const char *line;

    CHECK_STATUS(de4_trace_callback(doc, DE4_SAMPLE, collect, &trace), DE4_OK);
    CHECK(strncmp(trace.data, "open \"CUSTOMER.DBD\" status 0 format ", 36) == 0);
    CHECK(strstr(trace.data, "\nfielddef 0 ") != NULL);
    line = strstr(trace.data, "\nend ");
    /* The end line has to be the last: the first line break after its start is also the final
       character of the trace. */
    CHECK(line != NULL && line[strlen(line) - 1] == '\n' && strchr(line + 1, '\n') ==
                                                              line + strlen(line) - 1);
    /* Open afterwards, its scan ended as the trace's. */
    CHECK_STATUS(de4_field_count(doc, &count), DE4_OK);
    CHECK(count == 14);
    CHECK_STATUS(de4_scan_end_get(doc, &end), DE4_OK);
    CHECK(end.kind == DE4_END_COMPLETE || end.kind == DE4_END_MARK);
    CHECK(end.records > 0);
    CHECK_STATUS(de4_next(doc), DE4_DONE);
    CHECK_STATUS(de4_trace_callback(doc, DE4_SAMPLE, collect, &trace), DE4_MISUSE);
    de4_free(doc);

    /* The same into a file. */
    doc = de4_new();
    CHECK_STATUS(de4_trace_file(doc, DE4_SAMPLE, fixture("trace.txt")), DE4_OK);
    file = file_bytes(fixture("trace.txt"));
    /* The file is compared with what the callback collected, so the two ways of tracing must write
       the same bytes. */
    CHECK(file.size == trace.size && memcmp(file.data, trace.data, file.size) == 0);
    de4_free(doc);
    release(&file);

    /* A failed open: the filter's status is the trace; the open's code. */
    doc = de4_new();
    /* The buffer still holds the first trace, and collect appends. Without this the searches below
       could find lines of the wrong document. */
    release(&trace);
    CHECK_STATUS(de4_trace_file(doc, fixture("NODATA.DBD"), fixture("nodata.txt")),
                 DE4_NO_DATA_FILE);
    file = file_bytes(fixture("nodata.txt"));
    /* The trace is written even when the open fails and then has this one line. The number in it
       is the filter's own status; the function answers with the library's. */
    CHECK_STR(file.data, "open \"NODATA.DBD\" status 12\n");
    CHECK_STATUS(de4_field_count(doc, &count), DE4_MISUSE);
    de4_free(doc);
    release(&file);

    /* A scan that fails: the trace says why; the handle is open. */
    doc = de4_new();
    CHECK_STATUS(de4_trace_callback(doc, fixture("BAD.DBD"), collect, &trace), DE4_READ_FAILED);
    CHECK(strstr(trace.data, "\nend ") != NULL);
    /* The message has to be read from the handle while it is still there, so the comparison comes
       before de4_free. The next call on the handle replaces the message. */
    CHECK(strstr(trace.data, de4_errmsg(doc)) != NULL);
    CHECK_STATUS(de4_field_count(doc, &count), DE4_OK);
    de4_free(doc);
    release(&trace);

    /* Never into the document's own files; null pointers. */
    doc = de4_new();
    /* Refused before anything is written, since opening the sample for writing would destroy it. */
    CHECK_STATUS(de4_trace_file(doc, DE4_SAMPLE, DE4_SAMPLE), DE4_BAD_OPTION);
    CHECK(strstr(de4_errmsg(doc), "would be overwritten") != NULL);
    CHECK_STATUS(de4_trace_file(doc, DE4_SAMPLE, NULL), DE4_MISUSE);
    CHECK_STATUS(de4_trace_callback(doc, NULL, collect, &trace), DE4_MISUSE);
    CHECK_STATUS(de4_trace_callback(doc, DE4_SAMPLE, NULL, NULL), DE4_MISUSE);
    CHECK_STATUS(de4_trace_callback(NULL, DE4_SAMPLE, collect, &trace), DE4_MISUSE);
    de4_free(doc);
    release(&trace);
}

static void test_table_text_checks_and_warnings(void) {
    de4_document *doc = de4_new();
    de4_document *end = open_doc(fixture("END.DBD"));
    const char *table = NULL, *warning = NULL;
    char *first;
    size_t count = 9;
    Buffer sql = {0}, sink = {0};

    /* The opening options, checked before any document. */
    CHECK_STATUS(de4_check_options(doc), DE4_OK);
    CHECK_STATUS(de4_set_option(doc, "encoding", "NO-SUCH-CODE-PAGE"), DE4_OK);
    CHECK_STATUS(de4_check_options(doc), DE4_BAD_OPTION);
    CHECK(strncmp(de4_errmsg(doc), "encoding: ", 10) == 0);
    CHECK_STATUS(de4_set_option(doc, "encoding", NULL), DE4_OK);
    CHECK_STATUS(de4_set_option(doc, "filter", fixture("no-such-filter.so")), DE4_OK);
    CHECK_STATUS(de4_check_options(doc), DE4_FILTER_NOT_FOUND);
    CHECK_STATUS(de4_set_option(doc, "filter", NULL), DE4_OK);
    CHECK_STATUS(de4_sql_create_table(doc, &table), DE4_MISUSE);
    CHECK_STATUS(de4_open(doc, DE4_SAMPLE), DE4_OK);
    /* After the open there is nothing left to check, so the call is out of order. */
    CHECK_STATUS(de4_check_options(doc), DE4_MISUSE);

    /* The statement an sql export writes. */
    CHECK_STATUS(de4_sql_create_table(doc, &table), DE4_OK);
    CHECK(strncmp(table, "CREATE TABLE ", 13) == 0);
    CHECK(table[strlen(table) - 1] == '\n');
    /* The first statement is copied, because the same pointer is filled again below and the two
       statements are compared then. The copy belongs to the test; the library's text is not freed
       here. */
    first = malloc(strlen(table) + 1);
    strcpy(first, table);
    CHECK_STATUS(de4_export_callback(doc, "sql", collect, &sql), DE4_OK);
    CHECK(strstr(sql.data, first) != NULL);
    CHECK_STATUS(de4_set_option(doc, "dialect", "postgres"), DE4_OK);
    CHECK_STATUS(de4_set_option(doc, "columns", "NAME"), DE4_OK);
    CHECK_STATUS(de4_sql_create_table(doc, &table), DE4_OK);
    /* With a single column the statement needs no comma. It also differs from the first one, so
       the options set after the open have taken effect. */
    CHECK(strcmp(table, first) != 0 && strchr(table, ',') == NULL);
    CHECK_STATUS(de4_sql_create_table(doc, NULL), DE4_MISUSE);
    CHECK_STATUS(de4_set_option(doc, "columns", "COLOUR"), DE4_OK);
    CHECK_STATUS(de4_sql_create_table(doc, &table), DE4_BAD_OPTION);
    free(first);

    /* Names for listings. */
    CHECK_STR(de4_form_name(DE4_FORM_INT32), "int32");
    CHECK_STR(de4_form_name(DE4_FORM_BYTES8), "8 bytes");
    CHECK(de4_form_name(7) == NULL);
    /* 1 stands for a format that can be written piece by piece, 0 for one that needs a file, and
       -1 for an unknown name or none. */
    CHECK(de4_format_streams("csv") == 1 && de4_format_streams("sqlite") == 0);
    CHECK(de4_format_streams("xml") == -1 && de4_format_streams(NULL) == -1);
    CHECK_STR(de4_format_extension("sqlite"), "db");
    CHECK_STR(de4_format_extension("text"), "txt");
    CHECK(de4_format_extension("xml") == NULL && de4_format_extension(NULL) == NULL);
    {
        /* Texts as the json formats write them; the whole length as
           snprintf answers it, the text cut to the room given. */
        static const char odd[] = "a\"\\\n\t\b\f\r\v\x01\x7f\xc3\xa9";
        static const char quoted[] =
            "\"a\\\"\\\\\\n\\t\\b\\f\\r\\u000b\\u0001\x7f\xc3\xa9\"";
        char json[64], small[4];
        /* The length is given without the closing zero, which would otherwise be written as a
           character of the text. */
        CHECK(de4_json_quote(odd, sizeof odd - 1, json, sizeof json) == sizeof quoted - 1);
        CHECK_STR(json, quoted);
        CHECK(de4_json_quote("a\0b", 3, json, sizeof json) == 10);
        CHECK_STR(json, "\"a\\u0000b\"");
        /* The full length is 5, but 4 bytes of room hold three characters and the closing zero, so
           the closing quote is lost. A result that is not below the room means that the text was
           cut. */
        CHECK(de4_json_quote("abc", 3, small, sizeof small) == 5);
        CHECK_STR(small, "\"ab");
        /* With no room at all the buffer may be null, which gives a way to ask for the length
           alone. */
        CHECK(de4_json_quote("", 0, NULL, 0) == 2);
        CHECK(de4_json_quote(NULL, 1, json, sizeof json) == 0 && json[0] == '\0');
    }
    CHECK_STATUS(de4_info_format_name_utf8(doc, &warning), DE4_OK);
    CHECK_STR(warning, "DataEase 4.x");
    CHECK_STATUS(de4_info_format_name_utf8(doc, NULL), DE4_MISUSE);

    /* An export's warnings: none yet, none for the sample, one at an end
     * mark before the end of the data file. */
    CHECK_STATUS(de4_export_warning_count(end, &count), DE4_MISUSE);
    CHECK_STATUS(de4_set_option(doc, "columns", NULL), DE4_OK);
    CHECK_STATUS(de4_export_callback(doc, "csv", collect, &sink), DE4_OK);
    CHECK_STATUS(de4_export_warning_count(doc, &count), DE4_OK);
    CHECK(count == 0);
    CHECK_STATUS(de4_export_callback(end, "csv", collect, &sink), DE4_OK);
    CHECK_STATUS(de4_export_warning_count(end, &count), DE4_OK);
    CHECK(count == 1);
    CHECK_STATUS(de4_export_warning_get(end, 0, &warning), DE4_OK);
    CHECK(warning != NULL && strstr(warning, "end mark at byte") != NULL);
    CHECK_STATUS(de4_export_warning_get(end, 1, &warning), DE4_RANGE);
    CHECK_STATUS(de4_export_warning_get(end, 0, NULL), DE4_MISUSE);
    CHECK_STATUS(de4_export_warning_count(NULL, &count), DE4_MISUSE);
    release(&sql);
    release(&sink);
    de4_free(end);
    de4_free(doc);
}

/* A conversion's outcome gives the warning of a wrong code page its kind. */
static void test_conversion_warns_of_a_code_page(void) {
    Heard h;
    de4_conversion *c = de4_conversion_new();
    memset(&h, 0, sizeof h);
    CHECK_STATUS(de4_conversion_set_option(c, "encoding", "latin1"), DE4_OK);
    CHECK_STATUS(de4_conversion_set_option(c, "output", fixture("latin1.csv")), DE4_OK);
    CHECK_STATUS(de4_conversion_add(c, DE4_SAMPLE), DE4_OK);
    CHECK_STATUS(de4_conversion_run(c, NULL, heard_outcome, &h), DE4_OK);
    /* The code page is wrong for the data and yet valid, so the document is converted and the
       outcome has one warning. Its kind lets a program find it without reading the text. */
    CHECK(h.outcomes == 1 && h.status[0] == DE4_OK && h.encoding_warnings[0] == 1);
    CHECK(strstr(h.warning[0], "reads as control characters (0x81,") != NULL);
    de4_conversion_free(c);
}

/* A wrong code page: the scan's end and an export's warnings say so, the
 * warning of a kind of its own; encodings that are no 8-bit code page are
 * refused with the option's status, at the check and at the open. */
static void test_encodings(void) {
    static const char *const refused[] = {"UTF-16", "UTF-32", "UCS-2", "UTF-8"};
    /* The start of the warning for the sample read as CP1252. Position 224 is the third start in
       the file, 2 times 112. */
    static const char *const prefix = "5 text values (5 bytes in them; the first in the record at byte 224) "
                                      "hold bytes that CP1252 has no character for (0x81); ";
    de4_document *doc;
    de4_scan_end end;
    DE4_INIT_SIZE(end);
    size_t rows, count = 0, kinds = 0, i, encoding = 0;
    /* Sets the struct's size by hand, which is what DE4_INIT_SIZE does for the others. */
    de4_warning kind = {sizeof(de4_warning), NULL, NULL};
    const char *warning = NULL;
    Buffer sink = {0};

    for (i = 0; i < sizeof refused / sizeof refused[0]; i++) {
        doc = de4_new();
        /* Setting the option accepts the name. The check and the open must both refuse it with the
           same status, so a program that skips the check still gets the answer. */
        CHECK_STATUS(de4_set_option(doc, "encoding", refused[i]), DE4_OK);
        CHECK_STATUS(de4_check_options(doc), DE4_BAD_OPTION);
        CHECK_STATUS(de4_open(doc, DE4_SAMPLE), DE4_BAD_OPTION);
        CHECK(strncmp(de4_errmsg(doc), "encoding: ", 10) == 0);
        CHECK(strncmp(de4_errmsg(doc) + 10, refused[i], strlen(refused[i])) == 0);
        CHECK(strstr(de4_errmsg(doc), " is not an 8-bit code page: ") != NULL);
        /* The message must speak of the option by its name in the library and not as a switch of
           the command. */
        CHECK(strstr(de4_errmsg(doc), "--") == NULL);
        de4_free(doc);
    }

    /* The sample in its own code page: nothing to say. */
    doc = open_doc(DE4_SAMPLE);
    while (de4_batch_next(doc, 10, &rows) == DE4_ROW) {
    }
    de4_scan_end_get(doc, &end);
    CHECK(end.encoding_values == 0 && end.encoding_bytes == 0 && end.encoding_field_names == 0);
    /* -1 means that there was no such value; 0 could not say that, as it is the position of the
       first record. */
    CHECK(end.encoding_first_position == -1);
    CHECK_STR(end.encoding_warning, "");
    de4_free(doc);

    /* As CP1252, one record a call and in batches: the same counts, the
     * first record's position kept from call to call. */
    for (i = 0; i < 2; i++) {
        doc = de4_new();
        CHECK_STATUS(de4_set_option(doc, "encoding", "CP1252"), DE4_OK);
        CHECK_STATUS(de4_open(doc, DE4_SAMPLE), DE4_OK);
        CHECK_STATUS(de4_scan_end_get(doc, &end), DE4_OK);
        /* The scan has not begun, so nothing has been found yet even though the encoding is wrong. */
        CHECK(end.encoding_first_position == -1);
        CHECK_STR(end.encoding_warning, "");
        if (i == 0) {
            while (de4_next(doc) == DE4_ROW) {
            }
        } else {
            while (de4_batch_next(doc, 7, &rows) == DE4_ROW) {
            }
        }
        de4_scan_end_get(doc, &end);
        CHECK(end.encoding_values == 5 && end.encoding_bytes == 5);
        CHECK(end.encoding_first_position == 224 && end.encoding_field_names == 0);
        CHECK(strncmp(end.encoding_warning, prefix, strlen(prefix)) == 0);
        if (i == 1) {
            /* Leaves the second handle open, as the export below goes on with it. The first one is
               freed at the end of its round. */
            break;
        }
        de4_free(doc);
    }

    /* An export's warnings: that one among them, of its kind, the same
       through de4_warning_get as through de4_export_warning_get. */
    CHECK_STATUS(de4_export_callback(doc, "csv", collect, &sink), DE4_OK);
    CHECK_STATUS(de4_export_warning_count(doc, &count), DE4_OK);
    CHECK(count >= 1);
    CHECK_STATUS(de4_warning_count(doc, &kinds), DE4_OK);
    /* After an export both lists describe that export, so they have the same length and the same
       texts at the same index. */
    CHECK(kinds == count);
    for (i = 0; i < count; i++) {
        CHECK_STATUS(de4_export_warning_get(doc, i, &warning), DE4_OK);
        CHECK_STATUS(de4_warning_get(doc, i, &kind), DE4_OK);
        CHECK(strcmp(kind.text, warning) == 0);
        /* Two yes-or-no answers are compared: the kind must be encoding for the warning with this
           text and must not be for any other. */
        CHECK((strcmp(kind.kind, "encoding") == 0) == (strncmp(warning, prefix, strlen(prefix)) == 0));
        encoding += strcmp(kind.kind, "encoding") == 0;
    }
    CHECK(encoding == 1);
    de4_scan_end_get(doc, &end);
    CHECK(end.encoding_values == 5 && end.encoding_first_position == 224);
    release(&sink);
    de4_free(doc);
    /* Called from here because it has no entry of its own in the table of cases. */
    test_conversion_warns_of_a_code_page();
}

#ifndef _WIN32
/* Called by nftw for each file and directory. A nonzero answer from remove() is passed on and
   stops the walk. */
static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw) {
    (void)st, (void)flag, (void)ftw;
    return remove(path);
}
#endif

/* The pull scan and the batches, each over the shapes that matter. */
static void test_pull_scans_equal_the_command(void) {
    test_pull_scan_equals_the_command(DE4_SAMPLE, "");
    test_pull_scan_equals_the_command(DE4_SAMPLE, "--date-format iso");
    test_pull_scan_equals_the_command(fixture("MANY.DBD"), "");
    test_pull_scan_equals_the_command(fixture("KINDS.DBD"), "");
}

/* The sizes are chosen for their edges: one row at a time, a small odd number, batches mixed with
   single steps, exactly as many rows as there are, and far more than that. */
static void test_batches_of_every_size(void) {
    test_batches(1, 0);
    test_batches(7, 0);
    test_batches(1000, 1);
    test_batches(MANY_RECORDS, 0);
    test_batches(1000000, 0);
}

/* The table's parts, read where they lie, hold one batch's rows in
 * order, each field's texts end to end. */
static int parts_equal_batch(de4_document *doc, de4_document *batch, size_t fields, size_t rows) {
    /* row is the number of rows in the parts already passed, so row r of the part at hand is row +
       r of the batch. doc must have a table and batch a current batch; neither is changed in its
       contents. */
    size_t parts = 0, p, f, r, row = 0;
    const int64_t *bp;
    int good = 1;
    CHECK_STATUS(de4_table_part_count(doc, &parts), DE4_OK);
    de4_batch_positions(batch, &bp);
    for (p = 0; p < parts && good; p++) {
        size_t n = 0;
        const int64_t *pp;
        CHECK_STATUS(de4_table_part_positions(doc, p, &n, &pp), DE4_OK);
        /* The bound is tested before memcmp, so a part that claims too many rows is refused
           instead of being compared beyond the batch's arrays. */
        if (n == 0 || row + n > rows || memcmp(pp, bp + row, n * sizeof *pp) != 0) return 0;
        for (f = 0; f < fields && good; f++) {
            de4_column t, b;
            const char *text;
            DE4_INIT_SIZE(t);
            DE4_INIT_SIZE(b);
            CHECK_STATUS(de4_table_part_column_get(doc, p, f, &t), DE4_OK);
            de4_batch_column_get(batch, f, &b);
            /* A part has no offsets: its texts follow one another, so the start of a text is known
               only by adding up the lengths before it. */
            if (t.type != b.type || t.places != b.places || t.text_offsets != NULL) good = 0;
            text = t.text;
            for (r = 0; r < n && good; r++) {
                size_t at = row + r;
                if (t.nulls[r] != b.nulls[at]) good = 0;
                if (t.type == DE4_TYPE_INTEGER && t.integers[r] != b.integers[at]) good = 0;
                /* Compares the bits and not the numbers. A NaN then equals the same NaN, which ==
                   would deny, and 0 and -0 count as different. */
                if (t.type == DE4_TYPE_REAL &&
                    memcmp(&t.reals[r], &b.reals[at], sizeof(double)) != 0)
                    good = 0;
                /* Integer columns of a table have no texts, so there is nothing to compare and no
                   pointer to move on. */
                if (t.type != DE4_TYPE_INTEGER) {
                    if (t.text_lengths[r] != b.text_lengths[at] ||
                        memcmp(text, b.text + b.text_offsets[at], b.text_lengths[at]) != 0)
                        good = 0;
                    text += t.text_lengths[r];
                }
            }
        }
        row += n;
    }
    /* Parts that are right but too few also fail, as all rows of the batch must have been met. */
    return good && row == rows;
}

/* A table holds what one batch of every record holds, field by field
 * (an integer field without texts, each field's texts in an arena of its
 * own), whatever the number of threads, in its parts and put together
 * (one part then); the sequential scan is left where it is, and a failed
 * read leaves no table. */
static int table_equals_batch(const char *path, unsigned threads) {
    /* Two handles, since one holds the table and the other the batch. A handle that does not open
       answers 0, and the check in test_tables counts it. */
    de4_document *doc = open_doc(path), *batch = open_doc(path);
    size_t fields = 0, rows = 0, batch_rows = 0, f, r;
    const int64_t *tp, *bp;
    int good = 1;
    if (doc == NULL || batch == NULL) return 0;
    CHECK_STATUS(de4_table_read(doc, threads, &rows), DE4_OK);
    /* The size is far above the number of records in these databases, so one batch holds them all;
       the check on the next line would show if it did not. */
    CHECK_STATUS(de4_batch_next(batch, 1000000, &batch_rows), DE4_ROW);
    CHECK(rows == batch_rows && rows > 0);
    de4_field_count(doc, &fields);
    /* This has to come before de4_table_positions and de4_table_column_get. Those put the table
       together into one part, and the parts as the threads left them could no longer be looked at. */
    if (!parts_equal_batch(doc, batch, fields, rows)) good = 0;
    CHECK_STATUS(de4_table_positions(doc, &tp), DE4_OK);
    CHECK_STATUS(de4_batch_positions(batch, &bp), DE4_OK);
    if (rows != batch_rows || memcmp(tp, bp, rows * sizeof *tp) != 0) good = 0;
    for (f = 0; f < fields && good; f++) {
        de4_column t, b;
        DE4_INIT_SIZE(t);
        DE4_INIT_SIZE(b);
        CHECK_STATUS(de4_table_column_get(doc, f, &t), DE4_OK);
        CHECK_STATUS(de4_batch_column_get(batch, f, &b), DE4_OK);
        if (t.type != b.type || t.places != b.places) good = 0;
        /* An integer column leaves all three text pointers null. In a batch the text lengths of
           integer columns are there, so code written for a batch cannot be used on a table as it
           is. */
        if (t.type == DE4_TYPE_INTEGER && (t.text_offsets || t.text_lengths || t.text)) good = 0;
        for (r = 0; r < rows && good; r++) {
            if (t.nulls[r] != b.nulls[r]) good = 0;
            if (t.type == DE4_TYPE_INTEGER && t.integers[r] != b.integers[r]) good = 0;
            if (t.type == DE4_TYPE_REAL && memcmp(&t.reals[r], &b.reals[r], sizeof(double)) != 0)
                good = 0;
            if (t.type != DE4_TYPE_INTEGER &&
                (t.text_lengths[r] != b.text_lengths[r] ||
                 memcmp(t.text + t.text_offsets[r], b.text + b.text_offsets[r], b.text_lengths[r]) != 0))
                good = 0;
        }
    }
    {
        size_t parts = 0;
        CHECK_STATUS(de4_table_part_count(doc, &parts), DE4_OK);
        /* After the calls above there is one part, and it must still hold the same rows. */
        if (parts != 1 || !parts_equal_batch(doc, batch, fields, rows)) good = 0;
    }
    /* The sequential scan has not moved: its first record is the table's. */
    if (de4_next(doc) == DE4_ROW) {
        int64_t at = -1;
        de4_record_position(doc, &at);
        /* The first step of the scan must give the table's first position, although the table's
           read went through the whole file before. */
        if (at != tp[0]) good = 0;
    } else {
        good = 0;
    }
    de4_free(doc);
    de4_free(batch);
    return good;
}

static void test_tables(void) {
    de4_document *doc;
    de4_column c;
    de4_scan_end end;
    size_t rows = 7, count = 0;
    const int64_t *positions;
    DE4_INIT_SIZE(c);
    DE4_INIT_SIZE(end);
    CHECK(table_equals_batch(fixture("MANY.DBD"), 1));
    CHECK(table_equals_batch(fixture("MANY.DBD"), 4));
    /* 0 threads is accepted and must give the same table as a fixed number. */
    CHECK(table_equals_batch(fixture("KINDS.DBD"), 0));
    CHECK(table_equals_batch(DE4_SAMPLE, 3));

    /* Before a read, after a clear, for a field past the last. */
    doc = open_doc(fixture("MANY.DBD"));
    CHECK_STATUS(de4_table_column_get(doc, 0, &c), DE4_MISUSE);
    CHECK_STATUS(de4_table_positions(doc, &positions), DE4_MISUSE);
    CHECK_STATUS(de4_table_part_count(doc, &count), DE4_MISUSE);
    CHECK_STATUS(de4_table_part_column_get(doc, 0, 0, &c), DE4_MISUSE);
    /* Without a place for the row count the call is refused, and the handle can still be read on
       the next line. */
    CHECK_STATUS(de4_table_read(doc, 2, NULL), DE4_MISUSE);
    CHECK_STATUS(de4_table_read(doc, 2, &rows), DE4_OK);
    CHECK(rows == MANY_RECORDS);
    CHECK_STATUS(de4_table_part_count(doc, &count), DE4_OK);
    CHECK(count > 0);
    /* count is one past the last part, and 4 one past the last field of this fixture. */
    CHECK_STATUS(de4_table_part_column_get(doc, count, 0, &c), DE4_RANGE);
    CHECK_STATUS(de4_table_part_column_get(doc, 0, 4, &c), DE4_RANGE);
    CHECK_STATUS(de4_table_part_positions(doc, count, &rows, &positions), DE4_RANGE);
    CHECK_STATUS(de4_table_column_get(doc, 4, &c), DE4_RANGE);
    /* The table's read fills in the report on the scan's end, although de4_next was never called
       on this handle. */
    CHECK_STATUS(de4_scan_end_get(doc, &end), DE4_OK);
    CHECK(end.kind == DE4_END_COMPLETE && end.records == MANY_RECORDS);
    CHECK_STATUS(de4_table_clear(doc), DE4_OK);
    CHECK_STATUS(de4_table_column_get(doc, 0, &c), DE4_MISUSE);
    /* Clearing when there is no table is allowed. */
    CHECK_STATUS(de4_table_clear(doc), DE4_OK);
    de4_free(doc);

    /* A scan that fails keeps no table, and says why, as an export does. */
    doc = open_doc(fixture("BAD.DBD"));
    CHECK_STATUS(de4_table_read(doc, 4, &rows), DE4_READ_FAILED);
    /* rows still had the number from the table before, so the 0 was written by the call that
       failed. */
    CHECK(rows == 0 && strlen(de4_errmsg(doc)) > 0);
    CHECK_STATUS(de4_table_column_get(doc, 0, &c), DE4_MISUSE);
    de4_free(doc);

    /* The report of the records' end, and its warnings, as the scan's. */
    doc = open_doc(fixture("CUT.DBD"));
    CHECK_STATUS(de4_table_read(doc, 4, &rows), DE4_OK);
    CHECK(rows == 2);
    de4_scan_end_get(doc, &end);
    CHECK(end.kind == DE4_END_TRUNCATED && end.records == 2);
    CHECK_STATUS(de4_warning_count(doc, &count), DE4_OK);
    CHECK(count == 1);
    de4_free(doc);
}

/* The cases, each a ctest entry of its own (the CMakeLists reads their
 * names from this table): `capi_test NAME` runs one, `capi_test` all of
 * them in this order, `capi_test --list` names them. */
#define CASE(name) \
    { #name, test_##name }
/* CASE makes both members from one word: the name as a string for the command line, and the
   function of that name with test_ in front. A test without an entry here is not run unless
   another one calls it. */
static const struct {
    const char *name;
    void (*run)(void);
} cases[] = {
    CASE(version_and_statuses),
    CASE(schema_of_the_sample),
    CASE(every_value_kind),
    CASE(pull_scans_equal_the_command),
    CASE(many_records_one_at_a_time),
    CASE(batches_of_every_size),
    CASE(tables),
    CASE(skip),
    CASE(read_by_position),
    CASE(scan_ends),
    CASE(scan_warnings),
    CASE(salvage),
    CASE(exports_equal_the_command),
    CASE(record_exports),
    CASE(records_at_positions),
    CASE(export_failures),
    CASE(open_failures),
    CASE(misuse),
    CASE(threads),
    CASE(conversion_of_a_directory),
    CASE(conversion_into_a_database_and_keep_going),
    CASE(conversion_into_a_workbook),
    CASE(format_of_the_name),
    CASE(conversion_failures),
    CASE(columns_by_list),
    CASE(traces),
    CASE(table_text_checks_and_warnings),
    CASE(encodings),
};
#define CASE_COUNT (sizeof cases / sizeof cases[0])

/* Prepares the directory, runs the case asked for or all of them, and removes the directory. The
   exit status is the number of failed checks; 100 stands for a wrong command line or fixtures that
   could not be written, in which case no test has run. */
int main(int argc, char **argv) {
#ifdef _WIN32
    const char *tmp = getenv("TEMP");
#else
    const char *tmp = getenv("TMPDIR");
#endif
    size_t i, ran = 0;
    /* Answered before the fixtures are made, as the list needs none. */
    if (argc == 2 && strcmp(argv[1], "--list") == 0) {
        for (i = 0; i < CASE_COUNT; i++) printf("%s\n", cases[i].name);
        return 0;
    }
    if (argc > 2) {
        fprintf(stderr, "usage: capi_test [--list | CASE]\n");
        return 100;
    }
    if (argc == 2) {
        /* Stops at the entry with this name; reaching CASE_COUNT means that there is none. An
           unknown name has to be an error, because a run of no cases would end with 0 failures and
           look like a success. */
        for (i = 0; i < CASE_COUNT && strcmp(cases[i].name, argv[1]) != 0; i++) {
        }
        if (i == CASE_COUNT) {
            fprintf(stderr, "capi_test: no case named %s (capi_test --list names them)\n", argv[1]);
            return 100;
        }
    }
    /* A variable that is set but empty counts as not set, so the path does not start at the root
       by mistake. The six X are required by mkdtemp, which replaces them in dir. */
    snprintf(dir, sizeof dir, "%s/de4-capi-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (mkdtemp(dir) == NULL || capi_write_fixtures(dir) != 0) {
        perror("capi_test: fixtures");
        return 100;
    }
    for (i = 0; i < CASE_COUNT; i++) {
        /* With a name given, the others are passed over; without one, all of them run. */
        if (argc == 2 && strcmp(cases[i].name, argv[1]) != 0) continue;
        cases[i].run();
        ran++;
    }
#ifdef _WIN32
    remove_tree(dir);
#else
    /* FTW_DEPTH visits the contents of a directory before the directory, which remove() needs, as
       it deletes only empty ones. FTW_PHYS keeps the walk from following links out of the
       temporary directory. */
    nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
#endif
    printf("%zu %s, %d checks, %d failed\n", ran, ran == 1 ? "case" : "cases", checks, failures);
    /* An exit status has 8 bits on POSIX systems: 256 failures would arrive as 0 and look like a
       pass, so the number stops at 255. */
    return failures > 255 ? 255 : failures;
}
