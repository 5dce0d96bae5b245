/* The Windows build's SQLite, zlib and libxlsxwriter, linked statically
 * into one program and used as the library will use them: a table written
 * and read back from several threads' worth of settings, a round trip
 * through deflate, and a workbook written to a file (a zip archive).
 * Usage: third_party_test FOLDER (where the workbook is written). */
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <xlsxwriter.h>
#include <zlib.h>

static int failures = 0;
#define CHECK(cond)                                              \
    do {                                                         \
        if (!(cond)) {                                           \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                          \
        }                                                        \
    } while (0)

static void Sqlite(void) {
    /* Built for many threads: the parallel export opens a connection per thread. */
    CHECK(sqlite3_threadsafe() != 0);
    sqlite3* db = NULL;
    CHECK(sqlite3_open(":memory:", &db) == SQLITE_OK);
    CHECK(sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b TEXT);"
                           "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three');",
                       NULL, NULL, NULL) == SQLITE_OK);
    sqlite3_stmt* st = NULL;
    CHECK(sqlite3_prepare_v2(db, "SELECT sum(a), group_concat(b, '|') FROM t", -1, &st, NULL) == SQLITE_OK);
    CHECK(sqlite3_step(st) == SQLITE_ROW);
    CHECK(sqlite3_column_int(st, 0) == 6);
    CHECK(strcmp((const char*)sqlite3_column_text(st, 1), "one|two|three") == 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

static void Zlib(void) {
    char text[4096];
    for (size_t i = 0; i < sizeof text; ++i) {
        text[i] = (char)('a' + i % 7);
    }
    unsigned char packed[8192];
    uLongf packedSize = sizeof packed;
    CHECK(compress2(packed, &packedSize, (const Bytef*)text, sizeof text, 9) == Z_OK);
    CHECK(packedSize < sizeof text / 10);
    char back[4096];
    uLongf backSize = sizeof back;
    CHECK(uncompress((Bytef*)back, &backSize, packed, packedSize) == Z_OK);
    CHECK(backSize == sizeof text && memcmp(back, text, sizeof text) == 0);
}

static void Xlsx(const char* folder) {
    char path[1024];
    snprintf(path, sizeof path, "%s/third_party_test.xlsx", folder);
    remove(path);
    lxw_workbook_options options = {.constant_memory = LXW_FALSE, .tmpdir = (char*)folder};
    lxw_workbook* book = workbook_new_opt(path, &options);
    CHECK(book != NULL);
    if (book == NULL) {
        return;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book, "CUSTOMER");
    worksheet_write_string(sheet, 0, 0, "NAME", NULL);
    worksheet_write_number(sheet, 1, 0, 1234.5, NULL);
    CHECK(workbook_close(book) == LXW_NO_ERROR);
    FILE* f = fopen(path, "rb");
    CHECK(f != NULL);
    if (f != NULL) {
        unsigned char head[4] = {0};
        CHECK(fread(head, 1, 4, f) == 4);
        CHECK(memcmp(head, "PK\x03\x04", 4) == 0);
        fclose(f);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: third_party_test FOLDER\n");
        return 2;
    }
    Sqlite();
    Zlib();
    Xlsx(argv[1]);
    printf("sqlite %s, zlib %s, libxlsxwriter %s: %s\n", sqlite3_libversion(), zlibVersion(),
           LXW_VERSION, failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
