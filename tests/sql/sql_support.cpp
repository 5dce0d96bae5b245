/*
 * Builds document databases for the tests, reads SQLite databases back through the C library, and
 * compares a table with a CSV export. The builder functions only fill a DatabaseBuilder; Install
 * turns one into the pair of files that de4 opens. Tables, Columns, Dump and the CSV comparison
 * get their rows from Query, and the last two ask for rowid order, so that rows line up with the
 * order of insertion. SQL errors surface in two ways: Exec answers the message, while opening a
 * database and preparing a query throw.
 */
#include "sql_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <stdexcept>

namespace de4sqltest {

using namespace de4test;

void WriteFile(const std::string& path, const std::string& bytes) {
    // Binary mode keeps line feeds as they are on Windows. The temporary stream closes at the end
    // of the statement, so the file can be read as soon as this returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Both files come from a single Build, so the definition and the data belong together.
std::string Install(const std::string& dir, const DatabaseBuilder& db, const std::string& name) {
    const BuiltDatabase built = db.Build();
    WriteFile(dir + "/" + name + ".DBM", built.data);
    const std::string path = dir + "/" + name + ".DBD";
    WriteFile(path, built.definition);
    return path;
}

// `seed` shifts the numbers in the values, while nulls and deleted records go by the index alone:
// two seeds give different rows of the same pattern. `nameSize` has to fit the uint8_t field size,
// so at most 255.
DatabaseBuilder Numbered(int records, int seed, int nameSize) {
    DatabaseBuilder db;
    const auto size = static_cast<uint8_t>(nameSize);
    db.AddField(TextField("NAME", size));
    db.AddField(IntField("QTY", 4));
    db.AddField(FloatField("PRICE", 8, 2));
    db.AddField(DateField("SOLD"));
    for (int i = 0; i < records; ++i) {
        const int n = i + seed;
        std::string name = "item " + std::to_string(n);
        if (nameSize > 20) {
            // With nameSize 40, "item 3" gets 34 dots and fills its field.
            name.resize(static_cast<size_t>(nameSize), '.');
        }
        // For n = 3 the record holds QTY -79, PRICE 0.75 and the date 4, 4, 3. Prices are
        // multiples of 0.25, exact in binary and in two places; days stay within 1 to 28, valid in
        // any month. QTY is null in records 4, 9, 14 and so on.
        db.AddRecord({EncodeText(name),
                      i % 5 == 4 ? EncodeNullInt(4) : EncodeInt(n * 7 - 100, 4),
                      EncodeFloat64(n * 1.25 - 3), EncodeDate(1 + n % 12, 1 + n % 28, n % 100)});
        // Deleted records follow records 3, 13, 23 and so on, and are not counted in `records`.
        if (i % 10 == 3) {
            db.AddDeleted({EncodeText("gone")});
        }
    }
    return db;
}

// 32 bytes: 0x01 to 0x1f, then 0x7f.
std::string AllControlBytes() {
    std::string s;
    for (int c = 1; c < 0x20; ++c) {
        s += static_cast<char>(c);
    }
    return s + '\x7f';
}

DatabaseBuilder Hostile() {
    DatabaseBuilder db;
    db.AddField(TextField("it's \"quoted\"", 40));
    db.AddField(TextField("semi;colon -- x", 40));
    db.AddField(TextField("back\\slash\ttab\x01", 40));
    db.AddField(TextField(");DROP TABLE t;--", 40));
    db.AddField(TextField("caf\x82", 40));  // CP437: cafe with an acute accent
    // SQLite takes these two for the same column name.
    db.AddField(IntField("Count", 4));
    db.AddField(IntField("COUNT", 4));
    // One text for each of the five text fields, in field order; a row of another length would
    // shift the two integers that follow.
    const std::vector<std::vector<std::string>> texts = {
        {"it's \"x\"; DROP TABLE t; --", "'", "''", "\"", "caf\x82"},
        {"back\\slash \\n \\\\ \\'", "a\r\nb\rc\nd", "\ttab\t", "x" + AllControlBytes() + "y",
         "\x1b[31mred\x1b[0m"},
        {"');DELETE FROM t;--", "E'\\x41'", "$$dollar$$", "char(10)", "||"},
        {"", "   ", "x", "NULL", "0"},
    };
    int n = 0;
    for (const auto& row : texts) {
        std::vector<Bytes> values;
        for (const std::string& t : row) {
            values.push_back(EncodeText(t));
        }
        // The rows end in 1 and -1, 2 and -2, and so on: the opposite signs show when the two
        // columns named alike are mixed up.
        values.push_back(EncodeInt(++n, 4));
        values.push_back(EncodeInt(-n, 4));
        db.AddRecord(values);
    }
    return db;
}

DatabaseBuilder FailsLate() {
    DatabaseBuilder db;
    db.AddField(TextField("NAME", 50));
    db.AddField(ChoiceField("KIND", {"small", "large"}));
    for (int i = 0; i < 10000; ++i) {
        // Between 38 and 41 characters, within the field's 50; the dots make the output grow large
        // before the bad record is reached.
        db.AddRecord({EncodeText("record " + std::to_string(i) + std::string(30, '.')),
                      EncodeChoice(1 + i % 2)});
    }
    // KIND has two choices, so 9 names none.
    db.AddRecord({EncodeText("the bad one"), EncodeChoice(9)});
    return db;
}

DatabaseBuilder EveryKind() {
    DatabaseBuilder db;
    db.AddField(TextField("TEXT", 30));
    db.AddField(DateField("DATE"));
    db.AddField(TimeField("TIME"));
    db.AddField(TextField("CODE", 8));  // date-shaped, but a text
    db.AddField(NumStringField("DIGITS", 0, 6));
    db.AddField(ChoiceField("CHOICE", {"one", "two"}));
    db.AddField(IntField("I8", 1));
    db.AddField(IntField("I16", 2));
    db.AddField(IntField("I32", 4));
    db.AddField(IntField("I64", 8));
    db.AddField(FloatField("F32", 4, 1));
    db.AddField(FloatField("F64", 8, 3));
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::string> texts = {
        "plain", "it's \"quoted\" \\ back", "tab\tnew\nline\rcr\x01\x1f\x7f",
        "00123", "  ", "=1+2", "<b>&amp;</b>", "_x0041_ caf\x82",
        // What COPY's text format reads as NULL and as the end of the rows.
        "\\N", "\\.",
    };
    // One record for each text; the index picks the edge cases below. The month is 1 + i, so a
    // thirteenth text would make month 13.
    for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
        const bool nulls = i == 4;
        // Record 0 has the largest I8 and I32 values. Record 1 has 2^53 + 1 in I64, the first
        // positive integer a double cannot hold, and record 2 has -2^62. Record 3 has digits with
        // leading zeros, record 4 the nulls, record 5 a date of spaces, record 6 the infinities
        // and record 7 NaN. The zero bytes need their explicit length 6, since a plain C string
        // would end at the first.
        db.AddRecord({
            EncodeText(texts[static_cast<size_t>(i)]),
            nulls ? EncodeBytes(std::string_view("\0\0\0\0\0\0", 6))
            : i == 5 ? EncodeText("      ")
                     : EncodeDate(1 + i, 10 + i, i % 2 == 0 ? 87 + i : i),
            nulls ? EncodeBytes(std::string_view("\0\0\0\0\0\0", 6))
                  : EncodeTime(i * 3 % 24, i * 7 % 60, 59 - i),
            EncodeText(i % 2 == 0 ? "A1234567" : "12/31/99"),
            EncodeDigits(i == 3 ? "000123" : std::to_string(i * 1001)),
            EncodeChoice(static_cast<uint8_t>(1 + i % 2)),
            nulls ? EncodeNullInt(1) : EncodeInt(i % 2 == 0 ? 127 - i : -128 + i, 1),
            nulls ? EncodeNullInt(2) : EncodeInt(i * 1000 - 32000, 2),
            nulls ? EncodeNullInt(4) : EncodeInt(i % 2 == 0 ? 2147483647 - i : -2147483647 + i, 4),
            EncodeInt(i == 1 ? (int64_t{1} << 53) + 1 : i == 2 ? -(int64_t{1} << 62) : i * 12345, 8),
            EncodeFloat32(i == 6 ? static_cast<float>(inf) : static_cast<float>(i) * 2.5f - 3),
            EncodeFloat64(i == 7 ? nan : i == 6 ? -inf : i * 1234.5678 - 9876.5),
        });
    }
    return db;
}

// A file is opened without the CREATE flag, so an export that wrote no database fails here instead
// of passing as an empty one.
Database::Database(const std::string& path) {
    const int flags = path == ":memory:" ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                         : SQLITE_OPEN_READWRITE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // SQLite normally hands out a handle even when opening fails. The message belongs to it
        // and is copied before the close, and the close is needed here because a constructor that
        // throws never reaches the destructor.
        const std::string why = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + path + ": " + why);
    }
}

Database::~Database() { sqlite3_close(db_); }

// SQLite stops at the first failing statement; what ran before it stays in effect unless a
// transaction is rolled back.
std::string Database::Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) {
        return "";
    }
    std::string why = error != nullptr ? error : "failed";
    // The message was allocated by SQLite and has to go back through its own free, after the copy;
    // a null pointer is allowed.
    sqlite3_free(error);
    return why;
}

// Runs a single statement: text after the first one is not executed.
std::vector<std::vector<DbValue>> Database::Query(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    }
    std::vector<std::vector<DbValue>> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<DbValue> row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            DbValue v;
            // The type is asked before the value, because SQLite leaves it undefined once a value
            // has been converted.
            v.type = sqlite3_column_type(stmt, c);
            if (v.type == SQLITE_INTEGER) {
                v.integer = sqlite3_column_int64(stmt, c);
            } else if (v.type == SQLITE_FLOAT) {
                v.real = sqlite3_column_double(stmt, c);
            } else if (v.type != SQLITE_NULL) {
                // The pointer is fetched before the length, the order SQLite advises. Taking the
                // length keeps NUL bytes inside a text, and a zero-length value may come as a null
                // pointer.
                const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, c));
                v.text.assign(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
            }
            row.push_back(std::move(v));
        }
        rows.push_back(std::move(row));
    }
    // An unfinalized statement would keep sqlite3_close from closing the database.
    sqlite3_finalize(stmt);
    return rows;
}

std::vector<std::string> Database::Tables() {
    std::vector<std::string> names;
    for (const auto& row :
         Query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        names.push_back(row[0].text);
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> Database::Columns(const std::string& table) {
    std::vector<std::pair<std::string, std::string>> columns;
    for (const auto& row : Query("SELECT name, type FROM pragma_table_info(" + [&] {
             std::string literal = "'";
             for (const char c : table) {
                 literal += c == '\'' ? std::string("''") : std::string(1, c);
             }
             return literal + "'";
         }() + ")")) {
        columns.emplace_back(row[0].text, row[1].text);
    }
    return columns;
}

// The tags keep equal-looking values of different types apart: 1 comes out as i:1, r:1 or t:1.
std::string Database::Dump(const std::string& table) {
    std::string dump;
    for (const auto& row : Query("SELECT * FROM " + QuoteName(table) + " ORDER BY rowid")) {
        for (const DbValue& v : row) {
            switch (v.type) {
                case SQLITE_NULL: dump += "null"; break;
                case SQLITE_INTEGER: dump += "i:" + std::to_string(v.integer); break;
                case SQLITE_FLOAT: {
                    char buf[40];
                    // Seventeen digits tell any two different finite doubles apart: 0.1 prints as
                    // r:0.10000000000000001.
                    std::snprintf(buf, sizeof buf, "r:%.17g", v.real);
                    dump += buf;
                    break;
                }
                default: dump += "t:" + v.text; break;
            }
            dump += '|';
        }
        dump += '\n';
    }
    return dump;
}

// Quotes an identifier, doubling the double quotes inside: a"b becomes "a""b".
std::string QuoteName(const std::string& name) {
    std::string q = "\"";
    for (const char c : name) {
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return q + "\"";
}

// `field` collects quoted and bare characters alike until a comma or CRLF ends it: "a""b",c and
// CRLF give a"b and c. A row is added only at its CRLF, so the text has to end with one.
std::vector<std::vector<std::string>> ParseCsv(const std::string& csv) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    size_t i = 0;
    while (i < csv.size()) {
        if (csv[i] == '"') {
            // Commas and line ends met in this loop are data; only a quote that is not doubled
            // leaves it.
            for (++i; i < csv.size(); ++i) {
                if (csv[i] == '"') {
                    if (i + 1 < csv.size() && csv[i + 1] == '"') {
                        field += '"';
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    field += csv[i];
                }
            }
            continue;
        }
        if (csv[i] == ',') {
            row.push_back(std::move(field));
            // A moved-from string has no specified content, so it is emptied before the next
            // field.
            field.clear();
            ++i;
        } else if (csv.compare(i, 2, "\r\n") == 0) {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            i += 2;
        } else {
            field += csv[i++];
        }
    }
    return rows;
}

// The ASSERT checks guard the indexing further down, but a failing one returns from this function
// only; the calling test goes on.
void ExpectTableMatchesCsv(Database& db, const std::string& table, const std::string& csv) {
    const auto rows = ParseCsv(csv);
    ASSERT_FALSE(rows.empty()) << "no header row";
    const auto columns = db.Columns(table);
    std::vector<std::string> names;
    for (const auto& [name, type] : columns) {
        names.push_back(name);
    }
    ASSERT_EQ(names, rows[0]) << "columns of " << table;
    const auto values = db.Query("SELECT * FROM " + QuoteName(table) + " ORDER BY rowid");
    // The CSV has one row more, its header.
    ASSERT_EQ(values.size() + 1, rows.size()) << "records of " << table;
    for (size_t r = 0; r < values.size(); ++r) {
        ASSERT_EQ(values[r].size(), rows[r + 1].size()) << "record " << r;
        for (size_t c = 0; c < columns.size(); ++c) {
            const std::string& want = rows[r + 1][c];
            const DbValue& got = values[r][c];
            const std::string& type = columns[c].second;
            const std::string where = table + " record " + std::to_string(r) + " column " +
                                      columns[c].first + " (" + type + "), csv \"" + want + "\"";
            // Tested before the column's type, since a null can stand in a column of any type.
            if (want == kNullMark) {
                EXPECT_EQ(got.type, SQLITE_NULL) << where;
            } else if (type == "INTEGER") {
                EXPECT_EQ(got.type, SQLITE_INTEGER) << where;
                // Compared as text, so integers beyond 2^53 are not rounded through a double.
                EXPECT_EQ(std::to_string(got.integer), want) << where;
            } else if (type == "REAL") {
                EXPECT_EQ(got.type, SQLITE_FLOAT) << where;
                // Exact on purpose: for a CSV text of 0.10, a binary32 widened to
                // 0.10000000149011612 fails.
                EXPECT_EQ(got.real, std::strtod(want.c_str(), nullptr)) << where;
            } else {
                // A declared type other than the three known ones fails here.
                EXPECT_EQ(type, "TEXT") << where;
                EXPECT_EQ(got.type, SQLITE_TEXT) << where;
                EXPECT_EQ(got.text, want) << where;
            }
        }
    }
}

}  // namespace de4sqltest
