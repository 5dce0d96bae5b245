// The SQL text forms: identifiers, text literals of both dialects, the
// values that are no plain number, and the column types.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "writers/sql_text.h"
#include "sql_support.h"

namespace de4sqltest {
namespace {

using libde4::SqlDialect;

// A text and the literal expected for it in each dialect.
struct TextCase {
    std::string text;
    const char* sqlite;
    const char* postgres;
};

TEST(SqlText, LiteralsOfBothDialects) {
    // For SQLite a run of control characters leaves the quotes and becomes one char() call, joined
    // by ||: CR LF between a and b gives char(13, 10). PostgreSQL gets an E'' literal as soon as a
    // backslash or control character occurs, with \r, \n and \t by name and others as two hex
    // digits. Two are needed: byte 1 before F is \x01F, while \x1F would be read as the single
    // byte 0x1f. C++ has the same trap with more digits, hence the joined string in that case.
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
        libde4::AppendSqlText(sqlite, c.text, SqlDialect::kSqlite);
        EXPECT_EQ(sqlite, c.sqlite) << c.text;
        std::string postgres;
        libde4::AppendSqlText(postgres, c.text, SqlDialect::kPostgres);
        EXPECT_EQ(postgres, c.postgres) << c.text;

        // What SQLite makes of its form is the text again.
        Database db(":memory:");
        const auto rows = db.Query("SELECT " + sqlite);
        ASSERT_EQ(rows.size(), 1u);
        // The type is checked too, so a form that SQLite evaluates to a number or NULL fails.
        EXPECT_EQ(rows[0][0].type, SQLITE_TEXT) << c.text;
        EXPECT_EQ(rows[0][0].text, c.text);
    }
}

// Only the double quotes change; a semicolon or dashes inside a quoted identifier have no meaning
// of their own.
TEST(SqlText, Identifiers) {
    std::string out;
    libde4::AppendSqlIdentifier(out, "say \"hi\"; --");
    EXPECT_EQ(out, "\"say \"\"hi\"\"; --\"");
}

TEST(SqlText, ValuesThatAreNoPlainNumber) {
    const double inf = std::numeric_limits<double>::infinity();
    // A finite real is written as its text, 2.50 and not 2.5. SQLite has no literal for the
    // others: it stores NaN as NULL, and 9e999 is too large for a double and so reads as infinity.
    // PostgreSQL takes all three as quoted words.
    const struct {
        libde4::SqlValue value;
        const char* sqlite;
        const char* postgres;
    } cases[] = {
        {{libde4::CellType::kNull, 0, 0, {}}, "NULL", "NULL"},
        {{libde4::CellType::kInteger, -2147483648LL, 0, {}}, "-2147483648", "-2147483648"},
        {{libde4::CellType::kReal, 0, 2.5, "2.50"}, "2.50", "2.50"},
        {{libde4::CellType::kReal, 0, std::nan(""), "nan"}, "NULL", "'NaN'"},
        {{libde4::CellType::kReal, 0, inf, "inf"}, "9e999", "'Infinity'"},
        {{libde4::CellType::kReal, 0, -inf, "-inf"}, "-9e999", "'-Infinity'"},
    };
    for (const auto& c : cases) {
        std::string sqlite;
        libde4::AppendSqlValue(sqlite, c.value, SqlDialect::kSqlite);
        EXPECT_EQ(sqlite, c.sqlite);
        std::string postgres;
        libde4::AppendSqlValue(postgres, c.value, SqlDialect::kPostgres);
        EXPECT_EQ(postgres, c.postgres);
    }
    Database db(":memory:");
    // Confirms with SQLite itself that the overflowing literals expected above give the
    // infinities.
    const auto rows = db.Query("SELECT 9e999, -9e999");
    EXPECT_EQ(rows.at(0).at(0).real, inf);
    EXPECT_EQ(rows.at(0).at(1).real, -inf);
}

// A real is the number its text (with the field's places) says, not the
// binary32 it came from: what the CSV shows is what the database holds.
TEST(SqlText, ARealIsTheNumberOfItsText) {
    const std::string arena = "0.10";
    std::vector<libde4::Cell> cells(1);
    cells[0].type = libde4::CellType::kReal;
    // Widened to double this is 0.10000000149011612, which differs from 0.1.
    cells[0].real = static_cast<double>(0.1f);
    // Offset and length select the whole of "0.10" in the arena.
    cells[0].offset = 0;
    cells[0].length = 4;
    const libde4::RecordView record(arena, cells, 0);
    const libde4::SqlValue v = libde4::SqlValueOf(record, cells[0]);
    EXPECT_EQ(v.type, libde4::CellType::kReal);
    // Holds only if the value was parsed from the text; the cell's own `real` would give the other
    // double.
    EXPECT_EQ(v.real, 0.1);
    EXPECT_NE(v.real, static_cast<double>(0.1f));
}

TEST(SqlText, ColumnTypesFollowTheValueConversion) {
    using libde4::FieldInfo;
    using libde4::SqlType;
    // Form and style are what vary; the remaining members are fixed or zero, so a difference
    // between two rows of the table comes from these two.
    auto field = [](uint32_t form, uint32_t style) {
        FieldDefRecord def{};
        def.valueForm = form;
        def.numberStyle = style;
        def.displayWidth = 8;
        def.valueLength = 5;
        return FieldInfo::FromRecord(def, 0);
    };
    // With style 0 a RAW4 field is an INTEGER and a RAW8 field a big integer; style 4 makes both
    // REAL. Raw output turns these four into TEXT but leaves INT32 alone. The bare form 77 comes
    // out as TEXT both ways.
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
        const libde4::Column column{0, "X", &c.field};
        EXPECT_EQ(libde4::SqlTypeOf(column, false), c.plain) << c.field.valueForm;
        EXPECT_EQ(libde4::SqlTypeOf(column, true), c.raw) << c.field.valueForm;
    }
    // A column without a field behind it, such as the position, stays INTEGER under raw numbers
    // too.
    EXPECT_EQ(libde4::SqlTypeOf(libde4::Column{0, "_position", nullptr}, true),
              SqlType::kInteger);
    // The dialects part here: PostgreSQL's INTEGER has 32 bits, while SQLite's holds 64.
    EXPECT_STREQ(libde4::SqlTypeName(SqlType::kBigInteger, SqlDialect::kPostgres), "BIGINT");
    EXPECT_STREQ(libde4::SqlTypeName(SqlType::kBigInteger, SqlDialect::kSqlite), "INTEGER");
}

TEST(SqlText, ColumnNamesDifferingInCaseAreMadeUnique) {
    libde4::TableHeader table;
    table.tableName = "T";
    for (const char* name : {"Name", "NAME", "name", "NAME_2"}) {
        table.columns.push_back({0, name, nullptr});
    }
    const libde4::SqlTableSpec sqlTable = libde4::SqlTableSpecOf(table, false);
    // Names are taken in order, ignoring case. NAME collides with Name and becomes NAME_2; name
    // finds both itself and name_2 taken and becomes name_3; the real NAME_2 then meets the
    // generated one and becomes NAME_2_2.
    EXPECT_EQ(sqlTable.columns, (std::vector<std::string>{"Name", "NAME_2", "name_3", "NAME_2_2"}));
    Database db(":memory:");
    // SQLite refuses a table with two column names that differ only in case, so it confirms the
    // result.
    EXPECT_EQ(db.Exec(libde4::SqlCreateTable(sqlTable, SqlDialect::kSqlite)), "");
}

}  // namespace
}  // namespace de4sqltest

namespace de4sqltest {
namespace {

using libde4::Cell;
using libde4::CellType;
using libde4::TextShape;

// A date-shaped column becomes DATE or TIME only when every value it held
// was one (blanks allowed, nulls passed over); anything else keeps TEXT.
TEST(SqlText, DateAndTimeColumnsByEveryValue) {
    libde4::FieldInfo dateShaped;
    dateShaped.name = "WHEN";
    dateShaped.displayWidth = 8;
    dateShaped.valueLength = 8;
    // Differs from the first field in display width alone, which is enough to rule it out.
    libde4::FieldInfo wide = dateShaped;
    wide.displayWidth = 10;
    const std::vector<libde4::Column> columns = {{0, "WHEN", &dateShaped}, {1, "WIDE", &wide}};
    libde4::SqlTableSpec table{"T", {"WHEN", "WIDE"}, {}};
    // A default cell stands for null.
    const Cell kNull{};
    const auto text = [](TextShape shape) {
        Cell c;
        c.type = CellType::kText;
        c.shape = shape;
        return c;
    };
    const Cell date = text(TextShape::kDate), time = text(TextShape::kTime),
               blank = text(TextShape::kBlank), plain = text(TextShape::kPlain);
    // The USING clause turns the blank date, its slashes without digits, into NULL first, because
    // PostgreSQL cannot cast it to DATE.
    const std::string alterDate =
        "ALTER TABLE \"T\"\n  ALTER COLUMN \"WHEN\" TYPE DATE USING NULLIF(\"WHEN\", '  /  /  ')::DATE;\n";
    const std::string alterTime =
        "ALTER TABLE \"T\"\n  ALTER COLUMN \"WHEN\" TYPE TIME USING NULLIF(\"WHEN\", '  :  :  ')::TIME;\n";
    // One kind of value has to be seen, and no other: date with time or with plain text changes
    // nothing, and neither do blanks and nulls alone or a table without records.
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
    // Empty, so the outcome rests on the cells' types and shapes and not on characters.
    const std::string arena;
    for (const auto& c : cases) {
        // Made anew for each case, since what Note has seen accumulates and decides the later
        // AlterTable.
        libde4::TemporalColumns temporal(columns);
        for (const Cell& v : c.values) {
            // The wide field holds dates too: it is no candidate.
            const std::vector<Cell> cells = {v, date, Cell{}};
            temporal.Note(libde4::RecordView(arena, cells, 0));
        }
        EXPECT_EQ(temporal.AlterTable(table), c.alter) << c.values.size();
    }
}

}  // namespace
}  // namespace de4sqltest
