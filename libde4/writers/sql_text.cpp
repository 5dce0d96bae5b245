/*
 * Turns table layouts and cell values into SQL text for SQLite and PostgreSQL, and into fields of
 * PostgreSQL's COPY text format. SqlTableSpecOf settles the column names and types, on which the
 * statement builders then rely. SqlValueOf makes a cell into an SqlValue, which AppendSqlValue
 * writes as a literal and AppendCopyValue as a COPY field, both through the same number code.
 * TemporalColumns works across a whole table: it gathers what the candidate columns held, and
 * AlterTable afterwards retypes those that held one kind only.
 */
#include "writers/sql_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "text/number_text.h"
#include "text/text_util.h"

namespace libde4 {
namespace {

// Bytes from 0x80 up do not count, so a UTF-8 character of several bytes stays whole inside a
// literal.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The run of ordinary characters (no quote, no control character) that
// starts at `i`: its end.
size_t PlainRun(std::string_view text, size_t i) {
    while (i < text.size() && text[i] != '\'' && !IsControl(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    return i;
}

// SQLite literals have no backslash escapes, so quoted runs alternate with char() calls, joined by
// ||: the text a'b, newline, tab, c becomes 'a''b' || char(10, 9) || 'c'.
void AppendSqliteText(std::string& out, std::string_view text) {
    // The loop below would write nothing at all for empty text, leaving a hole in the statement.
    if (text.empty()) {
        out += "''";
        return;
    }
    size_t i = 0;
    while (i < text.size()) {
        // Each pass takes at least one byte, so i is 0 in the first pass only and the operator
        // falls between pieces.
        if (i > 0) {
            out += " || ";
        }
        if (IsControl(static_cast<unsigned char>(text[i]))) {
            out += "char(";
            for (bool more = false;
                 i < text.size() && IsControl(static_cast<unsigned char>(text[i])); ++i) {
                if (more) {
                    out += ", ";
                }
                more = true;
                out += std::to_string(static_cast<unsigned char>(text[i]));
            }
            out += ')';
            continue;
        }
        out += '\'';
        while (i < text.size() && !IsControl(static_cast<unsigned char>(text[i]))) {
            // The run is empty when i stands on a quote; the branch below then moves past it, so
            // the loop always advances.
            const size_t end = PlainRun(text, i);
            out.append(text.substr(i, end - i));
            i = end;
            if (i < text.size() && text[i] == '\'') {
                out += "''";
                ++i;
            }
        }
        out += '\'';
    }
}

// PostgreSQL's backslash escapes, as E'...' literals and COPY's text format
// read them: \\, \n, \r, \t and \xNN for the other control characters;
// in a literal, quotes doubled too.
void AppendBackslashEscaped(std::string& out, std::string_view text, bool inLiteral) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // COPY fields are not quoted, so a quote is an ordinary character there.
        if (c == '\'' && inLiteral) {
            out += "''";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (IsControl(b)) {
            // Always two digits: a hex digit after the escape is text.
            static const char kHex[] = "0123456789ABCDEF";
            // The high four bits come first: byte 0x1F is written as \x1F.
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
}

// Scans the text first to choose the form: it's becomes the plain 'it''s', while a\b needs the
// escape form E'a\\b'.
void AppendPostgresText(std::string& out, std::string_view text) {
    bool escapes = false;
    for (const char c : text) {
        if (c == '\\' || IsControl(static_cast<unsigned char>(c))) {
            escapes = true;
            break;
        }
    }
    if (!escapes) {
        out += '\'';
        for (size_t i = 0; i < text.size();) {
            const size_t end = PlainRun(text, i);
            out.append(text.substr(i, end - i));
            i = end;
            // With control characters ruled out above, PlainRun stops only at a quote or at the
            // end, so the character at i is a quote.
            if (i < text.size()) {
                out += "''";
                ++i;
            }
        }
        out += '\'';
        return;
    }
    out += "E'";
    AppendBackslashEscaped(out, text, true);
    out += '\'';
}

}  // namespace

SqlType SqlTypeOf(const Column& column, bool rawNumbers) {
    if (column.field == nullptr) {
        return SqlType::kInteger;
    }
    const FieldInfo& f = *column.field;
    // An integer field whose value form is DE4_VALUE_INT32 stays INTEGER even with rawNumbers; the
    // other numeric fields become TEXT then.
    const bool stored = f.valueForm != DE4_VALUE_INT32;
    switch (f.kind) {
        case FieldKind::kInteger:
            return stored && rawNumbers ? SqlType::kText : SqlType::kInteger;
        case FieldKind::kInteger64:
            return rawNumbers ? SqlType::kText : SqlType::kBigInteger;
        case FieldKind::kFloat32:
        case FieldKind::kFloat64:
            return rawNumbers ? SqlType::kText : SqlType::kReal;
        case FieldKind::kText:
        case FieldKind::kUnknown:
            break;
    }
    return SqlType::kText;
}

const char* SqlTypeName(SqlType type, SqlDialect dialect) {
    const bool pg = dialect == SqlDialect::kPostgres;
    switch (type) {
        case SqlType::kInteger: return "INTEGER";
        // SQLite's INTEGER holds 64-bit values already; PostgreSQL's has 32 bits.
        case SqlType::kBigInteger: return pg ? "BIGINT" : "INTEGER";
        case SqlType::kReal: return pg ? "DOUBLE PRECISION" : "REAL";
        case SqlType::kText: break;
    }
    return "TEXT";
}

// The columns and types lists run in parallel: entry i of each describes the same column.
SqlTableSpec SqlTableSpecOf(const TableHeader& table, bool rawNumbers) {
    SqlTableSpec sqlTable;
    sqlTable.name = table.tableName;
    for (const Column& c : table.columns) {
        // SQLite takes NAME and Name for the same column: the later one
        // gets _2, _3, ... as an exact repeat does in the column names.
        std::string name = c.name;
        // Every candidate is tested against all names taken so far, suffixed ones included: Name,
        // name, NAME become Name, name_2, NAME_3.
        for (int n = 2; std::any_of(sqlTable.columns.begin(), sqlTable.columns.end(),
                                    [&](const std::string& s) {
                                        return EqualsIgnoreAsciiCase(s, name);
                                    });
             ++n) {
            name = c.name + "_" + std::to_string(n);
        }
        sqlTable.columns.push_back(std::move(name));
        sqlTable.types.push_back(SqlTypeOf(c, rawNumbers));
    }
    return sqlTable;
}

// A quote inside the name is doubled, so a"b becomes "a""b".
void AppendSqlIdentifier(std::string& out, std::string_view name) {
    out += '"';
    for (const char c : name) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

void AppendSqlText(std::string& out, std::string_view text, SqlDialect dialect) {
    if (dialect == SqlDialect::kPostgres) {
        AppendPostgresText(out, text);
    } else {
        AppendSqliteText(out, text);
    }
}

std::string SqlCreateTable(const SqlTableSpec& table, SqlDialect dialect) {
    std::string sql = "CREATE TABLE ";
    AppendSqlIdentifier(sql, table.name);
    sql += " (";
    for (size_t i = 0; i < table.columns.size(); ++i) {
        sql += i == 0 ? "\n  " : ",\n  ";
        AppendSqlIdentifier(sql, table.columns[i]);
        sql += ' ';
        sql += SqlTypeName(table.types[i], dialect);
    }
    sql += "\n);\n";
    return sql;
}

std::string SqlDropTable(const std::string& name) {
    std::string sql = "DROP TABLE IF EXISTS ";
    AppendSqlIdentifier(sql, name);
    sql += ";\n";
    return sql;
}

SqlValue SqlValueOf(const RecordView& record, const Cell& cell) {
    SqlValue v;
    v.type = cell.type;
    switch (cell.type) {
        case CellType::kNull: break;
        case CellType::kInteger: v.integer = cell.integer; break;
        case CellType::kReal: {
            // The text is kept beside the number because AppendSqlValue prefers it for finite
            // values.
            v.text = record.Text(cell);
            // Set before the call below, so the cell's own number stands unless ReadNumberText
            // replaces it.
            v.real = cell.real;
            ReadNumberText(v.text, v.real);
            break;
        }
        case CellType::kText: v.text = record.Text(cell); break;
    }
    return v;
}

void AppendSqlValue(std::string& out, const SqlValue& value, SqlDialect dialect) {
    const bool pg = dialect == SqlDialect::kPostgres;
    switch (value.type) {
        case CellType::kNull: out += "NULL"; return;
        case CellType::kInteger: {
            // The longest 64-bit integer takes 20 characters with its sign, so the conversion
            // cannot run out of room.
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, value.integer);
            out.append(buf, r.ptr);
            return;
        }
        case CellType::kText: AppendSqlText(out, value.text, dialect); return;
        case CellType::kReal: break;
    }
    // NaN and the infinities are handled before the text is considered, so their recorded spelling
    // never reaches the SQL. SQLite stores no NaN, hence NULL.
    if (std::isnan(value.real)) {
        out += pg ? "'NaN'" : "NULL";
    } else if (std::isinf(value.real)) {
        if (pg) {
            out += value.real < 0 ? "'-Infinity'" : "'Infinity'";
        } else {
            // SQLite has no word for infinity in older syntax, but a literal beyond the range of a
            // double is read as one.
            out += value.real < 0 ? "-9e999" : "9e999";
        }
    } else if (!value.text.empty()) {
        out += value.text;
    } else {
        char buf[64];
        out.append(buf, ShortestNumberText(buf, buf + sizeof buf, value.real));
    }
}

void AppendCopyValue(std::string& out, const SqlValue& value) {
    switch (value.type) {
        // Cannot be confused with a text holding \N, whose backslash is doubled below.
        case CellType::kNull: out += "\\N"; return;
        case CellType::kInteger:
        case CellType::kReal: {
            // The literal's form without its quotes: 'NaN' -> NaN.
            const size_t at = out.size();
            AppendSqlValue(out, value, SqlDialect::kPostgres);
            // A number always appends at least one character, so out[at] exists. Only NaN and the
            // infinities come quoted: '-Infinity' loses its first and last character, 42 is left
            // alone.
            if (out[at] == '\'') {
                out.erase(at, 1);
                out.pop_back();
            }
            return;
        }
        case CellType::kText: break;
    }
    AppendBackslashEscaped(out, value.text, false);
}

TemporalColumns::TemporalColumns(const std::vector<Column>& columns) {
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].field != nullptr && columns[i].field->mayHoldDates()) {
            // Both positions are kept: the column's index finds its name in AlterTable, the cell's
            // place finds its value in a record.
            candidates_.push_back({i, columns[i].cell});
        }
    }
}

TableFacts TemporalColumns::Facts() const {
    TableFacts facts;
    facts.seen.reserve(candidates_.size());
    for (const Candidate& c : candidates_) {
        facts.seen.push_back(c.seen);
    }
    return facts;
}

// Facts are matched by position, so they must come from an object built on the same columns.
// Merging is a bitwise or: neither the order of the calls nor a repeated one changes the result.
void TemporalColumns::Add(const TableFacts& facts) {
    for (size_t i = 0; i < candidates_.size() && i < facts.seen.size(); ++i) {
        candidates_[i].seen |= facts.seen[i];
    }
}

std::string TemporalColumns::AlterTable(const SqlTableSpec& table) const {
    std::string sql;
    for (const Candidate& c : candidates_) {
        const uint8_t kinds = c.seen & (kDateBit | kTimeBit | kOtherBit);
        // A column is retyped only when exactly one of the date and time bits is set and the other
        // bit is not; mixed columns, and those with nothing seen, keep their type.
        if (kinds != kDateBit && kinds != kTimeBit) {
            continue;
        }
        const bool date = kinds == kDateBit;
        // The statement is opened by the first column that qualifies, so the result stays empty
        // when none does, and further columns join the same ALTER TABLE.
        if (sql.empty()) {
            sql = "ALTER TABLE ";
            AppendSqlIdentifier(sql, table.name);
        } else {
            sql += ",";
        }
        sql += "\n  ALTER COLUMN ";
        AppendSqlIdentifier(sql, table.columns[c.column]);
        // NULLIF turns a blank date or time, separators only, into NULL before the cast, which
        // would otherwise fail on it and with it the whole statement.
        sql += date ? " TYPE DATE USING NULLIF(" : " TYPE TIME USING NULLIF(";
        AppendSqlIdentifier(sql, table.columns[c.column]);
        sql += date ? ", '  /  /  ')::DATE" : ", '  :  :  ')::TIME";
    }
    return sql.empty() ? sql : sql + ";\n";
}

}  // namespace libde4
