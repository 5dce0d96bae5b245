/*
 * Keeps the one table of output formats and finds entries in it by name. DE4_WITH_SQLITE and
 * DE4_WITH_XLSX both guard an entry and add to the array's size, so each has to be defined as 0 or
 * 1 for the size to match.
 */
#include "libde4/writers/writer.h"

#include <array>

namespace de4host {
namespace {

// A new format: its writer file, its factory in writer.h, one line here.
const std::array<WriterFormat, 6 + DE4_WITH_SQLITE + DE4_WITH_XLSX> kFormats = {{
    {"csv", "csv", "comma-separated values (RFC 4180), header row", true, MakeCsvWriter},
    {"tsv", "tsv", "tab-separated values, tabs and newlines escaped", true, MakeTsvWriter},
    {"jsonl", "jsonl", "one JSON object per record and line", true, MakeJsonLinesWriter},
    {"json", "json", "one JSON array of record objects", true, MakeJsonWriter},
    {"text", "txt", "field: value lines, a blank line between records", true, MakeTextWriter},
    {"sql", "sql", "CREATE TABLE and INSERT statements in one transaction", true, MakeSqlWriter},
#if DE4_WITH_SQLITE
    {"sqlite", "db", "a SQLite database, one table per document (needs -o)", false,
     MakeSqliteWriter},
#endif
#if DE4_WITH_XLSX
    {"xlsx", "xlsx", "a spreadsheet workbook, one sheet per document (needs -o)", false,
     MakeXlsxWriter},
#endif
}};

}  // namespace

// The span views a static array, so it and pointers to its entries stay valid while the program
// runs.
std::span<const WriterFormat> WriterFormats() { return kFormats; }

// The comparison is exact, case included: sql is found, SQL gives null.
const WriterFormat* FindWriterFormat(std::string_view name) {
    for (const WriterFormat& f : kFormats) {
        if (name == f.name) {
            return &f;
        }
    }
    return nullptr;
}

}  // namespace de4host
