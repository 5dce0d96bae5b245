// Helpers of the SQL and batch tests: databases opened through the SQLite
// library, and the comparison of a table with de4's CSV export of the same
// document.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run_de4.h"
#include "de_builder.h"

namespace de4sqltest {

// Running de4 and temporary directories, as the converter's own tests do.
using libde4test::De4;
using libde4test::Exists;
using libde4test::ReadFile;
using libde4test::RunResult;
using libde4test::TempDir;

void WriteFile(const std::string& path, const std::string& bytes);
void WriteFile(const std::string& path, const de4test::Bytes& bytes);

// Writes the database's files as NAME.DBD and NAME.DBM into `dir`;
// answers the definition file's path.
std::string Install(const std::string& dir, const de4test::DatabaseBuilder& db,
                    const std::string& name);

// A few fields of every kind the SQL outputs tell apart (text, int32,
// float64 with places, date) and `records` live records, with nulls. The
// texts fill `nameSize` characters when it is above 20.
de4test::DatabaseBuilder Numbered(int records, int seed = 0, int nameSize = 20);

// Field names, texts and a document name made to break SQL (or XML, or a
// sheet name) that is put together carelessly: quotes of both kinds,
// semicolons, comment marks, backslashes, every control byte but NUL, line
// ends of every kind, 8-bit characters. Install it as kHostileTable.
inline const char kHostileTable[] = "it's; \"x\" --";
std::string AllControlBytes();
de4test::DatabaseBuilder Hostile();

// Many good records, then one whose choice number is beyond its list:
// the scan stops inside that record, long after the first rows went out.
de4test::DatabaseBuilder FailsLate();

// A field of every kind the filter hands over (texts, dates, times,
// numeric strings, choices, integers of every size, float32 and float64
// with places) and records with nulls, extremes (an int64 beyond 2^53,
// NaN and infinities), quotes, backslashes and control characters.
de4test::DatabaseBuilder EveryKind();

// One value read back from SQLite.
struct DbValue {
    int type = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    std::string text;
};

class Database {
public:
    // Opens an existing database (or, for ":memory:", a new one in memory).
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    sqlite3* get() const { return db_; }

    // Runs `sql` (any number of statements); the error message, or empty.
    std::string Exec(const std::string& sql);
    std::vector<std::vector<DbValue>> Query(const std::string& sql);
    // The table names, sorted.
    std::vector<std::string> Tables();
    // The table's column names and declared types.
    std::vector<std::pair<std::string, std::string>> Columns(const std::string& table);
    // Every row as text lines (type-tagged), in rowid order: for comparing
    // two tables whole.
    std::string Dump(const std::string& table);

private:
    sqlite3* db_ = nullptr;
};

std::string QuoteName(const std::string& name);

// The CSV text parsed (RFC 4180: CRLF record ends, quoted fields).
std::vector<std::vector<std::string>> ParseCsv(const std::string& csv);

// The text de4 writes for null in the CSV exports these tests compare
// with (--null).
inline const char kNullMark[] = "<null>";

// Every column name and value of `table` equals the CSV export's (made
// with --null kNullMark): the header row gives the column names; a null
// mark is NULL, an INTEGER column holds the integer the text says, a REAL
// column the number the text says, a TEXT column the text itself.
void ExpectTableMatchesCsv(Database& db, const std::string& table, const std::string& csv);

}  // namespace de4sqltest
