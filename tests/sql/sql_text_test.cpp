// The SQL text forms: identifiers, text literals of both dialects, the
// values that are no plain number, and the column types.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "writers/sql_text.h"
#include "sql_support.h"

namespace de4sqltest {
namespace {

using de4host::SqlDialect;

struct TextCase {
    std::string text;
    const char* sqlite;
    const char* postgres;
};

TEST(SqlText, LiteralsOfBothDialects) {
    const TextCase cases[] = {
        {"", "''", "''"},
        {"plain", "'plain'", "'plain'"},
        {"it's", "'it''s'", "'it''s'"},
        {"''", "''''''", "''''''"},
        {"a;b -- \"c\"", "'a;b -- \"c\"'", "'a;b -- \"c\"'"},
        // A backslash means nothing to SQLite; PostgreSQL reads E'' the
        // same whatever standard_conforming_strings says.
        {"back\\slash", "'back\\slash'", "E'back\\\\slash'"},
        {"it's \\", "'it''s \\'", "E'it''s \\\\'"},
        {"a\r\nb", "'a' || char(13, 10) || 'b'", "E'a\\r\\nb'"},
        {"\tx\t", "char(9) || 'x' || char(9)", "E'\\tx\\t'"},
        {std::string("\x01") + "F", "char(1) || 'F'", "E'\\x01F'"},
        {"x\x7f", "'x' || char(127)", "E'x\\x7F'"},
        {"\x1b", "char(27)", "E'\\x1B'"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'", "'caf\xc3\xa9'"},
    };
    for (const TextCase& c : cases) {
        std::string sqlite;
        de4host::AppendSqlText(sqlite, c.text, SqlDialect::kSqlite);
        EXPECT_EQ(sqlite, c.sqlite) << c.text;
        std::string postgres;
        de4host::AppendSqlText(postgres, c.text, SqlDialect::kPostgres);
        EXPECT_EQ(postgres, c.postgres) << c.text;

        // What SQLite makes of its form is the text again.
        Database db(":memory:");
        const auto rows = db.Query("SELECT " + sqlite);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0].type, SQLITE_TEXT) << c.text;
        EXPECT_EQ(rows[0][0].text, c.text);
    }
}

TEST(SqlText, Identifiers) {
    std::string out;
    de4host::AppendSqlIdentifier(out, "say \"hi\"; --");
    EXPECT_EQ(out, "\"say \"\"hi\"\"; --\"");
}

TEST(SqlText, ValuesThatAreNoPlainNumber) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        de4host::SqlValue value;
        const char* sqlite;
        const char* postgres;
    } cases[] = {
        {{de4host::CellType::kNull, 0, 0, {}}, "NULL", "NULL"},
        {{de4host::CellType::kInteger, -2147483648LL, 0, {}}, "-2147483648", "-2147483648"},
        {{de4host::CellType::kReal, 0, 2.5, "2.50"}, "2.50", "2.50"},
        {{de4host::CellType::kReal, 0, std::nan(""), "nan"}, "NULL", "'NaN'"},
        {{de4host::CellType::kReal, 0, inf, "inf"}, "9e999", "'Infinity'"},
        {{de4host::CellType::kReal, 0, -inf, "-inf"}, "-9e999", "'-Infinity'"},
    };
    for (const auto& c : cases) {
        std::string sqlite;
        de4host::AppendSqlValue(sqlite, c.value, SqlDialect::kSqlite);
        EXPECT_EQ(sqlite, c.sqlite);
        std::string postgres;
        de4host::AppendSqlValue(postgres, c.value, SqlDialect::kPostgres);
        EXPECT_EQ(postgres, c.postgres);
    }
    Database db(":memory:");
    const auto rows = db.Query("SELECT 9e999, -9e999");
    EXPECT_EQ(rows.at(0).at(0).real, inf);
    EXPECT_EQ(rows.at(0).at(1).real, -inf);
}

// A real is the number its text (with the field's places) says, not the
// binary32 it came from: what the CSV shows is what the database holds.
TEST(SqlText, ARealIsTheNumberOfItsText) {
    const std::string arena = "0.10";
    std::vector<de4host::Cell> cells(1);
    cells[0].type = de4host::CellType::kReal;
    cells[0].real = static_cast<double>(0.1f);
    cells[0].offset = 0;
    cells[0].length = 4;
    const de4host::RecordView record(arena, cells, 0);
    const de4host::SqlValue v = de4host::SqlValueOf(record, cells[0]);
    EXPECT_EQ(v.type, de4host::CellType::kReal);
    EXPECT_EQ(v.real, 0.1);
    EXPECT_NE(v.real, static_cast<double>(0.1f));
}

TEST(SqlText, ColumnTypesFollowTheValueConversion) {
    using de4host::FieldInfo;
    using de4host::SqlType;
    auto field = [](uint32_t form, uint32_t style) {
        FieldDefRecord def{};
        def.valueForm = form;
        def.numberStyle = style;
        def.displayWidth = 8;
        def.valueLength = 5;
        return FieldInfo::FromRecord(def, 0);
    };
    const struct {
        FieldInfo field;
        SqlType plain;
        SqlType raw;  // with --raw-numbers
    } cases[] = {
        {field(DE4_VALUE_INT32, 0), SqlType::kInteger, SqlType::kInteger},
        {field(DE4_VALUE_RAW4, 0), SqlType::kInteger, SqlType::kText},
        {field(DE4_VALUE_RAW8, 0), SqlType::kBigInteger, SqlType::kText},
        {field(DE4_VALUE_RAW4, 4), SqlType::kReal, SqlType::kText},
        {field(DE4_VALUE_RAW8, 4), SqlType::kReal, SqlType::kText},
        {field(DE4_VALUE_TEXT, 0), SqlType::kText, SqlType::kText},
        {field(77, 0), SqlType::kText, SqlType::kText},
    };
    for (const auto& c : cases) {
        const de4host::Column column{0, "X", &c.field};
        EXPECT_EQ(de4host::SqlTypeOf(column, false), c.plain) << c.field.valueForm;
        EXPECT_EQ(de4host::SqlTypeOf(column, true), c.raw) << c.field.valueForm;
    }
    EXPECT_EQ(de4host::SqlTypeOf(de4host::Column{0, "_position", nullptr}, true),
              SqlType::kInteger);
    EXPECT_STREQ(de4host::SqlTypeName(SqlType::kBigInteger, SqlDialect::kPostgres), "BIGINT");
    EXPECT_STREQ(de4host::SqlTypeName(SqlType::kBigInteger, SqlDialect::kSqlite), "INTEGER");
}

TEST(SqlText, ColumnNamesDifferingInCaseAreMadeUnique) {
    de4host::TableHeader table;
    table.tableName = "T";
    for (const char* name : {"Name", "NAME", "name", "NAME_2"}) {
        table.columns.push_back({0, name, nullptr});
    }
    const de4host::SqlTableSpec sqlTable = de4host::SqlTableSpecOf(table, false);
    EXPECT_EQ(sqlTable.columns, (std::vector<std::string>{"Name", "NAME_2", "name_3", "NAME_2_2"}));
    Database db(":memory:");
    EXPECT_EQ(db.Exec(de4host::SqlCreateTable(sqlTable, SqlDialect::kSqlite)), "");
}

}  // namespace
}  // namespace de4sqltest

namespace de4sqltest {
namespace {

using de4host::Cell;
using de4host::CellType;
using de4host::TextShape;

// A date-shaped column becomes DATE or TIME only when every value it held
// was one (blanks allowed, nulls passed over); anything else keeps TEXT.
TEST(SqlText, DateAndTimeColumnsByEveryValue) {
    de4host::FieldInfo dateShaped;
    dateShaped.name = "WHEN";
    dateShaped.displayWidth = 8;
    dateShaped.valueLength = 8;
    de4host::FieldInfo wide = dateShaped;
    wide.displayWidth = 10;
    const std::vector<de4host::Column> columns = {{0, "WHEN", &dateShaped}, {1, "WIDE", &wide}};
    de4host::SqlTableSpec table{"T", {"WHEN", "WIDE"}, {}};
    const Cell kNull{};
    const auto text = [](TextShape shape) {
        Cell c;
        c.type = CellType::kText;
        c.shape = shape;
        return c;
    };
    const Cell date = text(TextShape::kDate), time = text(TextShape::kTime),
               blank = text(TextShape::kBlank), plain = text(TextShape::kPlain);
    const std::string alterDate =
        "ALTER TABLE \"T\"\n  ALTER COLUMN \"WHEN\" TYPE DATE USING NULLIF(\"WHEN\", '  /  /  ')::DATE;\n";
    const std::string alterTime =
        "ALTER TABLE \"T\"\n  ALTER COLUMN \"WHEN\" TYPE TIME USING NULLIF(\"WHEN\", '  :  :  ')::TIME;\n";
    const struct {
        std::vector<Cell> values;
        std::string alter;
    } cases[] = {
        {{date, date}, alterDate},
        {{kNull, date, blank}, alterDate},
        {{time, blank}, alterTime},
        {{date, time}, ""},
        {{date, plain}, ""},
        {{kNull, blank}, ""},
        {{}, ""},
    };
    const std::string arena;
    for (const auto& c : cases) {
        de4host::TemporalColumns temporal(columns);
        for (const Cell& v : c.values) {
            // The wide field holds dates too: it is no candidate.
            const std::vector<Cell> cells = {v, date, Cell{}};
            temporal.Note(de4host::RecordView(arena, cells, 0));
        }
        EXPECT_EQ(temporal.AlterTable(table), c.alter) << c.values.size();
    }
}

}  // namespace
}  // namespace de4sqltest
