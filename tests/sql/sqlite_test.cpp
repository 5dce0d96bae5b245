// The sqlite format's promises about the database it writes into: an
// existing table is refused unless --replace, a failed export changes
// nothing (no new file, no half-filled table), and what is no database is
// left alone. Each for one database of many documents (-o FILE.db) and for
// a database per document (-o DIR/).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sql_support.h"

namespace de4sqltest {
namespace {

using namespace de4test;
using ::testing::HasSubstr;

// Runs the de4 command on small generated documents, then opens the SQLite file it wrote and
// compares its tables with the CSV export of the same document. The parameterised tests share one
// fixture, which turns a Mode into both the -o argument and the path where the database should
// appear, so one test body serves both layouts. Tests that export twice rely on the first run
// having filled the database the second one meets. Failures are judged by exit status, error text
// and what is left on disk.
std::string CsvOf(const std::string& doc) {
    const RunResult r = De4({"export", "-q", "--null", kNullMark, doc});
    EXPECT_EQ(r.exit, 0) << r.err;
    return r.out;
}

struct Mode {
    const char* name;
    bool directory;  // -o DIR/ (a database per document), else -o FILE.db
};

class SqliteOutput : public ::testing::TestWithParam<Mode> {
protected:
    // The database the document named `name` goes to.
    std::string DatabaseFor(const std::string& name) const {
        // The name matters only in directory mode: SALES goes to out/SALES.db there, and to all.db
        // otherwise.
        return GetParam().directory ? dir_ / ("out/" + name + ".db") : dir_ / "all.db";
    }
    std::string OutputOption() const {
        return GetParam().directory ? dir_ / "out/" : dir_ / "all.db";
    }
    RunResult Export(const std::string& doc, bool replace = false) const {
        std::vector<std::string> args = {"export", "-q", "-f", "sqlite", "-o", OutputOption()};
        if (replace) {
            args.push_back("--replace");
        }
        args.push_back(doc);
        return De4(args);
    }

    // GoogleTest builds a new fixture for each test and parameter, so no database carries over
    // from one to the next.
    TempDir dir_;
};

TEST_P(SqliteOutput, AnExistingTableIsRefusedUnlessReplaced) {
    // Both documents are named SALES, so each needs a directory of its own; in one directory the
    // second would collide with the first.
    TempDir first;
    TempDir second;
    const std::string one = Install(first.path(), Numbered(3), "SALES");
    const std::string two = Install(second.path(), Numbered(5, 100), "SALES");
    ASSERT_EQ(Export(one).exit, 0);
    {
        // The block ends this connection before the next export opens the same file. OTHER is a
        // bystander that must outlive the replacement of SALES.
        Database db(DatabaseFor("SALES"));
        ASSERT_EQ(db.Exec("CREATE TABLE OTHER (x); INSERT INTO OTHER VALUES (42);"), "");
    }

    const RunResult refused = Export(two);
    EXPECT_EQ(refused.exit, 1);
    // With a database per document the message names only the database; with a shared one it names
    // the document first, then the database.
    const std::string prefix = GetParam().directory ? "de4: " + DatabaseFor("SALES") + ": "
                                                    : "de4: " + two + ": " + DatabaseFor("SALES") +
                                                          ": ";
    EXPECT_EQ(refused.err, prefix + "table \"SALES\" exists already (--replace replaces it)\n");
    {
        Database db(DatabaseFor("SALES"));
        ExpectTableMatchesCsv(db, "SALES", CsvOf(one));
    }

    const RunResult replaced = Export(two, true);
    EXPECT_EQ(replaced.exit, 0) << replaced.err;
    Database db(DatabaseFor("SALES"));
    EXPECT_EQ(db.Tables(), (std::vector<std::string>{"OTHER", "SALES"}));
    ExpectTableMatchesCsv(db, "SALES", CsvOf(two));
    EXPECT_EQ(db.Query("SELECT x FROM OTHER").at(0).at(0).integer, 42);
}

TEST_P(SqliteOutput, AFailedExportLeavesNoNewDatabase) {
    const std::string doc = Install(dir_.path(), FailsLate(), "BAD");
    // Made in both modes, so that the directory listing at the end is the same whether or not the
    // export uses out/.
    ASSERT_EQ(::mkdir((dir_ / "out").c_str(), 0777), 0);
    const RunResult r = Export(doc);
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, HasSubstr("de4: " + doc + ": reading stopped inside the record at"));
    EXPECT_THAT(r.err, HasSubstr("field 2 (KIND) could not be converted, after 10000 records"));
    EXPECT_FALSE(Exists(DatabaseFor("BAD")));
    // SQLite names its rollback journal after the database with -journal added; one left here
    // would mean an unfinished transaction.
    EXPECT_FALSE(Exists(DatabaseFor("BAD") + "-journal"));
    EXPECT_EQ(dir_.List(), (std::vector<std::string>{"BAD.DBD", "BAD.DBM", "out"}));
}

TEST_P(SqliteOutput, AFailedExportLeavesAnExistingTableAsItWas) {
    TempDir good;
    const std::string before = Install(good.path(), Numbered(7), "BAD");
    ASSERT_EQ(Export(before).exit, 0);
    const std::string doc = Install(dir_.path(), FailsLate(), "BAD");
    // With --replace the old table is no ground for refusal, so the run gets as far as the bad
    // value after 10000 records, and the seven old rows must still be there.
    const RunResult r = Export(doc, true);
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, HasSubstr("could not be converted, after 10000 records"));
    Database db(DatabaseFor("BAD"));
    EXPECT_EQ(db.Tables(), std::vector<std::string>{"BAD"});
    ExpectTableMatchesCsv(db, "BAD", CsvOf(before));
}

TEST_P(SqliteOutput, AFileThatIsNoDatabaseIsLeftAlone) {
    const std::string doc = Install(dir_.path(), Numbered(2), "SALES");
    ASSERT_EQ(::mkdir((dir_ / "out").c_str(), 0777), 0);
    // Longer than the 100-byte header of a SQLite file, so it is the content that gets refused;
    // SQLite would take an empty file for a new database.
    const std::string text = "this is no database, but the user's notes\n" + std::string(600, 'x');
    WriteFile(DatabaseFor("SALES"), text);
    const RunResult r = Export(doc);
    EXPECT_EQ(r.exit, 1);
    // One database for many documents is opened before any of them.
    const std::string subject = GetParam().directory ? "de4: " + DatabaseFor("SALES")
                                                     : "de4: " + dir_ / "all.db";
    EXPECT_EQ(r.err, subject +
                         ": cannot use the file as a SQLite database: file is not a database\n");
    EXPECT_EQ(ReadFile(DatabaseFor("SALES")), text);
}

INSTANTIATE_TEST_SUITE_P(Outputs, SqliteOutput,
                         ::testing::Values(Mode{"one_database", false},
                                           Mode{"database_per_document", true}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             // Becomes the test's suffix, as in /one_database, so it may hold only
                             // letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// SQLite takes table names that differ only in case for one.
TEST(SqliteTables, NamesDifferingInCaseAreTheSameTable) {
    TempDir dir;
    TempDir upper;
    TempDir lower;
    const std::string one = Install(upper.path(), Numbered(3), "SALES");
    const std::string two = Install(lower.path(), Numbered(4, 9), "Sales");
    const std::string out = dir / "all.db";
    ASSERT_EQ(De4({"export", "-q", "-f", "sqlite", "-o", out, one}).exit, 0);
    const RunResult refused = De4({"export", "-q", "-f", "sqlite", "-o", out, two});
    EXPECT_EQ(refused.exit, 1);
    // The message gives the spelling of the table already there, not the document's "Sales"; after
    // --replace the table bears the new spelling.
    EXPECT_THAT(refused.err, HasSubstr("table \"SALES\" exists already"));
    ASSERT_EQ(De4({"export", "-q", "-f", "sqlite", "-o", out, "--replace", two}).exit, 0);
    Database db(out);
    EXPECT_EQ(db.Tables(), std::vector<std::string>{"Sales"});
    ExpectTableMatchesCsv(db, "Sales", CsvOf(two));
}

TEST(SqliteUsage, ADatabaseNeedsAFileName) {
    TempDir dir;
    const std::string doc = Install(dir.path(), Numbered(2), "SALES");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export", "-f", "sqlite", doc},
          {"export", "-f", "sqlite", "-o", "-", doc}}) {
        const RunResult r = De4(args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err,
                  "de4: sqlite writes a database file: give its name with -o (see de4 export "
                  "--help)\n");
        EXPECT_EQ(r.out, "");
    }
    // Here a file name is given and the record command still refuses the format, as a usage error
    // (2, not 1), before any file is created.
    const RunResult record = De4({"record", "-f", "sqlite", "-o", dir / "x.db", doc, "0"});
    EXPECT_EQ(record.exit, 2);
    EXPECT_FALSE(Exists(dir / "x.db"));
}

}  // namespace
}  // namespace de4sqltest
