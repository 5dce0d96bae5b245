/* Databases for the C API's tests, written by the test builder (C++)
 * behind a C call. */
#ifndef DE4_CAPI_FIXTURES_H
#define DE4_CAPI_FIXTURES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes every fixture into the directory `dir` (which exists); answers 0,
 * or -1 when a file cannot be written.
 *   KINDS.DBD  one field of every kind; nulls; a deleted record
 *   MANY.DBD   MANY_RECORDS live records (every fifth record before them
 *              deleted), QTY null in every third
 *   END.DBD    records ended by an end mark, bytes after it
 *   CUT.DBD    a data file that ends 5 bytes into a record
 *   BAD.DBD    a date field that cannot be converted: the scan fails
 *   NODATA.DBD no data file beside it
 *   EMPTY.DBD  an empty file (and its data file)
 *   JUNK.DBD   no definition file: 256 bytes of text
 * and, apart from them in names/:
 *   ODD.DBD    fields "CUSTOMER, NO", NAME, "SAY \"HI\"" and one record */
int capi_write_fixtures(const char *dir);

/* The record length of MANY.DBD, and its positions: live record i (from
 * 0) is reported at many_position(i). */
#define MANY_RECORDS 2500
long long many_position(int i);

#ifdef __cplusplus
}
#endif

#endif
