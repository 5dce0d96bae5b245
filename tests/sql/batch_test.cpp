// Batch conversion: several documents, or directories of them, into a
// directory of files or one database, on one thread or several.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "sql_support.h"

namespace de4sqltest {
namespace {

using namespace de4test;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string CsvOf(const std::string& doc, const std::string& null = "") {
    std::vector<std::string> args = {"export", "-q"};
    if (!null.empty()) {
        args.insert(args.end(), {"--null", null});
    }
    args.push_back(doc);
    const RunResult r = De4(args);
    EXPECT_EQ(r.exit, 0) << r.err;
    return r.out;
}

// Documents A and C are good; B has no data file, D is no definition file.
class BrokenAmongOthers : public ::testing::Test {
protected:
    void SetUp() override {
        a_ = Install(docs_.path(), Numbered(10), "A");
        const BuiltDatabase b = Numbered(4).Build();
        b_ = docs_ / "B.DBD";
        WriteFile(b_, b.definition);
        c_ = Install(docs_.path(), Numbered(50, 7), "C");
        d_ = docs_ / "D.DBD";
        WriteFile(d_, std::string(300, 'z'));
        WriteFile(docs_ / "D.DBM", std::string(100, 'z'));
    }

    void ExpectBrokenReported(const RunResult& r) const {
        EXPECT_EQ(r.exit, 1);
        EXPECT_THAT(r.err, HasSubstr("de4: " + b_ + ": no data file found (looked for B.dbm, "
                                     "B.DBM in " + docs_.path() + ", ignoring case)\n"));
        EXPECT_THAT(r.err, HasSubstr("de4: " + d_ + ": not a DataEase 4.x definition file\n"));
        EXPECT_THAT(r.err, HasSubstr("de4: 4 documents: 2 converted, 2 failed, 60 records, "));
        EXPECT_THAT(r.err, Not(HasSubstr("\r")));
    }

    TempDir docs_;
    TempDir out_;
    std::string a_, b_, c_, d_;
};

TEST_F(BrokenAmongOthers, IntoADirectoryTheOthersAreConverted) {
    const RunResult r = De4({"export", "-o", out_.path(), a_, b_, c_, d_});
    ExpectBrokenReported(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(out_.List(), (std::vector<std::string>{"A.csv", "C.csv"}));
    EXPECT_EQ(ReadFile(out_ / "A.csv"), CsvOf(a_));
    EXPECT_EQ(ReadFile(out_ / "C.csv"), CsvOf(c_));
}

TEST_F(BrokenAmongOthers, IntoOneDatabaseTheOthersAreTables) {
    const RunResult r = De4({"export", "-f", "sqlite", "-o", out_ / "all.db", docs_.path()});
    ExpectBrokenReported(r);
    Database db(out_ / "all.db");
    EXPECT_EQ(db.Tables(), (std::vector<std::string>{"A", "C"}));
    ExpectTableMatchesCsv(db, "A", CsvOf(a_, kNullMark));
    ExpectTableMatchesCsv(db, "C", CsvOf(c_, kNullMark));
}

TEST_F(BrokenAmongOthers, QuietLeavesTheErrorsAlone) {
    const RunResult r = De4({"export", "-q", "-j", "3", "-o", out_.path() + "/", docs_.path()});
    EXPECT_EQ(r.exit, 1);
    // In list order whatever thread finished first.
    EXPECT_EQ(r.err, "de4: " + b_ + ": no data file found (looked for B.dbm, B.DBM in " +
                         docs_.path() + ", ignoring case)\nde4: " + d_ +
                         ": not a DataEase 4.x definition file\n");
}

TEST(Batch, NoDocumentAtAllConvertedIsAFailure) {
    TempDir dir;
    TempDir out;
    const RunResult r = De4({"export", "-f", "sqlite", "-o", out / "x.db", dir / "NONE.DBD"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_FALSE(Exists(out / "x.db"));
}

// Documents of very different sizes (one with no live record, one larger
// than what a document may hold ahead of the database), converted on one
// thread and on four: the same bytes.
class Jobs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        docs_ = new TempDir;
        const int sizes[] = {5000, 0, 1, 25000, 37, 500, 3, 9000};
        char name = 'A';
        for (const int n : sizes) {
            // D's rows take more room than a document may hold ahead.
            DatabaseBuilder db = Numbered(n, name, name == 'D' ? 200 : 20);
            if (n == 0) {
                db.AddDeleted({EncodeText("only deleted")});
            }
            Install(docs_->path(), db, std::string(1, name++));
        }
    }
    static void TearDownTestSuite() {
        delete docs_;
        docs_ = nullptr;
    }

    static TempDir* docs_;
};

TempDir* Jobs::docs_ = nullptr;

TEST_F(Jobs, GiveTheSameFilesInADirectory) {
    TempDir one;
    TempDir four;
    for (const char* format : {"csv", "sql"}) {
        const RunResult r1 = De4({"export", "-q", "-f", format, "--jobs", "1", "-o", one.path(),
                                  docs_->path()});
        ASSERT_EQ(r1.exit, 0) << r1.err;
        const RunResult r4 = De4({"export", "-q", "-f", format, "--jobs", "4", "-o", four.path(),
                                  docs_->path()});
        ASSERT_EQ(r4.exit, 0) << r4.err;
    }
    ASSERT_EQ(one.List().size(), 16u);
    ASSERT_EQ(one.List(), four.List());
    for (const std::string& name : one.List()) {
        EXPECT_EQ(ReadFile(one / name), ReadFile(four / name)) << name;
    }
    EXPECT_EQ(ReadFile(one / "E.csv"), CsvOf(docs_->path() + "/E.DBD"));
}

TEST_F(Jobs, GiveTheSameDatabase) {
    TempDir out;
    for (const char* jobs : {"1", "4"}) {
        const RunResult r = De4({"export", "-q", "-f", "sqlite", "-j", jobs, "-o",
                                 out / (std::string("jobs") + jobs + ".db"), docs_->path()});
        ASSERT_EQ(r.exit, 0) << r.err;
    }
    Database one(out / "jobs1.db");
    Database four(out / "jobs4.db");
    const std::vector<std::string> tables = {"A", "B", "C", "D", "E", "F", "G", "H"};
    ASSERT_EQ(one.Tables(), tables);
    ASSERT_EQ(four.Tables(), tables);
    for (const std::string& t : tables) {
        EXPECT_EQ(one.Dump(t), four.Dump(t)) << t;
    }
    EXPECT_EQ(one.Query("SELECT count(*) FROM D").at(0).at(0).integer, 25000);
    EXPECT_EQ(one.Query("SELECT count(*) FROM B").at(0).at(0).integer, 0);
    ExpectTableMatchesCsv(four, "H", CsvOf(docs_->path() + "/H.DBD", kNullMark));
    // The same statements in the same order: the very same file.
    EXPECT_EQ(ReadFile(out / "jobs1.db"), ReadFile(out / "jobs4.db"));
}

TEST(Operands, ADirectoryIsItsDefinitionFilesInNameOrder) {
    TempDir docs;
    TempDir out;
    for (const char* name : {"b", "A", "c"}) {
        Install(docs.path(), Numbered(2), name);
    }
    // Any case of the extension; other files and directories are not
    // documents.
    ASSERT_EQ(std::rename((docs / "A.DBD").c_str(), (docs / "A.dbd").c_str()), 0);
    ASSERT_EQ(std::rename((docs / "c.DBD").c_str(), (docs / "c.Dbd").c_str()), 0);
    WriteFile(docs / "notes.txt", std::string("not a database"));
    ASSERT_EQ(::mkdir((docs / "sub.DBD").c_str(), 0777), 0);

    const RunResult r = De4({"export", "-f", "jsonl", "-o", out.path(), docs.path()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(out.List(), (std::vector<std::string>{"A.jsonl", "b.jsonl", "c.jsonl"}));
    const size_t a = r.err.find("/A.dbd: 2 records");
    const size_t b = r.err.find("/b.DBD: 2 records");
    const size_t c = r.err.find("/c.Dbd: 2 records");
    ASSERT_NE(a, std::string::npos) << r.err;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_THAT(r.err, HasSubstr("de4: 3 documents: 3 converted, 0 failed, 6 records, "));
}

TEST(Operands, ADirectoryWithoutDefinitionFilesIsReported) {
    TempDir empty;
    TempDir docs;
    const std::string doc = Install(docs.path(), Numbered(2), "ONE");
    const RunResult r = De4({"export", "-q", empty.path(), doc});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "de4: " + empty.path() + ": no definition files (*.DBD) in the directory\n");
    // The one document left may go to stdout.
    EXPECT_EQ(r.out, CsvOf(doc));
}

TEST(Outputs, SeveralDocumentsNeedADirectoryOrADatabase) {
    TempDir docs;
    const std::string one = Install(docs.path(), Numbered(2), "ONE");
    const std::string two = Install(docs.path(), Numbered(2), "TWO");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"export", one, two},
         "de4: several documents cannot all go to standard output: give -o a directory, for one "
         "output file each (see de4 export --help)\n"},
        {{"export", docs.path()},
         "de4: several documents cannot all go to standard output: give -o a directory, for one "
         "output file each (see de4 export --help)\n"},
        {{"export", "-o", docs / "both.csv", one, two},
         "de4: several documents need a directory as -o (existing, or named with a trailing /), "
         "for one output file each (see de4 export --help)\n"},
        {{"export", "--jobs", "1025", one}, "de4: -j: expected a number from 0 to 1024, not \"1025\"\n"},
        {{"export", "--dialect", "oracle", one},
         "de4: --dialect: expected sqlite or postgres, not \"oracle\"\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = De4(c.args);
        EXPECT_EQ(r.exit, 2) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(Exists(docs / "both.csv"));
}

TEST(Outputs, ADirectoryNamedWithASlashIsMade) {
    TempDir docs;
    TempDir out;
    const std::string one = Install(docs.path(), Numbered(2), "ONE");
    const RunResult r = De4({"export", "-q", "-f", "tsv", "-o", out / "new/", one});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(out.List(), std::vector<std::string>{"new"});
    EXPECT_TRUE(Exists(out / "new/ONE.tsv"));
}

// The same document twice would write one file: the first is converted,
// the second is not. Documents of one name from two folders (in a
// database: names that differ only in case) each get their folder's name.
TEST(Outputs, DocumentsOfOneNameClash) {
    TempDir first;
    TempDir second;
    TempDir out;
    const std::string one = Install(first.path(), Numbered(2), "SALES");
    const std::string two = Install(second.path(), Numbered(3), "sales");
    // A file named twice is one document, by any of its names.
    const std::string again = first.path() + "/./SALES.DBD";
    const RunResult files = De4({"export", "-o", out.path(), one, one, again});
    EXPECT_EQ(files.exit, 0) << files.err;
    // One document: its line, none for the run.
    EXPECT_THAT(files.err, ::testing::StartsWith("de4: " + one + ": 2 records, 4 fields, "));
    EXPECT_THAT(files.err, Not(HasSubstr("documents")));
    EXPECT_EQ(ReadFile(out / "SALES.csv"), CsvOf(one));
    EXPECT_EQ(ListDir(out.path()), std::vector<std::string>{"SALES.csv"});
    // Names that differ only in case are one file on many file systems:
    // each gets its folder's name, as tables and sheets do.
    TempDir separate;
    const RunResult both = De4({"export", "-q", "-o", separate.path(), one, two});
    EXPECT_EQ(both.exit, 0) << both.err;

    const RunResult tables = De4({"export", "-q", "-f", "sqlite", "-o", out / "x.db", one, two});
    EXPECT_EQ(tables.exit, 0) << tables.err;
    EXPECT_EQ(tables.err, "");
    Database db(out / "x.db");
    const auto folder = [](const TempDir& d) { return d.path().substr(d.path().rfind('/') + 1); };
    const std::string first_sales = folder(first) + "_SALES";
    const std::string second_sales = folder(second) + "_sales";
    EXPECT_THAT(db.Tables(), ::testing::UnorderedElementsAre(first_sales, second_sales));
    EXPECT_THAT(ListDir(separate.path()), ::testing::UnorderedElementsAre(first_sales + ".csv",
                                                                       second_sales + ".csv"));
    EXPECT_EQ(ReadFile(separate / (second_sales + ".csv")), CsvOf(two));
    ExpectTableMatchesCsv(db, first_sales, CsvOf(one, kNullMark));
    ExpectTableMatchesCsv(db, second_sales, CsvOf(two, kNullMark));
}

// -r: the definition files of subdirectories too, in name order; the
// documents of one name get their folders' paths (from where the paths
// part), and a name that is then taken gets a number. A link back up the
// tree is walked once.
TEST(Operands, RecursiveWalksSubdirectoriesAndNamesByFolder) {
    TempDir root;
    TempDir out;
    for (const char* sub : {"x", "y", "y/z", "y/z/e"}) {
        ASSERT_EQ(::mkdir((root / sub).c_str(), 0777), 0);
    }
    const std::string a = Install(root.path(), Numbered(1), "A");
    const std::string xs = Install(root / "x", Numbered(2), "SALES");
    const std::string ys = Install(root / "y", Numbered(3), "SALES");
    const std::string taken = Install(root.path(), Numbered(4), "x_SALES");
    const std::string b = Install(root / "y/z/e", Numbered(5), "B");
    ASSERT_EQ(::symlink(root.path().c_str(), (root / "y/z/up").c_str()), 0);

    const RunResult flat = De4({"export", "-q", "-o", out / "flat/", root.path()});
    EXPECT_EQ(flat.exit, 0) << flat.err;
    EXPECT_EQ(ListDir(out / "flat"), (std::vector<std::string>{"A.csv", "x_SALES.csv"}));

    const RunResult files = De4({"export", "-q", "-r", "-o", out / "tree/", root.path()});
    EXPECT_EQ(files.exit, 0) << files.err;
    EXPECT_EQ(ListDir(out / "tree"),
              (std::vector<std::string>{"A.csv", "B.csv", "x_SALES.csv", "x_SALES_2.csv",
                                        "y_SALES.csv"}));
    // In list order: A, x/SALES, x_SALES, y/SALES, y/z/e/B.
    EXPECT_EQ(ReadFile(out / "tree/x_SALES.csv"), CsvOf(xs));
    EXPECT_EQ(ReadFile(out / "tree/x_SALES_2.csv"), CsvOf(taken));
    EXPECT_EQ(ReadFile(out / "tree/y_SALES.csv"), CsvOf(ys));
    EXPECT_EQ(ReadFile(out / "tree/B.csv"), CsvOf(b));

    const RunResult tables =
        De4({"export", "-r", "-f", "sqlite", "-o", out / "all.db", root.path(), a});
    // A.DBD, named by its folder and by itself, is one document.
    EXPECT_EQ(tables.exit, 0) << tables.err;
    EXPECT_THAT(tables.err, HasSubstr("de4: 5 documents: 5 converted, 0 failed, 15 records, "));
    Database db(out / "all.db");
    EXPECT_EQ(db.Tables(),
              (std::vector<std::string>{"A", "B", "x_SALES", "x_SALES_2", "y_SALES"}));
    ExpectTableMatchesCsv(db, "y_SALES", CsvOf(ys, kNullMark));
    // Many small tables: pages of the default size, as every table takes
    // one at least.
    EXPECT_LT(db.Query("PRAGMA page_size").at(0).at(0).integer, 65536);
}

// A document that lacks a --columns field fails alone: exit 1, the others
// converted.
TEST(Batch, ADocumentWithoutAColumnFailsAlone) {
    TempDir docs;
    TempDir out;
    const std::string one = Install(docs.path(), Numbered(2), "ONE");
    DatabaseBuilder other;
    other.AddField(TextField("TITLE", 10));
    other.AddRecord({EncodeText("x")});
    const std::string two = Install(docs.path(), other, "TWO");
    const RunResult r = De4({"export", "-q", "--columns", "NAME", "-o", out.path(), one, two});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "de4: " + two + ": --columns: no field named \"NAME\" (fields: TITLE)\n");
    EXPECT_EQ(out.List(), std::vector<std::string>{"ONE.csv"});
}

// Into one database, tables share transactions: failures on either side
// of a commit (a document that stops late, a table that exists) leave
// every other table written and the older table of the failed one's name
// as it was.
TEST(Batch, FailuresAmongTablesThatShareTransactions) {
    TempDir docs;
    TempDir out;
    const std::string db = out / "all.db";
    {
        const std::string kept = Install(out / "", Numbered(7), "T050");
        ASSERT_EQ(De4({"export", "-q", "-f", "sqlite", "-o", db, kept}).exit, 0);
    }
    std::vector<std::string> args = {"export", "-q", "-j", "3", "-f", "sqlite", "-o", db};
    for (int i = 0; i < 150; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "T%03d", i);
        DatabaseBuilder doc = Numbered(i % 4, i);
        if (i == 99 || i == 120) {
            // The scan stops inside its last record, after the others.
            doc = DatabaseBuilder();
            doc.AddField(TextField("NAME", 10));
            doc.AddField(ChoiceField("KIND", {"a"}));
            for (int k : {1, 1, 9}) {
                doc.AddRecord({EncodeText("r"), EncodeChoice(k)});
            }
        }
        args.push_back(Install(docs.path(), doc, name));
    }
    const RunResult r = De4(args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, HasSubstr("/T050.DBD: " + db + ": table \"T050\" exists already"));
    EXPECT_THAT(r.err, HasSubstr("/T099.DBD: reading stopped inside the record"));
    EXPECT_THAT(r.err, HasSubstr("/T120.DBD: reading stopped inside the record"));
    Database written(db);
    const std::vector<std::string> tables = written.Tables();
    EXPECT_EQ(tables.size(), 148u);
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "T099"), 0);
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "T120"), 0);
    EXPECT_EQ(written.Query("SELECT count(*) FROM T050").at(0).at(0).integer, 7);
    EXPECT_EQ(written.Query("SELECT count(*) FROM T149").at(0).at(0).integer, 1);
    EXPECT_EQ(written.Query("SELECT count(*) FROM T100").at(0).at(0).integer, 0);
    ExpectTableMatchesCsv(written, "T101", CsvOf(docs / "T101.DBD", kNullMark));
}

// Into a database that holds more than tables: an index's or a view's
// name is no table's, so SQLite's refusal names it; a table's name
// differing in case is refused as the table's; the other documents are
// written beside them.
TEST(Batch, IntoADatabaseWithIndexesAndViews) {
    TempDir docs;
    TempDir out;
    const std::string db = out / "all.db";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
        sqlite3_close(raw);
        Database existing(db);
        ASSERT_EQ(existing.Exec("CREATE TABLE kept (n INTEGER); INSERT INTO kept VALUES (7);"
                                "CREATE INDEX IDX ON kept (n);"
                                "CREATE VIEW VIEWED AS SELECT n FROM kept;"),
                  "");
    }
    std::vector<std::string> args = {"export", "-q", "-f", "sqlite", "-o", db};
    for (const char* name : {"KEPT", "IDX", "VIEWED", "NEW"}) {
        args.push_back(Install(docs.path(), Numbered(3), name));
    }
    const RunResult r = De4(args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, HasSubstr("/KEPT.DBD: " + db + ": table \"kept\" exists already"));
    EXPECT_THAT(r.err, HasSubstr("/IDX.DBD: " + db + ": cannot write the database: there is "
                                 "already an index named IDX"));
    EXPECT_THAT(r.err, HasSubstr("/VIEWED.DBD: " + db + ": cannot write the database: view "
                                 "\"VIEWED\" already exists"));
    Database written(db);
    EXPECT_EQ(written.Tables(), (std::vector<std::string>{"NEW", "kept"}));
    EXPECT_EQ(written.Query("SELECT n FROM VIEWED").at(0).at(0).integer, 7);
    ExpectTableMatchesCsv(written, "NEW", CsvOf(docs / "NEW.DBD", kNullMark));
}

}  // namespace
}  // namespace de4sqltest
