/*
 * Looks up output formats in one constant table, by name or by the extension of an output path.
 * FormatOfPath turns an extension into a format name through kExtensions and passes it to
 * FindWriterFormat, so both routes end at the same kFormats entry. Both tables have static
 * storage, so the returned pointers and span stay valid and callers need not free them.
 */
#include "writers/writer.h"

#include <array>

#include "error.h"
#include "system/paths.h"

namespace libde4 {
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
    {"sqlite", "db", "a SQLite database, one table per document (a named file)", false,
     MakeSqliteWriter},
#endif
#if DE4_WITH_XLSX
    {"xlsx", "xlsx", "a spreadsheet workbook, one sheet per document (a named file)", false,
     MakeXlsxWriter},
#endif
}};

// The extensions that name a format, beside each format's own.
struct ExtensionName {
    const char* extension;
    // Must match a kFormats name exactly, case included; a misspelt one compiles and makes
    // FormatOfPath return null.
    const char* format;
};
const ExtensionName kExtensions[] = {
    {"xlsx", "xlsx"}, {"db", "sqlite"},   {"sqlite", "sqlite"}, {"sqlite3", "sqlite"},
    {"json", "json"}, {"jsonl", "jsonl"}, {"ndjson", "jsonl"},  {"tsv", "tsv"},
    {"sql", "sql"},   {"txt", "text"},    {"csv", "csv"},
};

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, whatever the locale: 'X' (88) becomes 88 - 65 + 97 = 120, 'x',
        // while bytes of UTF-8 sequences must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string_view PathExtension(std::string_view path) { return paths::Extension(path); }

const WriterFormat* FormatOfPath(std::string_view path) {
    const std::string_view extension = PathExtension(path);
    // An empty extension matches no entry, so a path without one gives null.
    for (const ExtensionName& e : kExtensions) {
        if (SameIgnoringAsciiCase(extension, e.extension)) {
            return FindWriterFormat(e.format);  // null in a build without the format
        }
    }
    return nullptr;
}

std::span<const WriterFormat> WriterFormats() { return kFormats; }

void CheckWriterOptions(const WriterFormat& format, const WriterOptions& options) {
    // The default dialect is SQLite, so copy with format sql alone still throws.
    if (options.postgresCopy &&
        (std::string_view(format.name) != "sql" || options.sqlDialect != SqlDialect::kPostgres)) {
        throw UsageError("copy: only for the format sql under the dialect postgres");
    }
}

const WriterFormat* FindWriterFormat(std::string_view name) {
    for (const WriterFormat& f : kFormats) {
        // Compares characters, not pointers, and minds case: "SQL" finds nothing.
        if (name == f.name) {
            return &f;
        }
    }
    return nullptr;
}

}  // namespace libde4
