// SQL as text, shared by the sql writer (statements for a file), the
// sqlite writers (the CREATE TABLE they run) and `schema --sql`.
//
// Identifiers go in double quotes with quotes doubled, so any field name
// is a valid column name. Values never become SQL in the sqlite writers
// (they are bound); in the sql writer each text is one literal that reads
// back byte for byte:
//   sqlite    'it''s' — control characters (which line-based loaders such
//             as the sqlite3 shell may change: it drops a CR before a line
//             end) are written outside the quotes as char(N, ...):
//             'a' || char(13, 10) || 'b'; every statement stays on one line.
//   postgres  'it''s' when the text has no backslash and no control
//             character: such a literal reads the same whatever
//             standard_conforming_strings says. Otherwise E'...', whose
//             escapes (\\, \n, \x1b, ...) mean the same under either
//             setting. The output sets client_encoding to UTF8 first.
//   COPY      (postgres, --copy) one line per row in COPY's text format:
//             tabs between values, \N for NULL, and in texts \\, \t, \n,
//             \r and \xNN for the other control characters; such data
//             means the same whatever standard_conforming_strings says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "writers/writer.h"

namespace libde4 {

enum class SqlType : uint8_t {
    kInteger,     // int32 values and the record position
    kBigInteger,  // int64 values
    kReal,        // binary32 / binary64 values
    kText,        // texts, and numbers written as their stored bytes
};

// A table as the database sees it: what CREATE TABLE needs, copied out of
// the TableHeader so that it outlives the document it came from.
struct SqlTableSpec {
    std::string name;
    std::vector<std::string> columns;
    std::vector<SqlType> types;
};

// The type of a column's values, as the value conversion makes them: an
// integer for value form 0 and for stored numbers without number style 4,
// a real for those with it, a text for texts and (with rawNumbers) for
// every stored number.
SqlType SqlTypeOf(const Column& column, bool rawNumbers);
const char* SqlTypeName(SqlType type, SqlDialect dialect);
// The table's columns, their names unique also ignoring the case of ASCII
// letters (as SQLite compares them): a later NAME beside Name is NAME_2.
SqlTableSpec SqlTableSpecOf(const TableHeader& table, bool rawNumbers);

void AppendSqlIdentifier(std::string& out, std::string_view name);
void AppendSqlText(std::string& out, std::string_view text, SqlDialect dialect);

// "CREATE TABLE ... (...);\n", one column a line.
std::string SqlCreateTable(const SqlTableSpec& table, SqlDialect dialect);
// "DROP TABLE IF EXISTS ...;\n"
std::string SqlDropTable(const std::string& name);

// One value as it goes into a database. A real is the number its text
// says (the text has the field's decimal places: 2.5 rather than the
// binary32 2.4999998...), so a database holds what the CSV export shows.
struct SqlValue {
    CellType type = CellType::kNull;
    int64_t integer = 0;
    double real = 0;
    std::string_view text;
};

SqlValue SqlValueOf(const RecordView& record, const Cell& cell);
// The value as a literal: NULL, a number, or a text. Of the non-finite
// reals, SQLite keeps infinities (written 9e999) and has no NaN (NULL);
// PostgreSQL takes 'Infinity', '-Infinity' and 'NaN'.
void AppendSqlValue(std::string& out, const SqlValue& value, SqlDialect dialect);
// The value as COPY's text format writes it (no tab, no line end).
void AppendCopyValue(std::string& out, const SqlValue& value);

// PostgreSQL has dates and times of its own. Under --date-format iso the
// texts of date-shaped fields are known as dates, times or blanks only as
// they come (the field definitions do not tell a date from a time or from
// an 8-character text), so such a column is created TEXT and, once the
// table is loaded, altered in the same transaction to DATE or TIME when
// every value it holds is one (blanks becoming NULL).
class TemporalColumns {
public:
    explicit TemporalColumns(const std::vector<Column>& columns);
    void Note(const RecordView& record) {
        for (Candidate& c : candidates_) {
            c.seen |= ShapeBit(record.cell(c.cell));
        }
    }
    // The kinds seen, a byte per candidate column, and those of another
    // part of the table (of a writer with the same columns) added in.
    TableFacts Facts() const;
    void Add(const TableFacts& facts);
    // "ALTER TABLE ...;\n" for the columns that turned out dates or times,
    // or empty.
    std::string AlterTable(const SqlTableSpec& table) const;

private:
    enum : uint8_t { kDateBit = 1, kTimeBit = 2, kBlankBit = 4, kOtherBit = 8 };
    static uint8_t ShapeBit(const Cell& cell) {
        if (cell.type == CellType::kNull) {
            return 0;
        }
        switch (cell.shape) {
            case TextShape::kDate: return kDateBit;
            case TextShape::kTime: return kTimeBit;
            case TextShape::kBlank: return kBlankBit;
            case TextShape::kPlain: break;
        }
        return kOtherBit;
    }
    struct Candidate {
        size_t column;  // in the table
        size_t cell;    // in the record
        uint8_t seen = 0;
    };
    std::vector<Candidate> candidates_;
};

}  // namespace libde4
