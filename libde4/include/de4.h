/*
 * de4.h: the C API of libde4, which reads DataEase 4.x databases (a
 * definition file FILE.DBD and the data file beside it) through the de4
 * filter, and turns their records into values or into any output format
 * of the de4 command.
 *
 * C11, usable from C++. Plain C types only; no call lets an exception,
 * a signal or an abort escape.
 *
 * The order of calls:
 *
 *     de4_document *doc = de4_new();            (NULL: out of memory)
 *     de4_set_option(doc, "encoding", "CP850");  (any number, optional)
 *     if (de4_open(doc, "CUSTOMER.DBD") != DE4_OK) {
 *         fprintf(stderr, "%s\n", de4_errmsg(doc));
 *         de4_free(doc);                         (holds nothing else now)
 *     }
 *     de4_field field;  DE4_INIT_SIZE(field);    (see "Structs" below)
 *     de4_field_count(doc, &n);  de4_field_get(doc, i, &field);
 *     while ((rc = de4_next(doc)) == DE4_ROW) {  (or de4_batch_next)
 *         de4_value_get(doc, i, &value);         (the current record)
 *     }
 *     if (rc != DE4_DONE) ...                    (the scan failed)
 *     de4_scan_end_get(doc, &end);               (how the records ended)
 *     de4_read_record(doc, position);            (any time after open)
 *     de4_export_file(doc, "csv", "out.csv");    (any time after open)
 *     de4_free(doc);
 *
 * Every call on a handle but de4_new, de4_free, de4_errmsg, de4_errcode and
 * de4_errno answers a status (DE4_OK, or DE4_ROW / DE4_DONE for the scan) and, when
 * it is not DE4_OK, leaves a message for a person in de4_errmsg(doc).
 * A null handle, a pointer that is no live handle of this library (its
 * tag is checked), a null pointer, an index or position out of range, or
 * a call out of order answers a status (DE4_MISUSE, DE4_RANGE) and
 * changes nothing. de4_free clears the tag before it releases the memory;
 * but a handle used after de4_free is memory used after free(): the
 * library keeps no list of its handles, so it cannot tell that memory
 * from a live handle once it is reused.
 *
 * Structs. Every public struct begins with `size_t size`, and the size
 * says which members a program knows of: later versions of the library
 * add members at the end only, never move, retype or remove one.
 *   - A struct the library fills (de4_field, de4_value, de4_column,
 *     de4_scan_end, de4_info, de4_warning): the caller sets `size` to the
 *     sizeof of its struct before the call (DE4_INIT_SIZE(var) does it;
 *     the other members need no setting). The library writes only the
 *     members that lie within that size, never a byte past it, and on
 *     return `size` is the number of bytes it filled: the smaller of the
 *     caller's size and its own struct's. A size smaller than the
 *     struct's first published layout (this header's, version 1.0)
 *     answers DE4_MISUSE and writes nothing.
 *   - A struct the library hands to a callback (de4_conversion_progress,
 *     de4_conversion_outcome): `size` is the library's sizeof, which may
 *     be more than the program's (a newer library; ignore the rest) or
 *     less (an older one): DE4_STRUCT_HAS(p, type, member) tells whether
 *     a member is there.
 * Why sizes and not opaque objects with one accessor call per member:
 * the values of a record and the columns of a batch are read millions of
 * times a second, and a binding views a batch's arrays in place; one call
 * that fills a struct serves that, and a size keeps it growable.
 *
 * Optional parts. A build of the library may leave out parts: the sqlite
 * and xlsx formats, batch
 * conversion (de4_conversion_*, de4_documents_list), loading the filter
 * at run time (with DE4_HAVE_LINKED_FILTER the filter is inside the
 * library). de4_features.h, included here, says what this build holds
 * (DE4_HAVE_* 1 or 0); de4_feature_has asks the library at run time.
 * Every declared call is in every build: a call of a part that is not
 * built, or a format it lacks, answers DE4_UNSUPPORTED with a message.
 *
 * Lifetimes of what the library hands out:
 *   static texts (de4_version, de4_status_name, de4_status_text,
 *     de4_kind_name, de4_form_name, de4_format_name,
 *     de4_format_of_path)                   the life of the process
 *   de4_errmsg, de4_conversion_errmsg       the next call on that handle
 *   de4_info, de4_field texts,
 *     de4_info_format_name_utf8              de4_free
 *   de4_value pointers                      the next de4_next, de4_batch_next,
 *                                           de4_skip, de4_read_record or de4_free
 *   de4_column arrays, de4_batch_positions  the same
 *   de4_table_column_get arrays,
 *     de4_table_positions                   the next de4_table_read,
 *                                           de4_table_clear or de4_free
 *   de4_table_part_* arrays                 the same, and the next
 *                                           de4_table_column_get or
 *                                           de4_table_positions
 *   de4_scan_end texts                      the next call on the handle
 *   de4_sql_create_table                    the next call on the handle
 *   de4_warning texts                       the next call that scans (de4_next,
 *                                           de4_batch_next, de4_skip, an export)
 *                                           or de4_free
 *   de4_damage_get text                     the next scan that ends, or de4_free
 *   de4_export_warning_get                      the next export or de4_free
 *   conversion outcome and operand texts,
 *     de4_documents_list' paths             during the callback
 * Copy a text to keep it longer. Texts are UTF-8.
 *
 * Threads:
 *   - A handle (document or conversion) is used by one thread at a time;
 *     different handles may be used on different threads at once, with
 *     no lock of the caller's. The calls without a handle may run on any
 *     thread at any time.
 *   - de4_conversion_run runs on the caller's thread and converts on
 *     threads of its own; it calls `progress` and `outcome` from those
 *     threads, but one at a time: the library holds one lock around each
 *     call of either, so a callback needs no lock of its own for what
 *     only the callbacks touch (and must not call de4_conversion_run).
 *     All calls are over when de4_conversion_run returns.
 *   - de4_table_read reads on threads of its own; they have ended when
 *     it returns.
 *   - de4_export_callback, de4_trace_callback and de4_documents_list call
 *     their callbacks on the caller's thread, during the call.
 *
 * What is process-wide (everything else is the handle's):
 *   - the filter's default input buffer size: an option of the platform
 *     library the filter reads it from, which a host program may set;
 *     libde4 never sets it for the process. A handle's "buffer-kb" holds
 *     for that handle's calls only (set for the calling thread during
 *     each call), so handles on other threads are not touched.
 *   - de4_signal_remove_outputs's handlers of SIGINT, SIGTERM and
 *     SIGHUP, and with them the library's list of unfinished outputs
 *     (every export's file while it is being written), which they remove.
 *   - the filter library itself, loaded once by the system's loader and
 *     shared by the handles that load it from the same path (it keeps no
 *     state between documents).
 *
 * Names. The document handle is the primary object, and its calls are
 * short: de4_new, de4_open, de4_next, de4_set_option, de4_export_file,
 * de4_free (as sqlite3_open and sqlite3_exec are SQLite's), since nearly
 * every call is on it; those of the conversion handle say so
 * (de4_conversion_new, de4_conversion_set_option). The other families
 * come first, then what is done: a call that fills a struct or an entry
 * is de4_<family>_get (de4_field_get, de4_warning_get), one that answers
 * a count, a pointer or a name de4_<family>_<noun> (de4_field_count,
 * de4_kind_name), any other de4_<family>_<verb> (de4_batch_next,
 * de4_feature_has). Constants carry their family's prefix: statuses
 * DE4_*, value types DE4_TYPE_*, kinds DE4_KIND_*, forms DE4_FORM_*,
 * scan ends DE4_END_*, damage causes DE4_DAMAGE_*.
 */
#ifndef DE4_H
#define DE4_H

#include <stddef.h>
#include <stdint.h>

#include "de4_features.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* libde4.dll exports these calls by its module-definition file. */
#define DE4_EXPORT
#elif defined(__GNUC__)
#define DE4_EXPORT __attribute__((visibility("default")))
#else
#define DE4_EXPORT
#endif

/* ---- version ------------------------------------------------------- */

#define DE4_VERSION_MAJOR 1
#define DE4_VERSION_MINOR 0
#define DE4_VERSION_PATCH 0
/* MAJOR * 1000000 + MINOR * 1000 + PATCH, for comparisons: 1.2.3 is
 * 1002003 (minor and patch from 0 to 999). */
#define DE4_VERSION_NUMBER \
    (DE4_VERSION_MAJOR * 1000000 + DE4_VERSION_MINOR * 1000 + DE4_VERSION_PATCH)

/* The library's version as "MAJOR.MINOR.PATCH" (a static text), which may
 * be newer than the header a program was compiled with. */
DE4_EXPORT const char *de4_version(void);
/* DE4_VERSION_NUMBER of the library. */
DE4_EXPORT int de4_version_number(void);

/* ---- structs ------------------------------------------------------- */

/* Sets the size member of a struct variable (not a pointer) to its
 * sizeof, as every call that fills a struct wants:
 *     de4_scan_end end;
 *     DE4_INIT_SIZE(end);
 *     de4_scan_end_get(doc, &end); */
#define DE4_INIT_SIZE(var) ((void)((var).size = sizeof(var)))
/* 1 when the struct at `p` (of `type`, as the library handed it or filled
 * it) holds `member`: its size reaches past the member's end. */
#define DE4_STRUCT_HAS(p, type, member) \
    ((p)->size >= offsetof(type, member) + sizeof(((const type *)0)->member))

/* ---- optional parts ------------------------------------------------ */

/* 1 when this library has the part `name`, 0 when it was built without it
 * or knows no such name (and for NULL):
 *   "sqlite"         the sqlite format (a database file)  (DE4_HAVE_SQLITE)
 *   "xlsx"           the xlsx format (a workbook)         (DE4_HAVE_XLSX)
 *   "conversion"     de4_conversion_* and de4_documents_list
 *                                                         (DE4_HAVE_CONVERSION)
 *   "linked-filter"  the filter linked into the library; the "filter"
 *                    option is not used           (DE4_HAVE_LINKED_FILTER)
 * The answer is the library's, which may differ from the header's macros
 * when a program runs with another build of the library than the one it
 * was compiled against. */
DE4_EXPORT int de4_feature_has(const char *name);

/* ---- statuses ------------------------------------------------------ */

enum de4_status {
    DE4_OK = 0,
    DE4_ERROR = 1,            /* a failure without a more specific code */
    DE4_MISUSE = 2,           /* null or no handle, null pointer, call out of order */
    DE4_NOMEM = 3,            /* out of memory */
    DE4_RANGE = 4,            /* a field index or record position out of range */
    DE4_BAD_OPTION = 5,       /* unknown option, bad value, unknown encoding or format,
                                 a column name that is no field of the document */
    DE4_FILTER_NOT_FOUND = 6, /* the filter library cannot be loaded */
    DE4_CANNOT_OPEN = 7,      /* the definition file cannot be opened or read */
    DE4_NOT_DEFINITION = 8,   /* the file is no DataEase 4.x definition file */
    DE4_NO_DATA_FILE = 9,     /* no data file found beside the definition file */
    DE4_NO_FIELDS = 10,       /* the filter reported no fields */
    DE4_NO_RECORD = 11,       /* de4_read_record: no record at or after the position */
    DE4_READ_FAILED = 12,     /* the scan stopped before the end of the records: a read
                                 error, a value that could not be converted, a data
                                 file that could not be opened again */
    DE4_OUTPUT = 13,          /* the output cannot be written (file, callback, database) */
    DE4_UNSUPPORTED = 14,     /* a part this build of the library does not hold (see
                                 de4_feature_has): batch conversion, the sqlite or the
                                 xlsx format; the message says which */
    DE4_ROW = 100,            /* de4_next, de4_batch_next: a record (records) read */
    DE4_DONE = 101            /* de4_next, de4_batch_next: no record left */
};

/* The status's name, "DE4_OK" ... "DE4_DONE"; "DE4_UNKNOWN" for any other
 * number. A static text. */
DE4_EXPORT const char *de4_status_name(int status);
/* What the status means, in a few words. A static text. */
DE4_EXPORT const char *de4_status_text(int status);

/* ---- the document handle ------------------------------------------- */

typedef struct de4_document de4_document;

/* A new handle, not yet open; NULL only when out of memory. */
DE4_EXPORT de4_document *de4_new(void);

/* Frees the handle and everything it holds (files, filter instance,
 * texts, batches). NULL is allowed, and so is a handle whose open failed.
 * A handle is freed once. */
DE4_EXPORT void de4_free(de4_document *doc);

/* The message of the last call on the handle, when it failed: the text
 * de4 prints after "de4: FILE: ". "" after a call that answered
 * DE4_OK, DE4_ROW or DE4_DONE (each call that answers a status clears it
 * first). Valid until the next call on the handle. A null handle, or a
 * pointer that is no handle, gives a static text saying so. */
DE4_EXPORT const char *de4_errmsg(const de4_document *doc);
/* The status of the last call on the handle when it failed, DE4_OK after
 * one that did not (DE4_MISUSE for a null handle or a pointer that is no
 * handle). */
DE4_EXPORT int de4_errcode(const de4_document *doc);
/* The system's error number (an errno: ENOENT, EACCES, EISDIR, ...) behind
 * the last call's failure when a file of the document could not be opened
 * or read (DE4_CANNOT_OPEN, DE4_NO_DATA_FILE: ENOENT when no file of the
 * names looked for is there); 0 after any other outcome, and for a null
 * handle or a pointer that is no handle. */
DE4_EXPORT int de4_errno(const de4_document *doc);

/* Sets one option by its name and value (the names of the list below;
 * the de4 command's long options are the same words).
 * Answers DE4_BAD_OPTION for an unknown name or a bad
 * value (the message says which), DE4_MISUSE when the option can no
 * longer change (the opening options, after de4_open).
 *
 * Opening options (before de4_open):
 *   "filter"        path of libde4filter.so (default: $DE4_FILTER, else the
 *                   filter installed with the library)
 *   "encoding"      the code page of the document's texts, an iconv name
 *                   (default "CP437")
 *   "buffer-kb"     the filter's input buffer, 1 to 65536 kilobytes (default:
 *                   what the process set, else 2); for this document only
 * Value options (any time; they apply to the records read after the call):
 *   "date-format"   "raw" (MM/DD/YY as stored, default) or "iso" (YYYY-MM-DD)
 *   "century-pivot" 0 to 100: under "iso", and for the dates of a workbook
 *                   (xlsx, which makes dates of raw texts too), two-digit
 *                   years below it are 20YY, the others 19YY (default 50)
 *   "raw-numbers"   "1": numbers stored as 4 or 8 bytes come as the hex of
 *                   those bytes (text); "0": as numbers (default)
 * Export options (any time; they apply to the exports after the call):
 *   "header"        "1" (default) / "0": csv, tsv: a header row
 *   "bom"           "1" / "0" (default): csv, tsv: a UTF-8 byte-order mark
 *                   first, by which a spreadsheet reads the text as UTF-8
 *   "delimiter"     csv: one character other than a quote or line break,
 *                   or "\t" or "tab" (default ",")
 *   "quote"         csv: "minimal" (default), "all", "none"
 *   "null"          the text of a value without content (NULL value: unset,
 *                   the default: empty, or null in JSON)
 *   "columns"       "A,B,...": only these fields, in this order (exact name,
 *                   else the one name that differs only in case, else the
 *                   name without blanks around it: "A, B"); "" all.
 *                   A name holding a comma, or beginning with a quote, in
 *                   double quotes with its quotes doubled, as in CSV:
 *                   "\"CUSTOMER, NO\",NAME" (or see de4_set_columns)
 *   "with-position" "1": a first column _position; "0" (default)
 *   "dialect"       sql: "sqlite" (default), "postgres"
 *   "replace"       "1": sql, sqlite: replace a table of the name; "0" (default)
 *   "copy"          "1": sql with dialect postgres: the rows as COPY ... FROM
 *                   STDIN instead of INSERTs; "0" (default)
 * Scan options (the sequential scan takes them when it starts; exports any
 * time):
 *   "keep-going"    "1": a record with a value that cannot be converted is
 *                   passed over (counted in de4_scan_end's skipped, with a
 *                   warning) and the scan goes on; the scan reads past
 *                   damage to the end of the data file (see
 *                   de4_damage_count); and a scan that stops keeps the
 *                   records read before it: it answers DE4_DONE, its end
 *                   is DE4_END_FAILED and a warning says why it stopped;
 *                   "0" (default): the first of these fails the scan or
 *                   ends the records
 * A NULL value resets the option to its default. */
DE4_EXPORT int de4_set_option(de4_document *doc, const char *name, const char *value);

/* Sets the "columns" option from a list of `count` names rather than one
 * text: each name as it is (UTF-8; commas and quotes in it are the
 * name's), matched as "columns" matches. count 0 (names may be NULL):
 * every field, as "". DE4_BAD_OPTION for an empty name, DE4_MISUSE for a
 * null pointer among them. */
DE4_EXPORT int de4_set_columns(de4_document *doc, const char *const *names, size_t count);

/* `*count`: the names the "columns" option holds, as de4_set_option or
 * de4_set_columns set it; 0 when it chooses every field. An export that
 * succeeds writes that many fields (each name chose one). */
DE4_EXPORT int de4_columns_count(de4_document *doc, size_t *count);

/* The fields (indexes from 0) that the "columns" option chooses in the
 * open document, in its order, as an export writes them (every field, in
 * order, without it): `*count` of them, the first `capacity` into `fields`
 * (which may be NULL when `capacity` is 0). DE4_BAD_OPTION, with the
 * export's message, for a name that is no field or a field named twice;
 * DE4_MISUSE unless the document is open. */
DE4_EXPORT int de4_columns_fields(de4_document *doc, size_t *fields, size_t capacity,
                                  size_t *count);

/* Opens the document at `path` (the definition file; the data file is
 * found beside it). A handle opens one document, once. On failure the
 * status names the cause (DE4_FILTER_NOT_FOUND, DE4_CANNOT_OPEN,
 * DE4_NOT_DEFINITION, DE4_NO_DATA_FILE, DE4_NO_FIELDS, DE4_BAD_OPTION for
 * an unknown encoding, DE4_NOMEM), de4_errmsg says it in words, and the
 * handle holds nothing of the document any more (no file open, no filter
 * loaded): only de4_errmsg, de4_errcode and de4_free are of use then.
 * The field definitions are read by the open. */
DE4_EXPORT int de4_open(de4_document *doc, const char *path);

/* What the filter and the host's file handles told of the open document.
 * The texts are valid until de4_free. */
typedef struct de4_info {
    size_t size;             /* see "Structs" at the top */
    const char *path;        /* as given to de4_open */
    const char *format_name; /* as the filter reports it: "DataEase 4.x" */
    const char *data_path;   /* the data file the filter's open got ("" none) */
    int64_t data_size;       /* its size in bytes when it was opened, -1 none */
    int aliased;             /* 1: the filter was given a short alias of the name */
    const char *filter_name; /* the name the filter was given: the base name, or
                                that alias */
} de4_info;

DE4_EXPORT int de4_info_get(de4_document *doc, de4_info *out);

/* ---- the schema ------------------------------------------------------ */

/* What a field's values are, from its field definition. */
enum de4_kind {
    DE4_KIND_TEXT = 0,      /* 8-bit text (dates, times, numeric strings, choices too) */
    DE4_KIND_INTEGER = 1,   /* a 32-bit integer (machine, or 4 stored bytes) */
    DE4_KIND_INTEGER64 = 2, /* 8 stored bytes, a little-endian integer */
    DE4_KIND_FLOAT32 = 3,   /* 4 stored bytes, IEEE-754 binary32 */
    DE4_KIND_FLOAT64 = 4,   /* 8 stored bytes, IEEE-754 binary64 */
    DE4_KIND_UNKNOWN = 5    /* a value form the host does not know; values are null */
};

/* The kind's name, as `de4 schema` shows it: "text", "integer",
 * "integer64", "float32", "float64", "unknown" (also for any other
 * number). A static text. */
DE4_EXPORT const char *de4_kind_name(int kind);

/* How a field's values arrive from the filter. */
enum de4_form {
    DE4_FORM_INT32 = 0,  /* a machine int32 */
    DE4_FORM_BYTES4 = 2, /* 4 stored bytes */
    DE4_FORM_BYTES8 = 4, /* 8 stored bytes */
    DE4_FORM_TEXT = 11   /* zero-terminated 8-bit text */
};

typedef struct de4_field {
    size_t size;            /* see "Structs" at the top */
    const char *name;       /* UTF-8, as the field definition says it */
    const char *column;     /* UTF-8, unique among the fields: a repeated name
                               gets _2, _3, an empty one FIELDn (as exports name
                               their columns) */
    int kind;               /* enum de4_kind */
    uint32_t display_width;
    uint32_t value_form;    /* enum de4_form, or another number the filter gave */
    uint32_t value_length;  /* as announced; values may be longer */
    int places;             /* decimal places of a float field, -1 when none given */
    uint32_t number_style;  /* the field definition's words, for the curious */
    uint32_t number_flags;
    uint32_t display_code;
} de4_field;

DE4_EXPORT int de4_field_count(de4_document *doc, size_t *count);
/* Field `index` (from 0). The texts are valid until de4_free. */
DE4_EXPORT int de4_field_get(de4_document *doc, size_t index, de4_field *out);

/* ---- records, one at a time ------------------------------------------- */

/* The next live record of the sequential scan, which starts at the first
 * record on the first call: DE4_ROW when there is one (it is now the
 * current record), DE4_DONE when the records have ended (de4_scan_end_get
 * says how), DE4_READ_FAILED when the scan failed (the message
 * says why). After DE4_DONE or a failure the scan stays ended:
 * further calls answer the same. */
DE4_EXPORT int de4_next(de4_document *doc);

/* Moves the sequential scan on by up to `max_records` records without
 * handing out their values (counting them is faster than reading them):
 * `*skipped` is the number passed. DE4_ROW when it passed at least one,
 * DE4_DONE when none was left, DE4_READ_FAILED when the scan failed (the
 * records passed before are counted). The current record or batch ends. */
DE4_EXPORT int de4_skip(de4_document *doc, uint64_t max_records, uint64_t *skipped);

/* Makes the record at `position` (as de4_record_position or the de4
 * command's _position gives it) the current record. A position past
 * deleted records gives the next live record. DE4_NO_RECORD when no
 * record is at or after it, DE4_RANGE for a negative position. The
 * sequential scan is not disturbed: de4_next goes on where it was. */
DE4_EXPORT int de4_read_record(de4_document *doc, int64_t position);

/* The position of the current record. */
DE4_EXPORT int de4_record_position(de4_document *doc, int64_t *position);

/* What a value is. */
enum de4_type {
    DE4_TYPE_NULL = 0,    /* no content (or a value of an unknown form) */
    DE4_TYPE_INTEGER = 1, /* .integer */
    DE4_TYPE_REAL = 2,    /* .real, written with .places decimals in the text */
    DE4_TYPE_TEXT = 3     /* texts; also stored numbers under "raw-numbers" */
};

typedef struct de4_value {
    size_t size;         /* see "Structs" at the top */
    int type;            /* enum de4_type */
    int64_t integer;     /* DE4_TYPE_INTEGER */
    double real;         /* DE4_TYPE_REAL */
    int places;          /* DE4_TYPE_REAL: the field's decimal places, -1 none */
    const char *text;    /* every type but DE4_TYPE_NULL: the UTF-8 text the de4
                            command writes for the value (with the document's
                            value options); zero-terminated; "" for DE4_TYPE_NULL */
    size_t text_length;
    const void *bytes;   /* the value as the filter handed it: the 8-bit text
                            (no zero byte), the int32, or the 4 or 8 stored
                            bytes; NULL for a value without content */
    size_t bytes_length;
} de4_value;

/* Value `field` of the current record. The pointers are valid until the
 * next de4_next, de4_batch_next, de4_read_record or de4_free. DE4_MISUSE
 * when there is no current record. */
DE4_EXPORT int de4_value_get(de4_document *doc, size_t field, de4_value *out);

/* ---- records, many at a time -------------------------------------------- */

/* Reads up to `max_rows` (at least 1) records of the sequential scan (the
 * same scan as de4_next: the two may be mixed) into the handle's batch,
 * replacing the batch before. `*rows` is the number read. DE4_ROW when
 * it read at least one, DE4_DONE when none was left, DE4_READ_FAILED
 * when the scan failed (the records read before the failure are in the
 * batch and counted in *rows). The batch's arrays are the library's and
 * valid until the next de4_batch_next, de4_next, de4_read_record or
 * de4_free; they stay where they are while the batch lasts, so a binding
 * can view them in place (numpy.frombuffer) and copy each once into its
 * own columns. */
DE4_EXPORT int de4_batch_next(de4_document *doc, size_t max_rows, size_t *rows);

/* One field of the batch, `rows` entries per array. */
typedef struct de4_column {
    size_t size;               /* see "Structs" at the top */
    int type;                  /* DE4_TYPE_INTEGER: `integers` hold the values;
                                  DE4_TYPE_REAL: `reals` (and `places`);
                                  DE4_TYPE_TEXT: only the texts. Fixed per field:
                                  from its kind and the value options */
    int places;                /* DE4_TYPE_REAL: the field's decimal places, -1 none */
    const uint8_t *nulls;      /* 1: row without a value (its number is 0, its
                                  text empty), 0: a value */
    const int64_t *integers;   /* DE4_TYPE_INTEGER, else NULL */
    const double *reals;       /* DE4_TYPE_REAL, else NULL */
    const uint64_t *text_offsets; /* every type: row i's text, as de4_value_get gives */
    const uint32_t *text_lengths; /* it, is text[text_offsets[i]] on, text_lengths[i] bytes */
    const char *text;          /* the batch's one text arena (all fields); not
                                  zero-terminated per value */
} de4_column;

DE4_EXPORT int de4_batch_column_get(de4_document *doc, size_t field, de4_column *out);
/* The records' positions, `rows` of them. */
DE4_EXPORT int de4_batch_positions(de4_document *doc, const int64_t **positions);

/* ---- records, all at once ----------------------------------------------- */

/* Reads every record of the document, from the first, into the handle's
 * table, a column per field: what de4_batch_next would give for them all,
 * read on up to `threads` threads of the library's own (0: as many as the
 * machine has cores, at most 8). A large document is read in ranges of
 * its data file at once, as the de4 command's exports read it; its
 * records, their order and positions, their values and the report are
 * one scan's, whatever the number of threads (under "keep-going" the
 * records are read by one scan). The "columns" and "with-position"
 * options do not apply: every field is read. `*rows` is the number of
 * records. Independent of the sequential scan, as an export is, and like
 * an export's, its report replaces the last scan's (de4_scan_end_get,
 * de4_warning_get, de4_damage_get). DE4_READ_FAILED when the scan failed
 * (the handle then holds no table). The call blocks until the table is
 * whole; its threads have ended when it returns. */
DE4_EXPORT int de4_table_read(de4_document *doc, unsigned threads, size_t *rows);

/* Field `field` of the table, `*rows` entries per array, as de4_column
 * says, but: each field has a text arena of its own (`text`), and a field
 * of DE4_TYPE_INTEGER has no texts (text_offsets, text_lengths and text
 * are NULL). DE4_MISUSE when the handle holds no table. The arrays are
 * valid until the next de4_table_read, de4_table_clear or de4_free
 * (the sequential scan, exports and reads by position leave them). */
DE4_EXPORT int de4_table_column_get(de4_document *doc, size_t field, de4_column *out);
/* The records' positions, `*rows` of them; valid as the columns are. */
DE4_EXPORT int de4_table_positions(de4_document *doc, const int64_t **positions);
/* The table in the parts it was read in, without putting it together: a
 * part holds consecutive records, the parts follow each other in record
 * order, and all of them hold every record once (a table without records
 * has none). Its arrays are the library's own, valid as the whole
 * columns' are, and no part call copies anything. The first call for
 * whole columns (de4_table_column_get, de4_table_positions) puts the
 * table together and lets the parts go (their arrays with them); the
 * table is then one part. A caller that takes the parts as they are
 * saves that copy: de4_table_read, then the parts, then de4_table_clear. */
DE4_EXPORT int de4_table_part_count(de4_document *doc, size_t *parts);
/* Part `part`'s records' positions, `*rows` of them. DE4_RANGE for no
 * such part. */
DE4_EXPORT int de4_table_part_positions(de4_document *doc, size_t part, size_t *rows,
                                        const int64_t **positions);
/* Field `field` of part `part`, the part's `rows` entries per array, as
 * de4_table_column_get gives a field, but with text_offsets NULL: the
 * part's texts of the field lie end to end from `text`, in row order
 * (row i's begins where row i-1's ends, text_lengths[i] bytes). */
DE4_EXPORT int de4_table_part_column_get(de4_document *doc, size_t part, size_t field,
                                         de4_column *out);
/* Lets the table go (its memory with it); DE4_OK also when there is none. */
DE4_EXPORT int de4_table_clear(de4_document *doc);

/* ---- how the scan ended ------------------------------------------------ */

enum de4_end_kind {
    DE4_END_NONE = 0,      /* no scan has ended yet */
    DE4_END_COMPLETE = 1,  /* the records ran to the end of the data file */
    DE4_END_MARK = 2,      /* they ended at an end mark before the end of the data
                              file (normal; the bytes after it were not read) */
    DE4_END_TRUNCATED = 3, /* the data file ends inside a record: the complete
                              records were read, the last bytes were not */
    DE4_END_FAILED = 4,    /* the scan failed: it did not read what the file holds */
    DE4_END_LIMIT = 5      /* the records reached the 2 GiB limit of the filter's
                              positions before the end of the data file: the
                              bytes after it were not read */
};

typedef struct de4_scan_end {
    size_t size;             /* see "Structs" at the top */
    int kind;                /* enum de4_end_kind */
    uint64_t records;        /* live records the scan read */
    int64_t stop_position;   /* where the filter's scan stands afterwards */
    int64_t data_size;       /* the data file's size, -1 when none was opened */
    const char *error;       /* DE4_END_FAILED: the message; else "" */
    const char *warning;     /* DE4_END_TRUNCATED, DE4_END_LIMIT: the
                                warning; else "" */
    const char *note;        /* where the records ended, as `de4 info` says it */
    uint64_t invalid_dates;  /* values of date fields that are no valid date (under
                                "date-format" "iso"; left as stored) */
    uint64_t unreadable_values; /* values of an unknown form (read as null) */
    uint64_t skipped;        /* "keep-going": records passed over */
    /* Texts that the "encoding" does not read as text: bytes it has no
       character for (they come as U+FFFD), or reads as control characters
       though they are none in ASCII (latin1's 0x80 to 0x9F): the sign of
       a wrong code page. */
    uint64_t encoding_values;        /* text values holding such bytes */
    uint64_t encoding_bytes;         /* such bytes in them, all together */
    int64_t encoding_first_position; /* the record of the first such value, -1 none */
    uint64_t encoding_field_names;   /* field names holding such bytes */
    const char *encoding_warning;    /* about them all, in words, with
                                        the code pages offered under which every byte
                                        of the texts is text; "" when there are none.
                                        Before a scan has ended: of the field names */
} de4_scan_end;

/* The end of the last scan that ended on the handle: the sequential scan
 * of de4_next / de4_batch_next / de4_skip, or an export's (one of a single
 * record: DE4_END_COMPLETE, 1 record) or a trace's. An export, of any
 * records, replaces the report of a sequential scan that ended before it
 * (and its warnings, de4_warning_get's, and its damage): read them before
 * exporting when both are wanted. Texts valid until the next call on the
 * handle. */
DE4_EXPORT int de4_scan_end_get(de4_document *doc, de4_scan_end *out);

/* The warnings of the last scan that ended on the handle (as
 * de4_scan_end_get says which): data that may be lost or doubtful although
 * the scan succeeded, in words (de4 prints "warning: "
 * before each), the same as an export of the records gives. `kind` tells
 * them apart, a short name that stays as it is while the words may change:
 *   "truncated"        the data file ends inside a record
 *   "end-mark"         the records end at an end mark before the end of the
 *                      data file (with the bytes not read, and what they
 *                      look like)
 *   "position-limit"   the records reach the 2 GiB limit of the filter's
 *                      positions before the end of the data file (with the
 *                      bytes and record slots not read)
 *   "no-records"       the data file holds no record: too short for one, or
 *                      beginning with an end mark
 *   "invalid-dates"    values of date fields that are no valid date (with
 *                      the record of the first)
 *   "unknown-values"   values of an unknown form, read as null
 *   "encoding"         texts that the "encoding" does not read as text: bytes
 *                      it has no character for or reads as control
 *                      characters (with the code pages offered under which
 *                      they would be text; de4_scan_end's encoding_warning)
 *   "ambiguous-values" exports, csv with "quote" "none": values that cannot
 *                      be told from their neighbours (with the first)
 *   "damage"           "keep-going": a damaged stretch passed over (one per
 *                      stretch, as de4_damage_get gives them)
 *   "skipped"          "keep-going": a record passed over (with its position
 *                      and the value that failed), or the count of more
 *   "stopped"          "keep-going": the scan stopped (why, and the records
 *                      kept)
 * Later versions may add kinds: treat one you do not know as a warning of
 * its own kind. de4_warning_count is 0 before a scan ended and after one
 * that failed. The texts are valid until the next call that scans (de4_next,
 * de4_batch_next, de4_skip, an export) or de4_free. */
typedef struct de4_warning {
    size_t size;             /* see "Structs" at the top */
    const char *kind;
    const char *text;
} de4_warning;

DE4_EXPORT int de4_warning_count(de4_document *doc, size_t *count);
/* Warning `index` (from 0); DE4_RANGE past the last. */
DE4_EXPORT int de4_warning_get(de4_document *doc, size_t index, de4_warning *out);

/* ---- salvage: what a "keep-going" scan passed over ---------------------- */

/* Under the option "keep-going" "1" a scan reads past damage: where the
 * records end before the data file does (a status byte that ends the
 * records, a record slot of zero bytes), it goes on at the next record
 * start that looks like a record, through the filter's own position
 * setting, and so on to the end of the data file. A slot of zero bytes
 * is never a record then. Each stretch it passed over to reach records
 * after it is one entry here, in file order; what follows the last
 * record (where the records end: de4_scan_end's stop_position) is not
 * one. For the last scan that ended on the handle, as de4_scan_end_get. */

enum de4_damage_cause {
    DE4_DAMAGE_END_MARK = 1,  /* a status byte above 15 where records go on after it: the
                                 record there, if it was one, is lost */
    DE4_DAMAGE_BLANK_SLOT = 2 /* a record slot of zero bytes: space never written */
};

/* The short name of a cause, for listings: "end-mark", "blank-slot"; NULL
 * for a cause this version does not know. A static text. */
DE4_EXPORT const char *de4_damage_cause_name(int cause);

/* `*count`: the stretches the last scan passed over (0 without "keep-going"). */
DE4_EXPORT int de4_damage_count(de4_document *doc, size_t *count);

/* Stretch `index` (from 0): the bytes from `*start` to `*end` (exclusive;
 * reading went on at `*end`), `*slots` record slots, `*cause` an enum
 * de4_damage_cause, `*text` the warning for it (valid until
 * the next scan ends on the handle, or de4_free). Any pointer may be NULL.
 * DE4_RANGE for an index past the last. */
DE4_EXPORT int de4_damage_get(de4_document *doc, size_t index, int64_t *start, int64_t *end,
                              uint64_t *slots, int *cause, const char **text);

/* `*records`: of the last scan's records, those read after its first
 * damaged stretch (0 when it passed over none). */
DE4_EXPORT int de4_damage_records_after(de4_document *doc, uint64_t *records);

/* ---- export ------------------------------------------------------------ */

/* Receives `length` bytes of the output. Answer 0 to go on, anything else
 * to stop the export (it then answers DE4_OUTPUT). */
typedef int (*de4_write_fn)(void *user, const void *bytes, size_t length);

/* The names of the export formats: "csv", "tsv", "jsonl", "json", "text",
 * "sql", "sqlite", "xlsx"; NULL after the last. `index` from 0. */
DE4_EXPORT const char *de4_format_name(size_t index);

/* The extension (without the dot) of a file that `format` writes, as a
 * conversion names its outputs DIR/<name>.<extension>: "csv", "tsv",
 * "jsonl", "json", "txt", "sql", "db", "xlsx"; NULL for no such format. A
 * static text. */
DE4_EXPORT const char *de4_format_extension(const char *format);

/* The format an output's name asks for by its extension, in any case:
 * ".xlsx" "xlsx"; ".db", ".sqlite", ".sqlite3" "sqlite"; ".json" "json";
 * ".jsonl", ".ndjson" "jsonl"; ".tsv" "tsv"; ".sql" "sql"; ".txt" "text";
 * ".csv" "csv". NULL for a name without one of these (or a format this
 * build lacks), and for NULL. A static text. */
DE4_EXPORT const char *de4_format_of_path(const char *path);

/* Every record of the document, from the first, in `format` with the
 * handle's export and value options, into the file at `path`. A NULL
 * `format` is the one the name asks for (de4_format_of_path), "csv" when
 * it asks for none. The file
 * is written beside its final name and renamed into place when complete:
 * a failed export leaves nothing behind and an older file of that name as
 * it was ("-" is standard output, written as it goes). "sqlite" writes a table into the database at `path` (created
 * when missing); "xlsx" a workbook of one sheet (more for a table beyond a
 * sheet's rows). Independent of the sequential scan. A truncated data file
 * is a success (de4_scan_end_get has the warning); a failed scan answers
 * DE4_READ_FAILED and keeps nothing. "sqlite" or "xlsx" in a build
 * without it answers DE4_UNSUPPORTED, and nothing is written. */
DE4_EXPORT int de4_export_file(de4_document *doc, const char *format, const char *path);

/* The same into `write`, called with the output in pieces of up to 256
 * KB, as it is produced; not "sqlite" nor "xlsx" (DE4_BAD_OPTION). On a failure the
 * bytes already handed over are the caller's to drop. */
DE4_EXPORT int de4_export_callback(de4_document *doc, const char *format, de4_write_fn write,
                                void *user);

/* The one record at `position` (as de4_read_record finds it) in `format`
 * (NULL as for de4_export_file) with the handle's options, as
 * de4_export_file and de4_export_callback write a whole document: header and all, in a file that appears only
 * whole. DE4_NO_RECORD when no record is at or after the position, and
 * then nothing is written. */
DE4_EXPORT int de4_export_record_file(de4_document *doc, const char *format, int64_t position,
                                      const char *path);
DE4_EXPORT int de4_export_record_callback(de4_document *doc, const char *format,
                                          int64_t position, de4_write_fn write, void *user);

/* The `count` records at `positions` (each where a record starts, as
 * de4_batch_positions and de4_record_position give them), in that order, into
 * the file at `path`: what de4_export_file writes, of these records only
 * (a header and no record for a count of 0). As de4_export_file, a failed
 * export leaves nothing behind. DE4_RANGE for a position outside 0 to
 * 2147483647 or where no record starts, DE4_NO_RECORD when no record is
 * there. */
DE4_EXPORT int de4_export_records_file(de4_document *doc, const char *format,
                                       const int64_t *positions, size_t count, const char *path);


/* ---- more of a document ------------------------------------------------- */

/* How a value form is named in schema listings: "int32", "4 bytes",
 * "8 bytes", "text"; NULL for any other number (`de4 schema` says
 * "form N"). A static text. */
DE4_EXPORT const char *de4_form_name(uint32_t value_form);

/* The export format `format` writes a stream (1: into a file, standard
 * output or a write callback), or a file of its own (0: "sqlite", "xlsx",
 * which only de4_export_file writes); -1 for no such format. */
DE4_EXPORT int de4_format_streams(const char *format);

/* `text` (UTF-8, `length` bytes) as a JSON string, quotes and all, as the
 * "json" and "jsonl" formats write texts: quotes, backslashes and control
 * characters escaped, every other byte as it is. Writes at most `size`
 * bytes at `out` (zero-terminated when `size` > 0; `out` may be NULL when
 * `size` is 0) and answers the length of the whole string without the
 * zero, as snprintf does: when that is `size` or more, call again with
 * more room. A JSON string is never empty: 0 means a NULL `text` with a
 * `length`, or no memory. */
DE4_EXPORT size_t de4_json_quote(const char *text, size_t length, char *out, size_t size);

/* de4_info's format_name in UTF-8 (it comes in the document's code page).
 * Valid until de4_free. */
DE4_EXPORT int de4_info_format_name_utf8(de4_document *doc, const char **text);

/* Checks the handle's opening options without opening a document: the
 * encoding is one the system's iconv knows (DE4_BAD_OPTION, "encoding:
 * ..."), the filter library can be loaded (DE4_FILTER_NOT_FOUND). A new
 * handle only (DE4_MISUSE after de4_open); it stays new. */
DE4_EXPORT int de4_check_options(de4_document *doc);

/* The CREATE TABLE statement that an export in "sql" writes for the open
 * document, with the handle's options ("dialect", "columns",
 * "with-position", "raw-numbers"): "CREATE TABLE ... (...);\n", one column
 * a line. `*text` is valid until the next call on the handle. */
DE4_EXPORT int de4_sql_create_table(de4_document *doc, const char **text);

/* The trace of a document: the filter's output calls as it reads the
 * document at `path` (field definitions, every value as handed over, the
 * breaks), one line each, with texts byte for byte (escapes for anything
 * but printable ASCII) and stored numbers in hex:
 *
 *     open "CUSTOMER.DBD" status 0 format "DataEase 4.x"
 *     fielddef 0 "NAME" width=20 form=11 style=0 flags=0 length=20 code=1
 *     value 0 text "Smith"
 *     end 3 records, at byte 612 of 612: ...
 *
 * A debugging aid for odd files: the records come as the filter gives
 * them, without the host's checks of record strides. A new handle only
 * (DE4_MISUSE otherwise); its opening options apply. When the filter opens
 * the document, the handle is open afterwards as after de4_open (the
 * document may have no fields), its sequential scan ended, and
 * de4_scan_end_get tells the trace's end; the call answers DE4_OK, or
 * DE4_READ_FAILED when the scan did not read the document whole (the
 * trace's last line says why). When the open fails, the trace holds its
 * first line (the filter's status), the call answers the open's status as
 * de4_open would, and the handle is as after a failed de4_open. The file
 * is written beside its final name and renamed into place complete,
 * also when the document fails ("-" is standard output); DE4_BAD_OPTION
 * when `output` is one of the document's files. */
DE4_EXPORT int de4_trace_file(de4_document *doc, const char *path, const char *output);
DE4_EXPORT int de4_trace_callback(de4_document *doc, const char *path, de4_write_fn write,
                                  void *user);

/* The warnings of the handle's last export (de4_export_file and the
 * others): data that may be lost or doubtful although the export
 * succeeded, in words (de4 prints "warning: " before
 * each): records that end at an end mark before the end of the data file,
 * a data file cut short, values of date fields that are no valid date
 * (with the record of the first), csv values that "quote" "none" leaves
 * ambiguous (with the first), values of an unknown form, texts that the
 * "encoding" does not read as text (de4_scan_end's encoding_warning).
 * `*count` of them; warning `index` (from 0) with de4_export_warning_get (and
 * with its kind through de4_warning_get, which holds the same warnings
 * after an export). The texts are valid until the next export or
 * de4_free. DE4_MISUSE before an export. */
DE4_EXPORT int de4_export_warning_count(de4_document *doc, size_t *count);
DE4_EXPORT int de4_export_warning_get(de4_document *doc, size_t index, const char **text);

/* ---- many documents at once -------------------------------------------- */

/* A conversion handle converts many documents, on several threads, into one output
 * file each in a directory, into one database (format "sqlite", a table
 * each) or one workbook ("xlsx", a sheet each), or, a single document,
 * into a file or standard output:
 *
 *     de4_conversion *b = de4_conversion_new();
 *     de4_conversion_set_option(b, "format", "jsonl");
 *     de4_conversion_set_option(b, "output", "out/");
 *     de4_conversion_add(b, "old/");          (a directory: its *.DBD)
 *     de4_conversion_add(b, "NEW.DBD");
 *     if (de4_conversion_run(b, on_progress, on_outcome, user) != DE4_OK)
 *         fprintf(stderr, "%s\n", de4_conversion_errmsg(b));
 *     de4_conversion_free(b);
 *
 * A handle runs once. Every document has a filter instance of its own;
 * what a document's output holds does not depend on the number of
 * threads. Each output file is written beside its final name and renamed
 * when complete; a document that fails leaves no output (in a database:
 * no table) and the others go on.
 *
 * A build without batch conversion (de4_feature_has("conversion") 0)
 * has these calls too: de4_conversion_new gives a handle, and every call
 * on it but de4_conversion_free, de4_conversion_errmsg and
 * de4_conversion_errcode answers DE4_UNSUPPORTED, as de4_documents_list
 * does. */
typedef struct de4_conversion de4_conversion;

/* A new conversion handle; NULL only when out of memory. */
DE4_EXPORT de4_conversion *de4_conversion_new(void);
/* Frees the handle; NULL is allowed. */
DE4_EXPORT void de4_conversion_free(de4_conversion *conv);
/* As de4_errmsg and de4_errcode, for the handle's last call. */
DE4_EXPORT const char *de4_conversion_errmsg(const de4_conversion *conv);
DE4_EXPORT int de4_conversion_errcode(const de4_conversion *conv);

/* Sets one option, before de4_conversion_run: every option of de4_set_option
 * (applied to each document), and
 *   "format"      the output format, a de4_format_name (default: the one
 *                 the name of an "output" file asks for, de4_format_of_path;
 *                 else "csv")
 *   "output"      "-" standard output (default), a file, or a directory
 *                 (existing, or named with a trailing /) for one output
 *                 file each, DIR/<name>.<extension>; with "sqlite" a
 *                 file is the database that takes every document, a table
 *                 each; with "xlsx" the workbook, a sheet each
 *   "jobs"        documents converted at once, 0 to 1024 (0, the default:
 *                 one per core); a single document is read on that many
 *                 threads
 *   "recursive"   "1": a directory stands for the *.DBD files of its
 *                 subdirectories too; "0" (default)
 *   "keep-going"  "1": a record with a value that cannot be converted is
 *                 passed over (and counted) and the scan goes on; where the
 *                 records end before the data file does, it reads on past
 *                 the damage (see de4_damage_count; each stretch is a
 *                 warning); and a scan that stops keeps the records read
 *                 before it (with a warning); "0" (default): either fails
 *                 the document
 * A NULL value resets the option. DE4_BAD_OPTION for an unknown name or
 * a bad value, DE4_MISUSE after de4_conversion_run. */
DE4_EXPORT int de4_conversion_set_option(de4_conversion *conv, const char *name,
                                          const char *value);
/* As de4_set_columns, for every document of the conversion; before
 * de4_conversion_run (DE4_MISUSE after it). */
DE4_EXPORT int de4_conversion_set_columns(de4_conversion *conv, const char *const *names,
                                          size_t count);

/* Adds an operand, in order: a definition file, or a directory, which
 * stands for every file in it whose name ends in .DBD in any case, sorted
 * by name (with "recursive", each subdirectory's in the place of its
 * name). Directories are read by de4_conversion_run. */
DE4_EXPORT int de4_conversion_add(de4_conversion *conv, const char *operand);

/* The definition files that `operands` stand for, as de4_conversion_add
 * takes them (a directory: its *.DBD in any case, sorted by name, with
 * `recursive` its subdirectories' too; anything else as it is), for
 * programs that open each one themselves (the de4 command's schema and
 * info). First `problem` (may be NULL) is called for each operand that
 * names no document (a directory that cannot be read or holds no
 * definition file) with a message, then `document` for
 * each file, in order; the texts are valid during the call. DE4_OK;
 * DE4_MISUSE for NULL operands or `document`; DE4_NOMEM. */
typedef void (*de4_document_fn)(void *user, const char *path);
typedef void (*de4_operand_problem_fn)(void *user, const char *operand, const char *message);
DE4_EXPORT int de4_documents_list(const char *const *operands, size_t count, int recursive,
                                  de4_document_fn document, de4_operand_problem_fn problem,
                                  void *user);

/* How far a run is. */
typedef struct de4_conversion_progress {
    size_t size;             /* see "Structs" at the top */
    uint64_t documents;      /* documents in the run */
    uint64_t documents_done; /* whose outcome was told */
    uint64_t records;        /* records converted so far */
    uint64_t bytes;          /* data-file bytes read so far */
} de4_conversion_progress;

/* What became of one document, or of an operand that named none. */
typedef struct de4_conversion_outcome {
    size_t size;            /* see "Structs" at the top */
    size_t index;           /* the document's place in the run's list, from 0;
                               (size_t)-1 for an operand that named no document
                               (a directory that cannot be read or holds none) */
    const char *path;       /* the definition file, or that operand */
    const char *output;     /* the file or database it went to ("-": stdout) */
    const char *table;      /* its table in a database, its sheet in a workbook,
                               else "" */
    int status;             /* DE4_OK: converted; DE4_BAD_OPTION: an option the
                               document cannot take (a field named twice in
                               "columns"); DE4_OUTPUT: its output cannot be
                               written; DE4_ERROR: any other failure */
    const char *subject;    /* not DE4_OK: what the message is about (the
                               document, the operand or the output); else "" */
    const char *message;    /* not DE4_OK: the message; else "" */
    uint64_t records;       /* converted: records written */
    uint64_t skipped;       /* converted, "keep-going": records passed over */
    size_t fields;          /* converted: the document's fields (of which
                               "columns" may have chosen fewer) */
    double seconds;         /* the document's time */
    const char *const *warnings; /* converted: as de4_export_warning_get gives them */
    size_t warning_count;
    const char *const *warning_kinds; /* the kind of each, as de4_warning_get names them */
    const char *const *messages; /* converted: what the writer tells of the output,
                               nothing lost (a table spread over several
                               worksheets, say), in words */
    size_t message_count;
    /* converted, "keep-going": what salvage recovered past damage (see
       de4_damage_count): records written after the first damaged stretch,
       and the bytes and stretches passed over to reach them */
    uint64_t records_after_damage;
    uint64_t damaged_bytes;
    size_t damaged_places;
} de4_conversion_outcome;

/* From the run's threads, one call at a time: the counts of the run. Once
 * before the first document (records 0), then every few thousand records.
 * `size` is the library's (see "Structs" at the top). */
typedef void (*de4_conversion_progress_fn)(void *user, const de4_conversion_progress *progress);
/* From the run's threads, in list order: first the operands that named
 * no document, then each document when it is done. The outcome's pointers
 * are valid during the call; `size` is the library's. Progress and outcome
 * calls never overlap: the library makes them one at a time, under one
 * lock, so a callback needs no lock for what only the callbacks share. */
typedef void (*de4_conversion_outcome_fn)(void *user, const de4_conversion_outcome *outcome);

/* Reads the directories, plans where each document goes, and converts
 * them; either callback may be NULL. DE4_OK when the run went through:
 * every document's outcome was told, and each says whether it was
 * converted. Otherwise nothing was converted, and the status says why:
 * DE4_BAD_OPTION (several documents to standard output or to one file
 * that is no database or workbook, a database or a workbook to standard
 * output, an output that is one of the inputs; the message says which),
 * DE4_FILTER_NOT_FOUND, DE4_OUTPUT (the output directory cannot be made,
 * the database or workbook cannot be opened: the message is about
 * "output"), DE4_NOMEM, DE4_ERROR
 * (threads that cannot be started). No operand or an operand with no
 * document is no failure of the run: no document's outcome is told. */
DE4_EXPORT int de4_conversion_run(de4_conversion *conv, de4_conversion_progress_fn progress,
                                  de4_conversion_outcome_fn outcome, void *user);

/* ---- the process ------------------------------------------------------- */

/* For programs that let the library own SIGINT, SIGTERM and SIGHUP (the
 * de4 command does): installs handlers that remove every unfinished
 * output of the library's exports, then end the process by the same
 * signal (status 130, 143, 129 in a shell). A signal the process was
 * started with ignored stays ignored. The one process-wide call; other
 * programs keep their own signal handling and need not call it. */
DE4_EXPORT int de4_signal_remove_outputs(void);

#ifdef __cplusplus
}
#endif

#endif /* DE4_H */
