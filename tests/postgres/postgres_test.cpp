// The PostgreSQL output loaded into a real server through psql -v
// ON_ERROR_STOP=1: the sample, every kind of value and hostile names and
// texts, with INSERTs and with COPY, under standard_conforming_strings on
// and off; every value read back equal to the CSV export, COPY and INSERT
// giving the same tables, and a load that fails or is cut short leaving no
// table. The server is the fixture's (pg_server.sh); each test works in a
// schema of its own, so that the tests can run at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "bench_db.h"
#include "sql_support.h"

namespace de4sqltest {
namespace {

using namespace de4test;
using libde4test::RunProgram;
using libde4test::RunSpec;
using ::testing::HasSubstr;

const char kPsql[] = "/usr/bin/psql";

std::string ServerDir() {
    std::string dir = Exists(DE4_PG_STATE) ? ReadFile(DE4_PG_STATE) : "";
    while (!dir.empty() && dir.back() == '\n') {
        dir.pop_back();
    }
    return dir;
}

std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(text.substr(at, nl - at));
    }
    return lines;
}

// A session's settings: the test's schema, ISO dates, and
// standard_conforming_strings as the case wants.
class Server {
public:
    Server(std::string schema, bool conformingStrings)
        : dir_(ServerDir()), schema_(std::move(schema)), conforming_(conformingStrings) {
        if (dir_.empty()) {
            ADD_FAILURE() << "no PostgreSQL server: these tests run through ctest, whose "
                             "fixture pg_server_start starts one (" DE4_PG_STATE ")";
        }
        const RunResult r = Run({"-c", "DROP SCHEMA IF EXISTS " + schema_ +
                                           " CASCADE; CREATE SCHEMA " + schema_ + ";"});
        EXPECT_EQ(r.exit, 0) << r.err;
    }

    // psql with the arguments, stopping at the first error.
    RunResult Run(std::vector<std::string> args) const {
        std::vector<std::string> all = {"-X", "-q", "-h", dir_, "-U", "postgres", "-d",
                                        "postgres", "-v", "ON_ERROR_STOP=1"};
        all.insert(all.end(), args.begin(), args.end());
        RunSpec how;
        how.env.push_back("PGOPTIONS=-c search_path=" + schema_ +
                          " -c DateStyle=ISO -c standard_conforming_strings=" +
                          (conforming_ ? "on" : "off"));
        return RunProgram(kPsql, all, how);
    }
    RunResult Load(const std::string& sqlFile) const { return Run({"-f", sqlFile}); }
    // Rows of a query, columns apart by '|', NULL as kNullMark.
    std::vector<std::string> Query(const std::string& sql) const {
        const RunResult r = Run({"-At", "-P", std::string("null=") + kNullMark, "-c", sql});
        EXPECT_EQ(r.exit, 0) << r.err;
        return Lines(r.out);
    }

    // The tables of the schema.
    std::vector<std::string> Tables() const {
        std::vector<std::string> names;
        for (const std::string& hex :
             Query("SELECT encode(convert_to(table_name, 'UTF8'), 'hex') FROM "
                   "information_schema.tables WHERE table_schema = current_schema() "
                   "ORDER BY table_name")) {
            names.push_back(Unhex(hex));
        }
        return names;
    }

    // Column names and types, in order.
    std::vector<std::pair<std::string, std::string>> Columns(const std::string& table) const {
        std::vector<std::pair<std::string, std::string>> columns;
        for (const std::string& line :
             Query("SELECT encode(convert_to(column_name, 'UTF8'), 'hex'), data_type FROM "
                   "information_schema.columns WHERE table_schema = current_schema() AND "
                   "table_name = convert_from(decode('" + Hex(table) +
                   "', 'hex'), 'UTF8') ORDER BY ordinal_position")) {
            const size_t bar = line.find('|');
            columns.emplace_back(Unhex(line.substr(0, bar)), line.substr(bar + 1));
        }
        return columns;
    }

    // Every value as its text (hex-encoded on the way, so that no byte of
    // a text can pass for a separator), NULL as kNullMark, rows in the
    // order of the first column.
    std::vector<std::vector<std::string>> Rows(const std::string& table) const {
        const auto columns = Columns(table);
        std::string select;
        for (const auto& [name, type] : columns) {
            select += (select.empty() ? "" : ", ") + std::string("encode(convert_to(") +
                      QuoteName(name) + "::text, 'UTF8'), 'hex')";
        }
        std::vector<std::vector<std::string>> rows;
        for (const std::string& line :
             Query("SELECT " + select + " FROM " + QuoteName(table) + " ORDER BY " +
                   QuoteName(columns.front().first))) {
            std::vector<std::string> row;
            size_t at = 0;
            for (size_t c = 0; c < columns.size(); ++c) {
                const size_t bar = std::min(line.find('|', at), line.size());
                const std::string hex = line.substr(at, bar - at);
                row.push_back(hex == kNullMark ? hex : Unhex(hex));
                at = bar + 1;
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    static std::string Hex(const std::string& bytes) {
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (const char c : bytes) {
            hex += kHex[static_cast<unsigned char>(c) >> 4];
            hex += kHex[static_cast<unsigned char>(c) & 15];
        }
        return hex;
    }

private:
    std::string dir_;
    std::string schema_;
    bool conforming_;
};

// The table holds what the CSV export (made with --null kNullMark, rows in
// the order of its first column) shows: integers and texts as their text,
// reals as the number the text says, dates and times as their ISO text; a
// date or time left blank is NULL in a DATE or TIME column.
void ExpectTableMatchesCsv(const Server& pg, const std::string& table, const std::string& csv) {
    const auto records = ParseCsv(csv);
    ASSERT_FALSE(records.empty());
    const auto columns = pg.Columns(table);
    std::vector<std::string> names;
    for (const auto& [name, type] : columns) {
        names.push_back(name);
    }
    ASSERT_EQ(names, records[0]);
    const auto rows = pg.Rows(table);
    ASSERT_EQ(rows.size() + 1, records.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < columns.size(); ++c) {
            const std::string& want = records[r + 1][c];
            const std::string& got = rows[r][c];
            const std::string& type = columns[c].second;
            const std::string where = table + " record " + std::to_string(r) + " column " +
                                      names[c] + " (" + type + "): \"" + got + "\", csv \"" +
                                      want + "\"";
            if (type == "double precision" && want != kNullMark) {
                const double a = std::strtod(want.c_str(), nullptr);
                const double b = std::strtod(got.c_str(), nullptr);
                EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << where;
            } else if ((type == "date" || type.rfind("time", 0) == 0) &&
                       (want == "  /  /  " || want == "  :  :  ")) {
                EXPECT_EQ(got, kNullMark) << where;
            } else {
                EXPECT_EQ(got, want) << where;
            }
        }
    }
}

struct LoadCase {
    const char* name;
    bool copy;
    bool conformingStrings;
};

class Postgres : public ::testing::Test {
protected:
    std::string Schema() const {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string schema = "t_";
        for (const char c : name) {
            schema += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
        }
        return schema;
    }

    // The document as SQL for PostgreSQL, with the case's INSERTs or COPY.
    std::string Sql(const std::string& doc, const std::vector<std::string>& options,
                    bool copy) const {
        std::vector<std::string> args = {"export", "-q", "-f", "sql", "--dialect", "postgres"};
        if (copy) {
            args.push_back("--copy");
        }
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(doc);
        const RunResult r = De4(args);
        EXPECT_EQ(r.exit, 0) << r.err;
        return dir_.Write("load-" + std::to_string(++files_) + ".sql", r.out);
    }

    std::string Csv(const std::string& doc, const std::vector<std::string>& options) const {
        std::vector<std::string> args = {"export", "-q", "--null", kNullMark};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(doc);
        const RunResult r = De4(args);
        EXPECT_EQ(r.exit, 0) << r.err;
        return r.out;
    }

    TempDir dir_;
    mutable int files_ = 0;
};

class PostgresLoad : public Postgres, public ::testing::WithParamInterface<LoadCase> {
protected:
    // Loads the document (with _position first, for the order) and
    // compares the table with the CSV export; answers its column types.
    std::vector<std::string> LoadAndCompare(const Server& pg, const std::string& doc,
                                            const std::string& table,
                                            std::vector<std::string> options) const {
        options.insert(options.begin(), "--with-position");
        const RunResult r = pg.Load(Sql(doc, options, GetParam().copy));
        EXPECT_EQ(r.exit, 0) << r.err;
        // No warning either (a backslash in a plain literal would give one
        // under standard_conforming_strings off).
        EXPECT_EQ(r.err, "");
        ExpectTableMatchesCsv(pg, table, Csv(doc, options));
        std::vector<std::string> types;
        for (const auto& [name, type] : pg.Columns(table)) {
            types.push_back(type);
        }
        return types;
    }
};

TEST_P(PostgresLoad, TheSample) {
    const Server pg(Schema(), GetParam().conformingStrings);
    const std::vector<std::string> raw = {
        "integer", "integer", "text",    "text",    "text",             "text",
        "text",    "text",    "text",    "text",    "integer",          "integer",
        "double precision",   "double precision",   "text"};
    EXPECT_EQ(LoadAndCompare(pg, DE4_SAMPLE, "CUSTOMER", {}), raw);
    ASSERT_EQ(pg.Run({"-c", "DROP TABLE \"CUSTOMER\""}).exit, 0);
    // Under iso dates, the date and time columns are typed; ACCOUNT, eight
    // characters too, stays text.
    std::vector<std::string> iso = raw;
    iso[4] = "date";
    iso[5] = "time without time zone";
    EXPECT_EQ(LoadAndCompare(pg, DE4_SAMPLE, "CUSTOMER", {"--date-format", "iso"}), iso);
}

TEST_P(PostgresLoad, EveryKindOfValue) {
    const Server pg(Schema(), GetParam().conformingStrings);
    const std::string doc = Install(dir_.path(), EveryKind(), "KINDS");
    LoadAndCompare(pg, doc, "KINDS", {});
    ASSERT_EQ(pg.Run({"-c", "DROP TABLE \"KINDS\""}).exit, 0);
    const auto types = LoadAndCompare(pg, doc, "KINDS", {"--date-format", "iso"});
    ASSERT_EQ(types.size(), 13u);
    EXPECT_EQ(types[2], "date");  // with a blank date, which becomes NULL
    EXPECT_EQ(types[3], "time without time zone");
    EXPECT_EQ(types[4], "text");  // CODE: some values are dates, some are not
    EXPECT_EQ(types[10], "bigint");
}

TEST_P(PostgresLoad, HostileNamesAndTexts) {
    const Server pg(Schema(), GetParam().conformingStrings);
    const std::string doc = Install(dir_.path(), Hostile(), kHostileTable);
    const RunResult r = pg.Load(Sql(doc, {"--with-position"}, GetParam().copy));
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(pg.Tables(), std::vector<std::string>{kHostileTable});
    // PostgreSQL tells Count from COUNT; the column names are SQLite's,
    // which do not.
    std::string csv = Csv(doc, {"--with-position"});
    csv.replace(csv.find(",COUNT\r\n"), 8, ",COUNT_2\r\n");
    ExpectTableMatchesCsv(pg, kHostileTable, csv);
}

INSTANTIATE_TEST_SUITE_P(Roads, PostgresLoad,
                         ::testing::Values(LoadCase{"insert", false, true},
                                           LoadCase{"insert_nonstandard_strings", false, false},
                                           LoadCase{"copy", true, true},
                                           LoadCase{"copy_nonstandard_strings", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// COPY and INSERT give the same table, value for value and type for type.
TEST_F(Postgres, CopyAndInsertGiveIdenticalTables) {
    for (const auto& [name, builder] : std::vector<std::pair<std::string, DatabaseBuilder>>{
             {"KINDS", EveryKind()}, {kHostileTable, Hostile()}}) {
        const std::string doc = Install(dir_.path(), builder, name);
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"--with-position"},
              {"--with-position", "--date-format", "iso"}}) {
            const Server a(Schema() + "_insert", true);
            const Server b(Schema() + "_copy", true);
            ASSERT_EQ(a.Load(Sql(doc, options, false)).exit, 0);
            ASSERT_EQ(b.Load(Sql(doc, options, true)).exit, 0);
            EXPECT_EQ(a.Columns(name), b.Columns(name));
            EXPECT_EQ(a.Rows(name), b.Rows(name));
            EXPECT_EQ(a.Rows(name).size(), name == "KINDS" ? 10u : 4u);
        }
    }
}

// One transaction per table: a load that stops (a table of the name
// exists, the text is cut short) leaves no table, or the old one as it was.
TEST_F(Postgres, AFailedOrCutLoadLeavesNoHalfFilledTable) {
    const Server pg(Schema(), true);
    const std::string doc = Install(dir_.path(), Numbered(2000), "SALES");
    for (const bool copy : {false, true}) {
        const std::string sql = ReadFile(Sql(doc, {}, copy));
        for (const double part : {0.3, 0.7, 0.99}) {
            const std::string cut = dir_.Write(
                "cut.sql", sql.substr(0, static_cast<size_t>(static_cast<double>(sql.size()) * part)));
            pg.Load(cut);
            EXPECT_EQ(pg.Tables(), std::vector<std::string>{}) << part << (copy ? " copy" : "");
        }
        const RunResult whole = pg.Load(Sql(doc, {}, copy));
        ASSERT_EQ(whole.exit, 0) << whole.err;
        // Loaded again, the CREATE TABLE fails and nothing of it is kept.
        const RunResult again = pg.Load(Sql(doc, {}, copy));
        EXPECT_EQ(again.exit, 3);
        EXPECT_THAT(again.err, HasSubstr("already exists"));
        EXPECT_EQ(pg.Query("SELECT count(*) FROM \"SALES\""), std::vector<std::string>{"2000"});
        ASSERT_EQ(pg.Run({"-c", "DROP TABLE \"SALES\""}).exit, 0);
    }
}

// A table large enough to be read in ranges loads as when it is read
// whole: the DATE column is chosen from every record, with or without
// COPY, whatever the jobs. One date that is no date far into the table
// keeps it TEXT (typed from the first records alone, the load would fail
// on it and leave no table); the first dates blank do not.
TEST_F(Postgres, ATableReadInRangesLoadsAsOneReadWhole) {
    struct Case {
        const char* name;
        std::function<bool(uint64_t)> invalid;
        std::function<bool(uint64_t)> blank;
        const char* since;  // SINCE's type once loaded
    };
    const Case cases[] = {
        {"ONEBAD", [](uint64_t i) { return i == 30000; }, [](uint64_t) { return false; }, "text"},
        {"BLANKFIRST", [](uint64_t) { return false; }, [](uint64_t i) { return i < 2000; },
         "date"},
    };
    for (const Case& c : cases) {
        DatabaseBuilder db = de4bench::BenchFields();
        de4bench::Mix mix;
        uint64_t live = 0;
        for (uint64_t i = 0; i < 40000; ++i) {
            std::vector<Bytes> values = de4bench::BenchValues(i, mix);
            if (c.invalid(i)) {
                values[3] = EncodeDate(13, 31, 99);
            } else if (c.blank(i)) {
                values[3] = EncodeBytes("      ");
            }
            if (de4bench::BenchDeleted(i)) {
                db.AddDeleted(std::move(values));
            } else {
                db.AddRecord(std::move(values));
                ++live;
            }
        }
        const std::string doc = Install(dir_.path(), db, c.name);
        for (const bool copy : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (copy ? ", COPY" : ", INSERT"));
            std::vector<std::string> texts;
            for (const char* jobs : {"1", "3", "8", ""}) {
                std::vector<std::string> options = {"--date-format", "iso"};
                if (*jobs != 0) {
                    options.insert(options.end(), {"-j", jobs});
                }
                texts.push_back(ReadFile(Sql(doc, options, copy)));
            }
            for (size_t i = 1; i < texts.size(); ++i) {
                EXPECT_TRUE(texts[i] == texts[0]) << "jobs case " << i;
            }
            const Server pg(Schema() + "_" + c.name + (copy ? "_copy" : "_insert"), true);
            const RunResult r = pg.Load(dir_.Write("ranges.sql", texts[2]));
            ASSERT_EQ(r.exit, 0) << r.err;
            EXPECT_EQ(pg.Query("SELECT count(*) FROM \"" + std::string(c.name) + "\""),
                      std::vector<std::string>{std::to_string(live)});
            EXPECT_EQ(pg.Columns(c.name).at(3),
                      (std::pair<std::string, std::string>{"SINCE", c.since}));
        }
    }
}

}  // namespace
}  // namespace de4sqltest
