// The sample database into SQLite, by both roads: the sqlite format, and
// the SQL text run by SQLite itself. Every value must be the one the CSV
// export of the same options shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sql_support.h"

namespace de4sqltest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One run of both tests: `options` goes unchanged to the export under test and to the CSV export
// it is compared with, so the two stay comparable. `name` becomes the test's suffix and has to be
// unique among the cases.
struct SampleCase {
    const char* name;
    std::vector<std::string> options;
    // Declared types of the table's columns, in order.
    std::vector<std::string> types;
};

// Types of the fourteen columns when no option changes them. The raw_numbers case relies on the
// two REAL entries being at indexes 11 and 12.
const std::vector<std::string> kSampleTypes = {
    "INTEGER", "TEXT", "TEXT", "TEXT", "TEXT",    "TEXT", "TEXT",
    "TEXT",    "TEXT", "INTEGER", "INTEGER", "REAL", "REAL", "TEXT"};

class Sample : public ::testing::TestWithParam<SampleCase> {
protected:
    // Without -f the export comes out as CSV on standard output, with nulls as kNullMark so that
    // they differ from empty texts. The exit check is an EXPECT because gtest's ASSERT macros
    // cannot stand in a function that returns a value.
    std::string Csv() const {
        std::vector<std::string> args = {"export", "-q", "--null", kNullMark};
        args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
        args.push_back(DE4_SAMPLE);
        const RunResult r = De4(args);
        EXPECT_EQ(r.exit, 0) << r.err;
        return r.out;
    }

    // Compares whole lists, so a missing or extra column fails here as well as a wrong type.
    void ExpectTypes(Database& db) const {
        std::vector<std::string> types;
        for (const auto& [name, type] : db.Columns("CUSTOMER")) {
            types.push_back(type);
        }
        EXPECT_EQ(types, GetParam().types);
    }
};

TEST_P(Sample, ThroughTheSqliteFormat) {
    TempDir dir;
    std::vector<std::string> args = {"export", "-q", "-f", "sqlite", "-o", dir / "out.db"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back(DE4_SAMPLE);
    const RunResult r = De4(args);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    Database db(dir / "out.db");
    EXPECT_EQ(db.Tables(), std::vector<std::string>{"CUSTOMER"});
    ExpectTypes(db);
    ExpectTableMatchesCsv(db, "CUSTOMER", Csv());
}

TEST_P(Sample, ThroughSqlTextRunBySqlite) {
    std::vector<std::string> args = {"export", "-q", "-f", "sql"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back(DE4_SAMPLE);
    const RunResult r = De4(args);
    ASSERT_EQ(r.exit, 0) << r.err;
    // The script has to be one transaction with nothing before BEGIN or after COMMIT, and without
    // --replace no DROP TABLE comes first.
    EXPECT_THAT(r.out, StartsWith("BEGIN;\nCREATE TABLE \"CUSTOMER\" (\n"));
    EXPECT_THAT(r.out, ::testing::EndsWith(");\nCOMMIT;\n"));
    Database db(":memory:");
    // Exec answers the error message, so an empty string means that SQLite took the whole script.
    ASSERT_EQ(db.Exec(r.out), "");
    ExpectTypes(db);
    ExpectTableMatchesCsv(db, "CUSTOMER", Csv());
}

INSTANTIATE_TEST_SUITE_P(
    Options, Sample,
    ::testing::Values(
        SampleCase{"plain", {}, kSampleTypes},
        SampleCase{"position_iso_dates",
                   {"--with-position", "--date-format", "iso"},
                   [] {
                       // --with-position puts one INTEGER column in front, so fifteen types are
                       // expected.
                       std::vector<std::string> t = {"INTEGER"};
                       t.insert(t.end(), kSampleTypes.begin(), kSampleTypes.end());
                       return t;
                   }()},
        // Stored numbers as the hex of their bytes are texts, also in a
        // database (a REAL column would read "00002040" as 2040).
        SampleCase{"raw_numbers",
                   {"--raw-numbers"},
                   [] {
                       std::vector<std::string> t = kSampleTypes;
                       // The two REAL columns turn into TEXT; the INTEGER ones at 0, 9 and 10
                       // stay.
                       t[11] = t[12] = "TEXT";
                       return t;
                   }()},
        SampleCase{"columns", {"--columns", "BALANCE,NAME,VISITS"}, {"REAL", "TEXT", "INTEGER"}}),
    [](const ::testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.name); });

TEST(Schema, SqlIsTheExportsCreateTable) {
    const RunResult schema = De4({"schema", "--sql", DE4_SAMPLE});
    ASSERT_EQ(schema.exit, 0) << schema.err;
    const RunResult sql = De4({"export", "-q", "-f", "sql", DE4_SAMPLE});
    ASSERT_EQ(sql.exit, 0) << sql.err;
    // Put between BEGIN and the first INSERT, the schema command's output has to match the export
    // byte for byte.
    EXPECT_THAT(sql.out, StartsWith("BEGIN;\n" + schema.out + "INSERT INTO "));
    Database db(":memory:");
    ASSERT_EQ(db.Exec(schema.out), "");
    EXPECT_EQ(db.Columns("CUSTOMER").size(), 14u);

    const RunResult pg = De4({"schema", "--sql", "--dialect", "postgres", DE4_SAMPLE});
    ASSERT_EQ(pg.exit, 0) << pg.err;
    EXPECT_THAT(pg.out, HasSubstr("\n  \"CUSTOMER NO\" INTEGER,\n"));
    EXPECT_THAT(pg.out, HasSubstr("\n  \"BALANCE\" DOUBLE PRECISION,\n"));
}

TEST(Postgres, SqlSetsTheEncodingAndKeepsOneTransaction) {
    const RunResult r = De4({"export", "-q", "-f", "sql", "--dialect", "postgres", "--replace",
                             DE4_SAMPLE});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The DROP comes after BEGIN, so in PostgreSQL a load that fails later rolls back to the old
    // table.
    EXPECT_THAT(r.out, StartsWith("SET client_encoding = 'UTF8';\nBEGIN;\n"
                                  "DROP TABLE IF EXISTS \"CUSTOMER\";\nCREATE TABLE \"CUSTOMER\" ("));
    EXPECT_THAT(r.out, HasSubstr("\nINSERT INTO \"CUSTOMER\" VALUES (1015, 'Greta Müller', "
                                 "'München', '06/30/89', "));
    EXPECT_THAT(r.out, ::testing::EndsWith("\nCOMMIT;\n"));
}

}  // namespace
}  // namespace de4sqltest
