// End-to-end runs of de4 on databases written to temporary directories:
// where the data file is found, what each failure says and exits with, and
// that a failed export leaves no file behind.
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run_de4.h"

namespace libde4test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using namespace de4test;

// A definition file's name and the name its data file gets on disk. The second is also what `de4
// info` must report, so it is written in the exact case the file has, even where the two names
// differ in case.
struct NameCase {
    const char* definition;
    const char* data;
};

// The data file under every name the filter and the host can find it by.
class DataFileNames : public ::testing::TestWithParam<NameCase> {};

// Installs the small database under the pair of names in a folder of its own, then asks two
// commands about it: export must find and read the data, and info must say which file it took.
TEST_P(DataFileNames, AreFound) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), GetParam().definition, GetParam().data);
    // With -q an export that goes well prints nothing to stderr, so the empty check below catches
    // a stray warning about the name as well as an outright failure.
    const RunResult r = De4({"export", "-q", doc});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, kSmallCsv);
    EXPECT_THAT(r.err, IsEmpty());

    const RunResult info = De4({"info", doc});
    EXPECT_EQ(info.exit, 0) << info.err;
    // The path must carry the spelling found on disk, not one made from the definition's name: for
    // sales.dbd beside Sales.Dbm the line ends in Sales.Dbm. `/` binds tighter than `+`, so the
    // path is joined first and the label put before it.
    EXPECT_THAT(info.out, HasSubstr("data file:   " + dir / GetParam().data + " ("));
    EXPECT_THAT(info.out, HasSubstr("records:     3\n"));
}

// FIFTEEN_CHARSXX has 15 characters before the dot and SIXTEEN_CHARSXXX has 16, so these two stand
// on either side of the length limit. No name generator is passed, so the cases are numbered;
// names with a colon, blank or umlaut could not serve as test names.
INSTANTIATE_TEST_SUITE_P(
    Forms, DataFileNames,
    ::testing::Values(
        NameCase{"SALES.DBD", "SALES.dbm"},      // the filter's first try
        NameCase{"SALES.DBD", "SALES.DBM"},      // its second
        NameCase{"SALES.DBD", "sales.dbm"},      // DOS: case differs, only one file
        NameCase{"sales.dbd", "Sales.Dbm"},
        NameCase{"A.B", "A.dbm"},                // short extension
        NameCase{"FIFTEEN_CHARSXX.DBD", "FIFTEEN_CHARSXX.DBM"},  // the longest name that fits
        NameCase{"a_rather_long_database_name.DBD", "a_rather_long_database_name.DBM"},
        NameCase{"SIXTEEN_CHARSXXX.DBD", "sixteen_charsxxx.dbm"},  // its data name would not fit
        NameCase{"NOEXTENSION", "NOEXTENSION.dbm"},
        NameCase{"colon:name.DBD", "colon:name.dbm"},  // the filter cuts names at ':'
        NameCase{"Ünïcode näme.DBD", "Ünïcode näme.DBM"}));

// The message lists the names in the order they are tried, the same order as the first two cases
// of DataFileNames. The whole of stderr is compared, so no summary line may follow the failure.
TEST(DataFile, WhenMissingTheNamesTriedAreGiven) {
    TempDir dir;
    const BuiltDatabase built = SmallDatabase().Build();
    // Only the definition half of the built database is written; its data half is left out on
    // purpose.
    const std::string doc = dir.Write("SALES.DBD", built.definition);
    const RunResult r = De4({"export", doc});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "de4: " + doc + ": no data file found (looked for SALES.dbm, SALES.DBM in " +
                         dir.path() + ", ignoring case)\n");
}

// Neither sales.dbm nor Sales.dbm is one of the two names tried as they stand (SALES.dbm,
// SALES.DBM), so only the search that ignores case can find them, and it finds both. The folder
// must be on a file system that tells case apart, or the second write would replace the first
// file. The pattern accepts the two names in either order.
TEST(DataFile, TwoCandidatesDifferingInCaseAreRefused) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "sales.dbm");
    dir.Write("Sales.dbm", SmallDatabase().Build().data);
    const RunResult r = De4({"export", doc});
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, ::testing::MatchesRegex("de4: .*SALES.DBD: two files could be the data "
                                               "file: (sales.dbm, Sales.dbm|Sales.dbm, "
                                               "sales.dbm); rename one\n"))
        << r.err;
}

// The working directory holds a decoy pair with the same names and the same fields but one more
// record. If the data file were looked up there instead of beside the document, a row "Other"
// would turn up in the output and the comparison would fail.
TEST(DataFile, AFileOfTheNameInTheWorkingDirectoryIsNotTaken) {
    TempDir dir;
    TempDir elsewhere;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.dbm");
    DatabaseBuilder other = SmallDatabase();
    other.AddRecord({EncodeText("Other"), EncodeInt(1, 2), EncodeDate(1, 1, 1), EncodeFloat64(0)});
    Install(elsewhere, other, "SALES.DBD", "SALES.dbm");
    const RunResult r = De4({"export", "-q", doc}, RunSpec::InDir(elsewhere.path()));
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, kSmallCsv);
}

// Bytes that are no definition file, and what de4 says of them. `name` becomes part of the test's
// name, so it may hold only letters, digits and underscores; `message` is the text after "de4:
// PATH: ", without the line break.
struct BadDocument {
    const char* name;
    std::string bytes;
    const char* message;
};

class NotADocument : public ::testing::TestWithParam<BadDocument> {};

TEST_P(NotADocument, IsReportedInWords) {
    TempDir dir;
    const std::string doc = dir.Write("SALES.DBD", GetParam().bytes);
    // A data file is put in place so that its absence cannot be what the commands complain about;
    // the definition has to be the cause.
    dir.Write("SALES.DBM", std::string(64, '\0'));
    // The four commands must fail in the same words, and -q must not silence an error.
    for (const char* command : {"export", "schema", "info", "trace"}) {
        const RunResult r = De4({command, "-q", doc});
        EXPECT_EQ(r.exit, 1) << command;
        EXPECT_EQ(r.err, "de4: " + doc + ": " + GetParam().message + "\n") << command;
    }
}

// The text is long enough to pass the length check and is refused for its content, while the empty
// and the one-byte file are refused for their length; hence the two different messages.
INSTANTIATE_TEST_SUITE_P(
    Files, NotADocument,
    ::testing::Values(
        BadDocument{"text", "This is a letter, not a database.\n",
                    "not a DataEase 4.x definition file"},
        BadDocument{"empty", "", "cannot be read: too short to be a DataEase 4.x definition file"},
        BadDocument{"one_byte", "x", "cannot be read: too short to be a DataEase 4.x definition file"}),
    [](const auto& info) { return std::string(info.param.name); });

// The steps build on one another: the folder has to be without definition files for the failures
// in the loop, and only then are two databases added, one in a subdirectory and one at the top.
TEST(Document, ThatIsMissingOrADirectory) {
    TempDir dir;
    RunResult r = De4({"export", dir / "NONE.DBD"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "de4: " + dir / "NONE.DBD" + ": cannot open: No such file or directory\n");
    // schema and info take a directory as export does: every *.DBD in it
    // (with -r in its subdirectories too); one without any is a failure.
    for (const char* command : {"schema", "info"}) {
        SCOPED_TRACE(command);
        r = De4({command, dir.path()});
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.err, "de4: " + dir.path() + ": no definition files (*.DBD) in the directory\n");
    }
    std::filesystem::create_directory(dir / "SUB");
    Install(dir, SmallDatabase(), "SUB/SALES.DBD", "SUB/SALES.DBM");
    // The extension is in lower case on purpose: the search of a folder has to match *.DBD in any
    // case.
    Install(dir, SmallDatabase(), "Tools.dbd", "Tools.dbm");
    // Without -r only the top level is read, so Tools.dbd is reported and SUB/SALES.DBD is not.
    r = De4({"info", dir.path()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith("file:        " + dir / "Tools.dbd\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("SALES")));
    r = De4({"schema", "-r", dir.path()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // With several documents each schema gets a heading with its path, and a blank line parts it
    // from the one before. SUB/SALES.DBD has to come before Tools.dbd, so the order of the output
    // is fixed too.
    EXPECT_THAT(r.out, StartsWith(dir / "SUB/SALES.DBD:\n"));
    EXPECT_THAT(r.out, HasSubstr("\n\n" + dir / "Tools.dbd:\n"));
}

TEST(Output, GoesToTheFileWhole) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    const RunResult r = De4({"export", "-q", "-o", dir / "out.csv", doc});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir / "out.csv"), kSmallCsv);
    // The full listing of the folder shows that nothing else stays behind, such as a temporary
    // file the output was first written to.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"SALES.DBD", "SALES.DBM", "out.csv"}));
}

// --bom: the UTF-8 byte-order mark first, before the header or without
// one, to stdout and in each file of a folder; the rest as without it.
TEST(Output, ByteOrderMarkForSpreadsheets) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    const std::string bom = "\xEF\xBB\xBF";
    RunResult r = De4({"export", "-q", "--bom", doc});
    EXPECT_EQ(r.out, bom + kSmallCsv);
    for (const char* format : {"csv", "tsv"}) {
        SCOPED_TRACE(format);
        // The run without the mark supplies the expected text, so the mark has to be the only
        // difference, and it has to come first even when no header row follows it.
        const RunResult plain = De4({"export", "-q", "-f", format, "--no-header", doc});
        r = De4({"export", "-q", "-f", format, "--no-header", "--bom", doc});
        EXPECT_EQ(r.out, bom + plain.out);
    }
    // The document is given by its name and again through its folder, which makes this a run over
    // several operands into a folder that does not exist yet.
    r = De4({"export", "-q", "-f", "tsv", "--bom", "-o", dir / "out/", doc, dir.path()});
    EXPECT_EQ(r.exit, 0) << r.err;
    // `rfind` gives the last place the mark occurs. That it is 0 shows both that the file begins
    // with the mark and that it is not repeated further on.
    EXPECT_EQ(ReadFile(dir / "out/SALES.tsv").rfind(bom), 0u);
}

// A pipe is written as it is, never replaced by a file renamed over it
// (which for /dev/null would be a disaster).
TEST(Output, ToAPipeWritesThroughIt) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading (and writing, so that opening it never blocks)
    // while de4 writes its few bytes into the pipe's buffer.
    const int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const RunResult r = De4({"export", "-q", "-o", fifo, doc});
    EXPECT_EQ(r.exit, 0) << r.err;
    char buf[4096];
    // de4 has ended by now, so whatever it wrote is waiting in the pipe. If it wrote nothing, the
    // non-blocking read returns -1 at once instead of hanging, and the next check turns that into
    // an empty string, which fails the comparison.
    const ssize_t n = read(reader, buf, sizeof buf);
    close(reader);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), kSmallCsv);
    struct stat st {};
    // Had the output been renamed over the name, a regular file would stand here now. lstat is
    // used so that the name itself is examined.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(Output, ThroughASymbolicLinkReplacesTheFileItNames) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    dir.Write("real.csv", std::string("old"));
    // The link's target is relative and so is resolved from the link's own folder, not from the
    // working directory of de4 or of this test.
    ASSERT_EQ(symlink("real.csv", (dir / "link.csv").c_str()), 0);
    const RunResult r = De4({"export", "-q", "-o", dir / "link.csv", doc});
    EXPECT_EQ(r.exit, 0) << r.err;
    struct stat st {};
    // stat would follow the link and report the regular file behind it; only lstat can tell that
    // the link itself survived.
    ASSERT_EQ(lstat((dir / "link.csv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir / "real.csv"), kSmallCsv);
}

// Without -f the output's name says the format; a name that says none is
// csv with a note, and -f against the name is warned about.
TEST(Output, FormatFollowsTheName) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    // Each case runs as `export -q -o DIR/name args... doc`. The extension counts in any case
    // (rows.CSV, base.SQLITE3). A name with no extension at all gives csv in silence; only an
    // extension that is there but unknown, like .dat, earns the note. Notes and warnings appear in
    // spite of -q.
    const struct {
        std::vector<std::string> args;
        const char* name;
        const char* begins;  // the file's first bytes
        const char* err;     // after "de4: ", or "" for nothing
    } cases[] = {
        {{}, "book.xlsx", "PK\x03\x04", ""},
        {{}, "base.db", "SQLite format 3", ""},
        {{}, "base.sqlite", "SQLite format 3", ""},
        {{}, "base.SQLITE3", "SQLite format 3", ""},
        {{}, "all.json", "[\n{\"NAME\"", ""},
        {{}, "rows.jsonl", "{\"NAME\"", ""},
        {{}, "rows.ndjson", "{\"NAME\"", ""},
        {{}, "rows.tsv", "NAME\tQTY", ""},
        {{}, "load.sql", "BEGIN;\nCREATE TABLE", ""},
        {{}, "read.txt", "NAME   Anvil\n", ""},
        {{}, "rows.CSV", "NAME,QTY", ""},
        {{}, "rows", "NAME,QTY", ""},
        {{}, "rows.dat", "NAME,QTY",
         "note: -o DIR/rows.dat: the extension .dat names no format; writing csv (choose one "
         "with -f)\n"},
        {{"-f", "tsv"}, "given.tsv", "NAME\tQTY", ""},
        {{"-f", "csv"}, "given.json", "NAME,QTY",
         "warning: -f csv writes csv into DIR/given.json, whose name says json\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"export", "-q", "-o", dir / c.name};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(doc);
        const RunResult r = De4(args);
        EXPECT_EQ(r.exit, 0) << r.err;
        std::string err = c.err;
        // The expected text holds DIR where the temporary folder's path belongs, since the table
        // is written without knowing it. "note: -o DIR/rows.dat: ..." becomes "de4: note: -o
        // /the/folder/rows.dat: ...", while an empty text has no DIR, gets no prefix and still
        // means that stderr is empty.
        if (const size_t at = err.find("DIR"); at != std::string::npos) {
            err = "de4: " + err.replace(at, 3, dir.path());
        }
        EXPECT_EQ(r.err, err);
        EXPECT_THAT(ReadFile(dir / c.name), StartsWith(c.begins));
    }
    // One record: the name may choose a stream, not a file of its own.
    RunResult r = De4({"record", "-q", "-o", dir / "one.json", doc, "0"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(ReadFile(dir / "one.json"), StartsWith("[\n{\"NAME\""));
    // Unlike export, record cannot make a workbook. It does not fail: it falls back to text, says
    // so, and still writes to the name it was given, so one.xlsx holds plain text afterwards.
    // Asking for it outright with -f xlsx is a usage error instead (see ErrorsExitWithTwo).
    r = De4({"record", "-q", "-o", dir / "one.xlsx", doc, "0"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "de4: note: -o " + dir / "one.xlsx" +
                         ": record writes no xlsx; writing text (choose a format with -f)\n");
    EXPECT_THAT(ReadFile(dir / "one.xlsx"), StartsWith("NAME   Anvil\n"));
    // A folder of that name is a folder for one output each.
    ASSERT_EQ(mkdir((dir / "out.json").c_str(), 0700), 0);
    // There is no slash at the end of the name; that the folder exists is what makes it one. Its
    // .json then says nothing about the format, so the file inside is csv and is named after the
    // document.
    r = De4({"export", "-q", "-o", dir / "out.json", doc});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / "out.json/SALES.csv"), kSmallCsv);
}

// The message names the output, not the document. Missing parent folders of an output file are not
// made, unlike a folder that is itself named as the output with a slash at its end.
TEST(Output, ThatCannotBeCreatedIsAnError) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    const std::string out = dir / "no-such-dir/out.csv";
    const RunResult r = De4({"export", "-o", out, doc});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "de4: " + out + ": cannot create the output file: No such file or directory\n");
}

// Into a folder the user may not write to, every kind of output names the
// cause (a database said "No such file or directory"). Permissions do not
// stop root: as root, de4 runs as nobody, in a folder root owns.
TEST(Output, IntoAFolderWithoutWritePermissionSaysSo) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    const std::string other = Install(dir, SmallDatabase(), "TOOLS.DBD", "TOOLS.DBM");
    // The arguments that make another program start de4 as nobody, up to and including de4's own
    // path. Empty means that this user is not root and de4 can be run directly.
    std::vector<std::string> as;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) == 0) {
            as = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", DE4_EXE};
        } else if (::access("/usr/sbin/runuser", X_OK) == 0) {
            as = {"-u", "nobody", "--", DE4_EXE};
        } else {
            GTEST_SKIP() << "running as root, with neither setpriv nor runuser to run as nobody";
        }
    }
    // For root the folder stays open to be entered and read by others (0755), but nobody may not
    // write in it. Any other user owns the folder, so write permission is taken from the owner as
    // well (0555).
    ASSERT_EQ(::chmod(dir.path().c_str(), ::geteuid() == 0 ? 0755 : 0555), 0);
    // Runs de4 with `args`, behind the program that changes the user if one is needed. Only the
    // arguments for runuser begin with "-u", so the first of them tells which program to start.
    const auto run = [&](const std::vector<std::string>& args) {
        if (as.empty()) {
            return De4(args);
        }
        std::vector<std::string> all = as;
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(as[0] == "-u" ? "/usr/sbin/runuser" : "/usr/bin/setpriv", all);
    };
    const struct {
        const char* name;
        std::vector<std::string> more;
        const char* message;
    } cases[] = {
        {"out.csv", {}, "cannot create the output file"},
        {"out.xlsx", {}, "cannot create the output file"},
        {"out.db", {}, "cannot create the database"},
        {"all.db", {other}, "cannot create the database"},  // a batch's database
    };
    // The build may lie in a folder nobody cannot enter (a clone made in a
    // private temporary folder): then de4 cannot even start as nobody.
    if (!as.empty() && run({"--version"}).exit != 0) {
        GTEST_SKIP() << "nobody cannot run " << DE4_EXE << " where it lies";
    }
    // The workbook, the single database and the database shared by two documents are each checked
    // beside the csv, as each must report the system's own reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"export", "-q", "-o", dir / c.name, doc};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.exit, 1);
        EXPECT_THAT(r.err, HasSubstr("de4: " + dir / c.name + ": " + c.message +
                                     ": Permission denied\n"));
        // A refused output must not leave an empty or half-written file under its name.
        EXPECT_FALSE(Exists(dir / c.name));
    }
    ::chmod(dir.path().c_str(), 0700);
}

TEST(Output, ThatCannotBeWrittenIsAnError) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    // Every write to /dev/full fails for lack of space, while opening it succeeds. This exercises
    // the failure on writing, apart from the one on creating a file.
    const RunResult r = De4({"export", doc}, RunSpec::StdoutTo("/dev/full"));
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "de4: stdout: cannot write: No space left on device\n");
}

// A date of width 10 cannot be converted: the scan stops inside the first
// record. Nothing is written, and an older file of the name is kept.
TEST(Output, OfAFailedExportLeavesNothingBehind) {
    TempDir dir;
    DatabaseBuilder db;
    db.AddField(TextField("NAME", 6));
    FieldSpec when = DateField("WHEN");
    when.width = 10;
    db.AddField(when);
    // The text field converts and the date after it does not, so the failure falls in the middle
    // of a record. The message counts fields from 1 (WHEN is field 2) but gives the record's
    // position as a byte from 0.
    db.AddRecord({EncodeText("a"), EncodeDate(1, 2, 3)});
    const std::string doc = Install(dir, db, "BAD.DBD", "BAD.DBM");
    dir.Write("old.csv", std::string("previous\n"));
    // new.csv does not exist before the run and old.csv does: the first must not appear, and the
    // second must keep its content.
    for (const char* name : {"new.csv", "old.csv"}) {
        const RunResult r = De4({"export", "-o", dir / name, doc});
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.err, "de4: " + doc +
                             ": reading stopped inside the record at position 0: field 2 (WHEN)"
                             " could not be converted, after 0 records\n");
    }
    // Checked after both runs: neither new.csv nor a temporary file of either run may be in the
    // folder.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"BAD.DBD", "BAD.DBM", "old.csv"}));
    EXPECT_EQ(ReadFile(dir / "old.csv"), "previous\n");
}

TEST(ScanEnd, ADataFileCutInsideARecordIsWarnedAbout) {
    TempDir dir;
    DatabaseBuilder db = SmallDatabase();
    const int32_t length = db.RecordLength();
    // With a record length of L the file ends at byte 3L + 5. The three whole slots hold two live
    // records and the deleted one, and the last five bytes, from byte 3L on, belong to the record
    // that was cut.
    db.truncateDataAt = static_cast<size_t>(3 * length + 5);  // 3 records (1 deleted) and 5 bytes
    const std::string doc = Install(dir, db, "CUT.DBD", "CUT.DBM");
    const RunResult r = De4({"export", "-o", dir / "out.csv", doc});
    // A cut file is a warning and not a failure: the records before the cut are exported and the
    // exit status stays 0.
    EXPECT_EQ(r.exit, 0);
    EXPECT_THAT(r.err, StartsWith("de4: " + doc +
                                  ": warning: the data file ends inside a record: the last 5 "
                                  "bytes (from byte " + std::to_string(3 * length) + ")"));
    EXPECT_THAT(r.err, HasSubstr(": 2 records, 4 fields, "));
    EXPECT_EQ(ReadFile(dir / "out.csv"), "NAME,QTY,SOLD,PRICE\r\nAnvil,3,12/31/99,19.50\r\n"
                                         "\"Rope, 10 m\",,02/29/00,-0.25\r\n");
}

TEST(ScanEnd, AnEndRecordIsANormalEnd) {
    TempDir dir;
    DatabaseBuilder db = SmallDatabase();
    // The small database fills four slots (three live records and a deleted one), so the end mark
    // sits at byte 4L, for a record length of L. The record added after it takes the sixth slot
    // and the file is 6L long, which leaves the 2L unread bytes that the messages below speak of.
    db.EndRecord(32);
    db.AddRecord({EncodeText("after the end")});
    const std::string doc = Install(dir, db, "END.DBD", "END.DBM");
    const RunResult r = De4({"export", "-q", doc});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, kSmallCsv);
    const int32_t length = db.RecordLength();
    // Normal, but the bytes after the end mark may hold records.
    EXPECT_EQ(r.err, "de4: " + doc + ": warning: the records end at an end mark at byte " +
                         std::to_string(4 * length) + ": the " + std::to_string(2 * length) +
                         " bytes from there to the end of the data file were not read (2 "
                         "record slots of " + std::to_string(length) + " bytes: 1 looks like a "
                         "record and 1 end mark; the option \"keep-going\" may recover it)\n");
    // info reports the same end of the records from the same numbers: it stops at 4L of 6L, with
    // 2L bytes after it.
    const RunResult info = De4({"info", doc});
    EXPECT_THAT(info.out, HasSubstr("records end: records end at byte " +
                                    std::to_string(4 * length) + " of " +
                                    std::to_string(6 * length) + " (an end mark; " +
                                    std::to_string(2 * length) + " bytes after it not read)\n"));
}

TEST(Columns, SelectAndOrderFields) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    // Fields are matched without regard to case and written in the order of the list; the header
    // shows the document's own spelling, so "name" comes out as NAME.
    RunResult r = De4({"export", "-q", "--columns", "PRICE,name", "-f", "tsv", doc});
    EXPECT_EQ(r.exit, 0) << r.err;
    // In tsv neither a comma nor a quote sets a value apart, so "Rope, 10 m" and the quotes around
    // hi are written bare, where csv puts the value with the comma in quotes.
    EXPECT_EQ(r.out, "PRICE\tNAME\n19.50\tAnvil\n-0.25\tRope, 10 m\n1234.57\tSay \"hi\"\n");
    // The summary counts the fields written of the document's, one
    // document or many, export or record.
    const std::string twoOfFour = "de4: " + doc + ": 3 records, 2 of 4 fields, ";
    r = De4({"export", "--columns", "PRICE,name", "-o", "/dev/null", doc});
    EXPECT_THAT(r.err, StartsWith(twoOfFour));
    r = De4({"export", "--columns", "PRICE, name", "-o", dir / "out/", doc, doc});
    EXPECT_THAT(r.err, StartsWith(twoOfFour));
    r = De4({"record", "--columns", "NAME", doc, "0"});
    EXPECT_THAT(r.err, StartsWith("de4: " + doc + ": 1 record, 1 of 4 fields, "));
    // With no --columns the summary gives the plain count, without "of".
    r = De4({"export", "-o", "/dev/null", doc});
    EXPECT_THAT(r.err, StartsWith("de4: " + doc + ": 3 records, 4 fields, "));
}

// The document lacks the field: it fails (another document may have it).
TEST(Columns, WithAnUnknownNameFailsTheDocument) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    const RunResult r = De4({"export", "--columns", "NAME,COLOUR", doc});
    // The list itself is well formed, so this is a failure of the document (1) and not a usage
    // error (2). Nothing is written, not even the column that exists.
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "de4: " + doc +
                         ": --columns: no field named \"COLOUR\" (fields: NAME, QTY, SOLD, PRICE)\n");
}

// Names holding commas and quotes are named as a CSV row holds them, and
// a message lists the fields so that each can be told apart.
TEST(Columns, NamesHoldingCommasAndQuotesAreQuotedAsInCsv) {
    TempDir dir;
    DatabaseBuilder db;
    db.AddField(IntField("CUSTOMER, NO", 4));
    db.AddField(TextField("NAME", 10));
    db.AddField(TextField("SAY \"HI\"", 6));
    // A field whose name begins with a quote can only be given quoted: in \"\"\"Q\" the outer
    // quotes enclose the name, the doubled pair inside stands for one quote, and what is left is a
    // quote followed by Q.
    db.AddField(TextField("\"Q", 4));
    db.AddRecord({EncodeInt(1001, 4), EncodeText("Alder"), EncodeText("hello"), EncodeText("q")});
    const std::string doc = Install(dir, db, "ODD.DBD", "ODD.DBM");
    const struct {
        const char* columns;
        const char* tsv;  // the output, or empty: refused
        const char* error;
    } cases[] = {
        {"\"CUSTOMER, NO\",NAME", "CUSTOMER, NO\tNAME\n1001\tAlder\n", ""},
        {"name,\"customer, no\"", "NAME\tCUSTOMER, NO\nAlder\t1001\n", ""},
        {"\"SAY \"\"HI\"\"\",NAME", "SAY \"HI\"\tNAME\nhello\tAlder\n", ""},
        // A quote inside a name that does not begin with one is the name's.
        {"SAY \"HI\",\"\"\"Q\"", "SAY \"HI\"\t\"Q\nhello\tq\n", ""},
        {"\"NAME\"", "NAME\nAlder\n", ""},
        {"\"CUSTOMER, NO", "", "--columns: a quote left open in \"\"CUSTOMER, NO\""},
        {"\"CUSTOMER\" NO", "",
         "--columns: text after the closing quote of \"CUSTOMER\" in \"\"CUSTOMER\" NO\""},
        {"NAME,,\"Q\"", "", "--columns: empty field name in \"NAME,,\"Q\"\""},
        {"NAME,\"\"", "", "--columns: empty field name in \"NAME,\"\"\""},
        {"NAME,", "", "--columns: empty field name in \"NAME,\""},
        // Blanks around a name are the list's, unless a field has them.
        {"NAME, \"CUSTOMER, NO\"", "NAME\tCUSTOMER, NO\nAlder\t1001\n", ""},
        {"NAME,  SAY \"HI\" ", "NAME\tSAY \"HI\"\nAlder\thello\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        // tsv keeps the names bare in the header, so the expected text shows exactly which fields
        // were chosen.
        const RunResult r = De4({"export", "-q", "-f", "tsv", "--columns", c.columns, doc});
        if (*c.tsv != 0) {
            EXPECT_EQ(r.exit, 0) << r.err;
            EXPECT_EQ(r.out, c.tsv);
        } else {
            // A list that cannot be parsed is a usage error, and its message names no document; a
            // field that is merely not there fails the document with 1, as the runs after this
            // loop show.
            EXPECT_EQ(r.exit, 2);
            EXPECT_EQ(r.err, std::string("de4: ") + c.error + "\n");
        }
    }
    // Every name of the list told apart; in a database of many documents too.
    const std::string fields =
        " (fields: \"CUSTOMER, NO\", NAME, \"SAY \"\"HI\"\"\", \"\"\"Q\")\n";
    // NO is only the tail of \"CUSTOMER, NO\". A name has to match as a whole, so this finds
    // nothing.
    RunResult r = De4({"export", "--columns", "NAME,NO", doc});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "de4: " + doc + ": --columns: no field named \"NO\"" + fields);
    r = De4({"export", "-f", "jsonl", "--columns", "NAME,NO", "-o", dir / "out/", doc, doc});
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, HasSubstr("de4: " + doc + ": --columns: no field named \"NO\"" + fields));
}

TEST(Dates, IsoWithInvalidOnesCounted) {
    TempDir dir;
    DatabaseBuilder db;
    db.AddField(DateField("D"));
    // The six characters are month, day and year, stored as text so that impossible dates can be
    // written too. The first two are valid (2000 was a leap year). 02/29/99, month 13 and the
    // letters are not, which makes the three in the warning. The blank date is printed as stored
    // but is not counted.
    for (const char* stored : {"123199", "022900", "022999", "133199", "ABCDEF", "      "}) {
        db.AddRecord({EncodeText(stored)});
    }
    const std::string doc = Install(dir, db, "D.DBD", "D.DBM");
    RunResult r = De4({"export", "--date-format", "iso", "--no-header", doc});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "1999-12-31\r\n2000-02-29\r\n02/29/99\r\n13/31/99\r\nAB/CD/EF\r\n  /  /  \r\n");
    // The first invalid date is in the third record, which begins at byte 2 * RecordLength().
    EXPECT_THAT(r.err, StartsWith("de4: " + doc +
                                  ": warning: 3 values of date fields are not a valid date and "
                                  "were left as stored (the first in the record at byte " +
                                  std::to_string(2 * db.RecordLength()) + ")\n"));
    // The stored bytes are the same, but the pivot changes how the year is read: 99 is still 1999,
    // while the second record stops being a valid date and is printed as stored.
    r = De4({"export", "-q", "--date-format", "iso", "--century-pivot", "0", "--no-header", doc});
    // 00 is 1900 now, which was no leap year.
    EXPECT_THAT(r.out, StartsWith("1999-12-31\r\n02/29/00\r\n"));
}

// A command line that is wrong in itself, and the whole of what stderr must then hold.
struct UsageCase {
    std::vector<std::string> args;
    const char* message;
};

TEST(Usage, ErrorsExitWithTwo) {
    // No such file is created. The mistakes must be found before any document is opened, or the
    // runs would end with 1 and \"cannot open\" instead.
    const std::string doc = "x.DBD";
    const UsageCase cases[] = {
        {{}, "de4: no command given (try de4 --help)\n"},
        {{"convert", doc}, "de4: unknown command \"convert\" (try de4 --help)\n"},
        {{"export"}, "de4: no file given (see de4 export --help)\n"},
        {{"export", "--frobnicate", doc}, "de4: unknown option --frobnicate (see de4 export --help)\n"},
        {{"export", "-x", doc}, "de4: unknown option -x (see de4 export --help)\n"},
        {{"schema", "--no-header", doc}, "de4: unknown option --no-header (see de4 schema --help)\n"},
        {{"export", doc, "-f"}, "de4: option -f needs a value (see de4 export --help)\n"},
        {{"export", "-f", "xml", doc},
         "de4: -f: unknown format \"xml\" (formats: csv, tsv, jsonl, json, text, sql, sqlite, xlsx)\n"},
        {{"export", "--quote", "some", doc}, "de4: --quote: expected minimal, all or none, not \"some\"\n"},
        {{"export", "-d", ";;", doc},
         "de4: -d: expected one character other than a quote or line break (or \\t), not \";;\"\n"},
        {{"export", "--century-pivot", "101", doc},
         "de4: --century-pivot: expected a number from 0 to 100, not \"101\"\n"},
        {{"export", "--encoding", "NO-SUCH-CODEPAGE", doc},
         "de4: --encoding: unknown encoding NO-SUCH-CODEPAGE (see iconv -l)\n"},
        {{"export", "-f", "sql", "--copy", doc},
         "de4: --copy: only for the format sql under the dialect postgres (see de4 export --help)\n"},
        {{"export", "-f", "xlsx", doc},
         "de4: xlsx writes a workbook file: give its name with -o (see de4 export --help)\n"},
        {{"record", "-f", "xlsx", doc, "0"},
         "de4: record: -f xlsx writes no stream; use another format (see de4 record --help)\n"},
        {{"record", doc}, "de4: record takes a file and a record position (see de4 record --help)\n"},
        {{"schema", "--json", "--sql", doc}, "de4: --json and --sql: choose one (see de4 schema --help)\n"},
        {{"record", doc, "-5"}, "de4: unknown option -5 (see de4 record --help)\n"},
        {{"record", doc, "12x"}, "de4: POS: expected a number from 0 to 2147483647, not \"12x\"\n"},
        {{"export", doc, doc},
         "de4: several documents cannot all go to standard output: give -o a directory, for one "
         "output file each (see de4 export --help)\n"},
    };
    // Exit status 2 sets a wrong command line apart from a document that failed, which gives 1.
    // Since stdout has to stay empty, a script reading it never takes a message for data.
    for (const UsageCase& c : cases) {
        const RunResult r = De4(c.args);
        EXPECT_EQ(r.exit, 2) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Usage, RecursiveWithoutAFolderIsWarnedAbout) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    RunResult r = De4({"export", "-q", "-r", doc});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "de4: warning: -r/--recursive has no effect without a folder among the "
                     "files\n");
    // With a folder among the operands -r has something to act on, so the same option must now
    // pass without the warning.
    r = De4({"export", "-q", "-r", "-o", dir / "out/", dir.path()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST(Usage, HelpOnEveryCommandGoesToStdout) {
    for (const char* command : {"schema", "export", "record", "info", "trace"}) {
        const RunResult r = De4({command, "--help"});
        EXPECT_EQ(r.exit, 0) << command;
        EXPECT_THAT(r.out, StartsWith(std::string("Usage: de4 ") + command + " "));
        EXPECT_EQ(r.err, "");
    }
    // The type is spelled out on the first element so that the list as a whole has one; the bare
    // braces after it are converted to that type.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
        const RunResult r = De4(args);
        EXPECT_EQ(r.exit, 0);
        EXPECT_THAT(r.out, HasSubstr("Usage: de4 COMMAND"));
    }
    const RunResult v = De4({"--version"});
    EXPECT_EQ(v.exit, 0);
    EXPECT_THAT(v.out, StartsWith("de4 "));
}

TEST(Filter, IsFoundByOptionAndEnvironment) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    RunResult r = De4({"export", "-q", "--filter", DE4_FILTER_LIB, doc});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, kSmallCsv);
    // The environment variable is shown to be read by the failure it causes: the file it names
    // does not exist, and the message gives that path.
    r = De4({"export", "-q", doc}, RunSpec::WithEnv("DE4_FILTER=" + dir / "missing.so"));
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, StartsWith("de4: cannot load the filter " + dir / "missing.so" + ": "));
    // This file exists but is a definition file and not a library, so the loading itself has to
    // fail. Only the beginning of the message is compared, as the reason after it is the system's.
    r = De4({"export", "-q", "--filter", dir / "SALES.DBD", doc});
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, StartsWith("de4: cannot load the filter " + dir / "SALES.DBD"));
}

TEST(Options, BufferSizeAndEncodingChangeNothingButWhatTheySay) {
    TempDir dir;
    DatabaseBuilder db = SmallDatabase();
    // In the DOS code page the two bytes are ü and ß, which is how the plain run must show them.
    // Read as CP1252 the first has no meaning and becomes U+FFFD, and the second is á.
    db.AddRecord({EncodeText("\x81\xE1"), EncodeInt(0, 2), EncodeDate(1, 1, 1), EncodeFloat64(0)});
    const std::string doc = Install(dir, db, "SALES.DBD", "SALES.DBM");
    const RunResult plain = De4({"export", "-q", "--no-header", doc});
    EXPECT_THAT(plain.out, HasSubstr("\r\nüß,0,01/01/01,0.00\r\n"));
    // The size of the buffer may change how the file is read, but the output has to stay the same
    // byte for byte.
    EXPECT_EQ(De4({"export", "-q", "--no-header", "--buffer-kb", "1", doc}).out, plain.out);
    EXPECT_THAT(De4({"export", "-q", "--no-header", "--encoding", "CP1252", doc}).out,
                HasSubstr("\r\n\xEF\xBF\xBD\xC3\xA1,0,"));  // 0x81 is undefined in CP1252
}

}  // namespace
}  // namespace libde4test
