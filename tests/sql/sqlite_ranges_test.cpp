// A document alone written into a SQLite database is read in ranges on
// several threads, each range's rows built in a database of its own and
// copied into the table in record order. The table must be what a single
// scan inserts row by row: the same schema, rows, rowids and types, also
// where deleted records run across the ranges' edges and where the
// records end before the data file does; through the command, the same
// for --jobs 1, --jobs 4 and the default.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bench_db.h"
#include "conversion/document_export.h"
#include "writers/sql_sqlite_batch.h"
#include "run_de4.h"
#include "sql_support.h"

namespace {

using libde4test::TempDir;
using namespace libde4;

using libde4test::InstallShaped;

// The schema, and every row of every table with its rowid and its
// values' types.
std::string Contents(const std::string& path) {
    de4sqltest::Database db(path);
    std::string all;
    for (const auto& row : db.Query("SELECT sql FROM sqlite_master")) {
        all += row[0].text + "\n";
    }
    for (const std::string& table : db.Tables()) {
        for (const auto& row :
             db.Query("SELECT rowid FROM " + de4sqltest::QuoteName(table) + " ORDER BY rowid")) {
            all += std::to_string(row[0].integer) + ",";
        }
        all += "\n" + db.Dump(table);
    }
    return all;
}

struct Loaded {
    std::string contents;
    ExportResult result;
};

Loaded Load(const std::string& document, const std::string& out,
            const ParallelSettings* settings) {
    static const FilterLibrary filter(DE4_FILTER_LIB);
    static const CodePage codePage("CP437");
    ExportOptions options;
    options.format = "sqlite";
    options.withPosition = true;
    options.values.dateFormat = DateFormat::kIso;
    DocumentExport doc(filter, codePage, document, options);
    doc.Prepare();
    Loaded l;
    bool committed = false;
    {
        SqliteBatchLoad load(out, 1, options.writer,
                             [&](size_t, bool ok, const std::string&) { committed = ok; });
        std::unique_ptr<Writer> writer = load.WriterFor(0);
        WriterTarget target;
        target.path = out;
        l.result = settings ? doc.ScanParallel(*writer, target, *settings) : doc.Scan(*writer);
        writer->End();
        writer.reset();
        load.Finish();
    }
    EXPECT_TRUE(committed);
    l.contents = Contents(out);
    return l;
}

TEST(SqliteRanges, TheTableIsASingleScansAtEveryEdge) {
    ParallelSettings settings;
    settings.workers = 4;
    settings.minBytes = 0;
    settings.probeRecords = 10;
    settings.rangeBuffer = 2000;  // threads wait for the joiner
    settings.chunkBytes = 500;
    for (const libde4test::RangeEdgeCase& c : libde4test::RangeEdgeCases()) {
        // Ranges of 9 records (a part of a few rows, each range's first
        // record on its own) and of 200 (parts of many 32-row inserts).
        for (const int64_t records : {9, 200}) {
            SCOPED_TRACE(std::string(c.name) + ", ranges of " + std::to_string(records));
            TempDir dir;
            const std::string path = InstallShaped(dir, c.count, c.shape, c.cut);
            settings.rangeBytes = 109 * records;
            const Loaded one = Load(path, dir / "one.db", nullptr);
            const Loaded many = Load(path, dir / "many.db", &settings);
            EXPECT_EQ(many.result.records, one.result.records);
            EXPECT_EQ(many.result.end.kind, one.result.end.kind);
            EXPECT_GT(one.result.records, 0u);
            EXPECT_EQ(many.contents, one.contents);
        }
    }
}

TEST(SqliteRanges, TheCommandsDatabaseDoesNotDependOnJobs) {
    TempDir dir;
    // Large enough for the command to read it in ranges.
    const std::string path = InstallShaped(
        dir, 60000, [](uint64_t i) -> uint8_t { return i % 33 == 20 || (i / 1000) % 9 == 4; });
    std::vector<std::string> contents;
    for (const char* jobs : {"1", "4", ""}) {
        const std::string out = dir / (std::string("out") + jobs + ".db");
        std::vector<std::string> args = {"export", "-q", "-f", "sqlite", "-o", out, path};
        if (*jobs != 0) {
            args.insert(args.begin() + 1, {"-j", jobs});
        }
        const libde4test::RunResult r = libde4test::De4(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        contents.push_back(Contents(out));
    }
    EXPECT_EQ(contents[1], contents[0]);
    EXPECT_EQ(contents[2], contents[0]);
    EXPECT_NE(contents[0].find(",50000,"), std::string::npos);
}

// A document large enough to be read in ranges whose record in the middle
// cannot be converted: the export fails after the ranges before it have
// been copied into the table, and must leave the database as it was.
TEST(SqliteRanges, AFailureInTheMiddleLeavesTheDatabaseAsItWas) {
    using namespace de4test;
    DatabaseBuilder bad;
    bad.AddField(TextField("NAME", 50));
    bad.AddField(ChoiceField("KIND", {"small", "large"}));
    for (int i = 0; i < 120000; ++i) {
        bad.AddRecord(i == 60000 ? std::vector<Bytes>{EncodeText("the bad one"), EncodeChoice(9)}
                                 : std::vector<Bytes>{EncodeText("record " + std::to_string(i)),
                                                      EncodeChoice(1 + i % 2)});
    }
    TempDir dir;
    const std::string doc = de4sqltest::Install(dir.path(), bad, "BAD");
    ASSERT_GT(libde4test::ReadFile(dir / "BAD.DBM").size(), 4u << 20);

    const libde4test::RunResult fresh =
        libde4test::De4({"export", "-q", "-f", "sqlite", "-o", dir / "new.db", doc});
    EXPECT_EQ(fresh.exit, 1);
    EXPECT_NE(fresh.err.find("could not be converted"), std::string::npos) << fresh.err;
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"BAD.DBD", "BAD.DBM"}));

    const std::string old = dir / "old.db";
    {
        TempDir small;
        const std::string seven = de4sqltest::Install(small.path(), de4sqltest::Numbered(7), "BAD");
        ASSERT_EQ(libde4test::De4({"export", "-q", "-f", "sqlite", "-o", old, seven}).exit, 0);
        de4sqltest::Database db(old);
        ASSERT_EQ(db.Exec("CREATE TABLE OTHER (y); INSERT INTO OTHER VALUES (42);"), "");
    }
    const std::string before = Contents(old);
    const libde4test::RunResult replaced =
        libde4test::De4({"export", "-q", "-f", "sqlite", "--replace", "-o", old, doc});
    EXPECT_EQ(replaced.exit, 1);
    EXPECT_EQ(Contents(old), before);
    de4sqltest::Database db(old);
    EXPECT_EQ(db.Query("SELECT y FROM OTHER").at(0).at(0).integer, 42);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"BAD.DBD", "BAD.DBM", "old.db"}));
}

}  // namespace
