// End-to-end runs of de4 on what a user rescuing the only copy of a
// database may get wrong: an output named like an input, a mistyped
// record position, file names beyond ASCII, data that is lost or doubtful.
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
using namespace de4test;

// Built from a macro the build must define. The string is a namespace-scope object declared before
// the case tables below, and the tests read the sample from this directory without writing there.
const std::string kSampleDir = std::string(DE4_SOURCE_DIR) + "/examples/customers";

// A copy of the sample in a temporary directory, with its files' bytes
// for checking them unchanged.
struct SampleCopy {
    // Owns the directory behind both paths: dbd and dbm name real files only while this SampleCopy
    // lives. TempDir cannot be copied, so a SampleCopy cannot be either.
    TempDir dir;
    std::string dbd, dbm;
    // Taken from the source tree, not read back from the copies, so a comparison still holds
    // against the original contents after de4 has run on the copies.
    std::string dbdBytes, dbmBytes;
    SampleCopy() {
        dbdBytes = ReadFile(kSampleDir + "/CUSTOMER.DBD");
        dbmBytes = ReadFile(kSampleDir + "/CUSTOMER.DBM");
        dbd = dir.Write("CUSTOMER.DBD", dbdBytes);
        dbm = dir.Write("CUSTOMER.DBM", dbmBytes);
    }
    // Uses EXPECT rather than ASSERT so that both files are compared even when the first one
    // differs.
    void ExpectUnchanged() const {
        EXPECT_EQ(ReadFile(dbd), dbdBytes);
        EXPECT_EQ(ReadFile(dbm), dbmBytes);
    }
};

// ---- no output ever lands on an input -------------------------------

struct ClashCase {
    // Becomes the end of the test's name through the generator below, so it must be unique and
    // hold only letters, digits and underscores.
    const char* label;
    // The output's name and how it is made to be an input.
    const char* output;
    // With kSameName the input's own path is passed as the output and `output` stays unused; the
    // other two create `output` as a link to the input.
    enum { kSameName, kHardLink, kSymlink } how;
    const char* input;  // "dbd" or "dbm"
};

// GoogleTest registers the instances as Ways/OutputOnInput, so the plain TESTs further down can
// use the suite name OutputOnInput without clashing with this fixture.
class OutputOnInput : public ::testing::TestWithParam<ClashCase> {};

TEST_P(OutputOnInput, IsAUsageErrorAndTouchesNothing) {
    const ClashCase& k = GetParam();
    SampleCopy s;
    // Binds to the member of `s`, and a value of `k.input` other than "dbd" selects the data file.
    // This exact path must appear in the message, even for the data file, which the command line
    // does not mention.
    const std::string& input = std::string(k.input) == "dbd" ? s.dbd : s.dbm;
    std::string out = input;
    if (k.how == ClashCase::kHardLink) {
        out = s.dir / k.output;
        // A hard link has a path of its own and no target to resolve, so comparing names cannot
        // reveal it; the two paths share only the file's identity. The ASSERT matters: without the
        // link, `out` would be an ordinary new name and the runs below would test nothing.
        ASSERT_EQ(::link(input.c_str(), out.c_str()), 0);
    } else if (k.how == ClashCase::kSymlink) {
        out = s.dir / k.output;
        ASSERT_EQ(::symlink(input.c_str(), out.c_str()), 0);
    }
    // One run for each way of writing tried here: plain text, a database file, SQL with --replace,
    // a single record, and a trace. The definition is the document in all of them, also where the
    // clash is with the data file.
    const std::vector<std::vector<std::string>> runs = {
        {"export", "-o", out, s.dbd},
        {"export", "-f", "sqlite", "-o", out, s.dbd},
        {"export", "-f", "sql", "--replace", "-o", out, s.dbd},
        {"record", "-o", out, s.dbd, "0"},
        {"trace", "-o", out, s.dbd},
    };
    for (const auto& args : runs) {
        const RunResult r = De4(args);
        // Exit status 2 marks a usage error; the tests below expect 1 where the command line is
        // well formed but the work fails.
        EXPECT_EQ(r.exit, 2) << args[0] << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr("the output " + out + " is the input " + input)) << args[0];
        // Checked inside the loop, so damage is reported with the run that did it and does not
        // carry over unnoticed into the next command.
        s.ExpectUnchanged();
    }
    // Nothing beside the files either: no temporary, no journal.
    std::vector<std::string> expected = {"CUSTOMER.DBD", "CUSTOMER.DBM"};
    // With a link, the link itself is a third name and must survive the refused runs. List()
    // answers sorted names, so the expected ones are sorted as well.
    if (k.how != ClashCase::kSameName) {
        expected.push_back(k.output);
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(s.dir.List(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OutputOnInput,
    ::testing::Values(ClashCase{"DefinitionByName", "", ClashCase::kSameName, "dbd"},
                      ClashCase{"DataByName", "", ClashCase::kSameName, "dbm"},
                      ClashCase{"DefinitionByHardLink", "out.csv", ClashCase::kHardLink, "dbd"},
                      ClashCase{"DataByHardLink", "out.csv", ClashCase::kHardLink, "dbm"},
                      ClashCase{"DefinitionBySymlink", "out.csv", ClashCase::kSymlink, "dbd"},
                      ClashCase{"DataBySymlink", "out.db", ClashCase::kSymlink, "dbm"}),
    [](const ::testing::TestParamInfo<ClashCase>& info) { return info.param.label; });

TEST(OutputOnInput, EveryFileOfAnOutputDirectoryIsChecked) {
    SampleCopy s;
    TempDir other;
    // This document goes first on the command line while the clash belongs to the second one. If
    // outputs were checked one at a time, just before writing each, SALES.csv would already exist
    // when the clash is found.
    const std::string second = Install(other, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    // Outputs in a directory are named NAME.csv, which no input is called:
    // only a link can make one an input. out/CUSTOMER.csv leads to the
    // sample's data file; SALES.csv, the first document's, must not be
    // written either.
    TempDir out;
    ASSERT_EQ(::symlink(s.dbm.c_str(), (out / "CUSTOMER.csv").c_str()), 0);
    // The trailing slash goes with the output being a directory, in which each document gets a
    // file named after it.
    const RunResult r = De4({"export", "-q", "-o", out.path() + "/", second, s.dbd});
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr("the output " + out.path() + "/CUSTOMER.csv is the input " +
                                 s.dbm));
    EXPECT_EQ(out.List(), std::vector<std::string>{"CUSTOMER.csv"});  // SALES.csv not written
    s.ExpectUnchanged();
}

// The counterpart of the refusals: sharing a directory, and even the stem CUSTOMER, with the
// inputs is no clash. A check that is too broad fails here.
TEST(OutputOnInput, AnOutputBesideTheInputsIsFine) {
    SampleCopy s;
    const RunResult r = De4({"export", "-q", "-o", s.dir / "CUSTOMER.csv", s.dbd});
    EXPECT_EQ(r.exit, 0) << r.err;
    s.ExpectUnchanged();
}

// ---- record POS takes record starts only ------------------------------

TEST(RecordPosition, AMistypedPositionIsRefused) {
    // Records take 112 bytes, so 1, 2 and 4 lie inside the first, 113 and 114 inside the second,
    // and 673 is one byte past the start of the seventh (6 * 112 = 672). The last one is the near
    // miss of the position accepted below.
    for (const char* pos : {"1", "2", "4", "113", "114", "673"}) {
        const RunResult r = De4({"record", kSampleDir + "/CUSTOMER.DBD", pos});
        EXPECT_EQ(r.exit, 1) << pos;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "de4: " + kSampleDir + "/CUSTOMER.DBD: no record starts at byte " + pos +
                             " (records start at 0, 112, 224, \u2026)\n");
    }
    const RunResult ok = De4({"record", kSampleDir + "/CUSTOMER.DBD", "672"});
    EXPECT_EQ(ok.exit, 0) << ok.err;
    EXPECT_THAT(ok.out, HasSubstr("Lindqvist Marine"));
}

// ---- file names stay as the file system has them ----------------------

class FileNames : public ::testing::TestWithParam<const char*> {};

TEST_P(FileNames, StayUtf8InTablesJsonAndMessages) {
    const std::string stem = GetParam();
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), stem + ".DBD", stem + ".DBM");
    // The outputs land beside the document, so the directory export at the end also meets these
    // out.* files and must still succeed.
    for (const char* format : {"csv", "tsv", "jsonl", "json", "text", "sql", "sqlite"}) {
        const std::string out = dir / (std::string("out.") + format);
        const RunResult r = De4({"export", "-f", format, "-o", out, doc});
        EXPECT_EQ(r.exit, 0) << format << ": " << r.err;
        // Only the start is compared, as the summary line goes on after the field count. It is
        // printed because -q is not given.
        EXPECT_THAT(r.err, ::testing::StartsWith("de4: " + doc + ": 3 records, 4 fields"))
            << format;
        if (std::string(format) == "sql" || std::string(format) == "sqlite") {
            // The schema's text lies in the database file as it is.
            EXPECT_THAT(ReadFile(out), HasSubstr("CREATE TABLE \"" + stem + "\"")) << format;
        }
    }
    const RunResult info = De4({"info", "--json", doc});
    EXPECT_EQ(info.exit, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("\"document\":\"" + doc + "\""));
    // The / binds tighter than +, so TempDir's operator builds the whole path first and the quotes
    // are joined on afterwards.
    EXPECT_THAT(info.out, HasSubstr("\"data_file\":\"" + dir / (stem + ".DBM") + "\""));
    const RunResult schema = De4({"schema", "--json", doc});
    EXPECT_THAT(schema.out, HasSubstr("\"document\":\"" + doc + "\""));
    const RunResult sql = De4({"schema", "--sql", doc});
    EXPECT_THAT(sql.out, HasSubstr("CREATE TABLE \"" + stem + "\""));
    // Into one database from a directory: the table's name too.
    const RunResult batch = De4({"export", "-q", "-f", "sqlite", "-o", dir / "all.db", dir.path()});
    EXPECT_EQ(batch.exit, 0) << batch.err;
    EXPECT_THAT(ReadFile(dir / "all.db"), HasSubstr("CREATE TABLE \"" + stem + "\""));
}

// One name with a space and a Latin letter beyond ASCII, one with no ASCII letter at all. There is
// no name generator, so GoogleTest numbers the instances; the values themselves would not be valid
// test names.
INSTANTIATE_TEST_SUITE_P(Names, FileNames, ::testing::Values("Kunden M\u00fcller", "\u5ba2\u6237"));

// ---- --columns with a name twice --------------------------------------

TEST(Columns, ANameTwiceIsAUsageError) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    // The second list repeats a field in another case and not next to its twin: QTY and qty count
    // as one field, and comparing neighbours is not enough to find it.
    for (const char* columns : {"NAME,NAME", "QTY,NAME,qty"}) {
        for (const char* format : {"csv", "jsonl"}) {
            const RunResult r = De4({"export", "-f", format, "--columns", columns, doc});
            EXPECT_EQ(r.exit, 2) << columns << " " << format;
            // Standard output is the target here, so the refusal has to come before even the
            // header is written.
            EXPECT_EQ(r.out, "");
            EXPECT_THAT(r.err, HasSubstr("--columns: the field \"")) << r.err;
        }
    }
    // The record command shares the rule. Status 2 also tells this refusal from that of a wrong
    // position, which gives 1.
    EXPECT_EQ(De4({"record", "--columns", "NAME,NAME", doc, "0"}).exit, 2);
}

// ---- warnings wherever data may be lost, and --strict -------------------

struct WarningCase {
    const char* label;
    // A plain function pointer, so the lambdas in the table cannot capture; whatever a case needs
    // has to come from globals or be built inside it.
    std::string (*make)(const TempDir& dir);  // answers the document
    std::vector<std::string> options;
    // Compared as the complete text of the line, so a change of wording in de4 has to be made here
    // too.
    std::string warning;  // after "de4: DOC: warning: "
};

// Pairs the sample's intact definition with the given data, so that whatever de4 warns about comes
// from the data alone.
std::string SampleWithData(const TempDir& dir, const std::string& data) {
    dir.Write("CUSTOMER.DBM", data);
    return dir.Write("CUSTOMER.DBD", ReadFile(kSampleDir + "/CUSTOMER.DBD"));
}

// The numbers follow from the sample's 112-byte records. Cut to 50 bytes, it holds no whole
// record; cut to 113, it holds one record plus a single byte at offset 112. One text includes
// SmallDatabase().RecordLength(), which is therefore called while this table is initialised.
const WarningCase kWarningCases[] = {
    {"DataFileShorterThanARecord",
     [](const TempDir& d) { return SampleWithData(d, ReadFile(kSampleDir + "/CUSTOMER.DBM").substr(0, 50)); },
     {},
     "the data file holds no record: its 50 bytes are fewer than a record takes, or begin "
     "with an end mark; the file may be cut short"},
    {"DataFileCutInsideARecord",
     [](const TempDir& d) { return SampleWithData(d, ReadFile(kSampleDir + "/CUSTOMER.DBM").substr(0, 113)); },
     {},
     "the data file ends inside a record: the last 1 byte (from byte 112) hold no complete "
     "record and were not read; the file may be cut short"},
    {"EndMarkAtTheFirstByte",
     [](const TempDir& d) {
         std::string data = ReadFile(kSampleDir + "/CUSTOMER.DBM");
         // Byte 0 is the status byte of the first record, so reading ends before any record: all
         // 40 * 112 = 4480 bytes stay unread, and the other 39 slots still look like records. The
         // cast is needed because 0xFF does not fit a signed char.
         data[0] = static_cast<char>(0xFF);
         return SampleWithData(d, data);
     },
     {},
     "the records end at an end mark at byte 0: the 4480 bytes from there to the end of the "
     "data file were not read (40 record slots of 112 bytes: 39 look like records and 1 end "
     "mark; the option \"keep-going\" may recover them)"},
    {"QuoteNoneLeavesValuesAmbiguous",
     [](const TempDir& d) { return Install(d, SmallDatabase(), "SALES.DBD", "SALES.DBM"); },
     {"--quote", "none"},
     "under the option \"quote\" \"none\", 2 values hold the delimiter, a quote or a line break and cannot be told "
     "apart from their neighbours (the first in the record at byte " +
         std::to_string(SmallDatabase().RecordLength()) + ")"},
    {"InvalidDates",
     [](const TempDir& d) {
         DatabaseBuilder db;
         db.AddField(DateField("D"));
         // Month, day, year: 133199 has a month 13, and 022999 a 29 February in a year ending in
         // 99, which is odd and so no leap year. Two good dates come first, so the first bad one
         // is in the third record, at byte 2 * 9 = 18.
         for (const char* stored : {"123199", "123199", "133199", "022999"}) {
             db.AddRecord({EncodeText(stored)});
         }
         return Install(d, db, "D.DBD", "D.DBM");
     },
     {"--date-format", "iso"},
     "2 values of date fields are not a valid date and were left as stored (the first in the "
     "record at byte 18)"},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, the
// struct would be dumped as raw bytes, pointers included.
void PrintTo(const WarningCase& k, std::ostream* os) { *os << k.label; }

class Warning : public ::testing::TestWithParam<WarningCase> {};

TEST_P(Warning, IsGivenOnEveryExportAndFailsUnderStrict) {
    const WarningCase& k = GetParam();
    TempDir dir;
    const std::string doc = k.make(dir);
    const std::string line = "de4: " + doc + ": warning: " + k.warning + "\n";
    for (const char* format : {"csv", "sqlite"}) {
        // -q leaves out the summary, so the warning has to be the only thing on standard error and
        // can be compared whole.
        std::vector<std::string> args = {"export", "-q", "-f", format, "-o", dir / "out"};
        args.insert(args.end(), k.options.begin(), k.options.end());
        // Under sqlite, --quote has no effect and would bring a different warning, so this case
        // runs for csv only.
        if (std::string(format) == "sqlite" && !k.options.empty() && k.options[0] == "--quote") {
            continue;  // csv's own
        }
        args.push_back(doc);
        RunResult r = De4(args);
        EXPECT_EQ(r.exit, 0) << format;
        EXPECT_EQ(r.err, line) << format;
        // Removed so that the Exists check after the --strict run proves that run wrote the file,
        // and not the one before it.
        std::remove((dir / "out").c_str());
        // Goes in after the command name, which is at index 0.
        args.insert(args.begin() + 1, "--strict");
        r = De4(args);
        EXPECT_EQ(r.exit, 1) << format << " --strict";
        EXPECT_EQ(r.err, line) << format;
        EXPECT_TRUE(Exists(dir / "out")) << "written all the same";
        // The next format uses the same name; a csv file left here would be in the way of the
        // sqlite export.
        std::remove((dir / "out").c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Warning, ::testing::ValuesIn(kWarningCases),
                         [](const ::testing::TestParamInfo<WarningCase>& info) {
                             return info.param.label;
                         });

// Shows that --strict alone does not change the status: the intact sample gives no warning, so the
// run succeeds silently.
TEST(Warning, StrictWithoutWarningsSucceeds) {
    const RunResult r = De4({"export", "-q", "--strict", "-o", "/dev/null", kSampleDir + "/CUSTOMER.DBD"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// ---- --keep-going: salvage ----------------------------------------------

// Five records; the ones at `broken` hold a choice that does not exist.
DatabaseBuilder WithBrokenRecords(std::vector<int> broken, bool choiceFirst) {
    DatabaseBuilder db;
    // The position matters because a record whose first value fails is treated by the filter as
    // the end of the records, while a failure in a later field is not.
    if (choiceFirst) {
        db.AddField(ChoiceField("KIND", {"small", "large"}));
        db.AddField(TextField("NAME", 8));
    } else {
        db.AddField(TextField("NAME", 8));
        db.AddField(ChoiceField("KIND", {"small", "large"}));
    }
    db.AddField(IntField("N", 2));
    // The index is stored in both NAME and N, so the rows that come out tell which records
    // survived.
    for (int i = 0; i < 5; ++i) {
        // The list has two choices, numbered from 1. Sound records alternate between 1 and 2; a
        // broken one stores 9, which lies past the end of the list.
        const bool bad = std::find(broken.begin(), broken.end(), i) != broken.end();
        std::vector<Bytes> values = {EncodeText("rec " + std::to_string(i)),
                                     EncodeChoice(bad ? 9 : 1 + i % 2), EncodeInt(i, 2)};
        if (choiceFirst) {
            // Values must come in the order in which the fields were added; N is third in both
            // layouts, so only the first two change places.
            std::swap(values[0], values[1]);
        }
        db.AddRecord(values);
    }
    return db;
}

TEST(KeepGoing, PassesOverABrokenRecordAndConvertsTheOthers) {
    for (const bool choiceFirst : {false, true}) {
        TempDir dir;
        const DatabaseBuilder db = WithBrokenRecords({2}, choiceFirst);
        const std::string doc = Install(dir, db, "BAD.DBD", "BAD.DBM");
        // Messages number the fields from 1.
        const std::string kind = choiceFirst ? "1 (KIND)" : "2 (KIND)";
        const std::string bad = std::to_string(2 * db.RecordLength());

        // Without the option: all or nothing, as before.
        RunResult r = De4({"export", "-o", dir / "out.csv", doc});
        EXPECT_EQ(r.exit, 1);
        EXPECT_FALSE(Exists(dir / "out.csv"));

        // KIND is not among the columns, yet record 2 is still dropped: a field that cannot be
        // converted costs the whole record, whether or not it is exported.
        r = De4({"export", "--keep-going", "-f", "jsonl", "--columns", "NAME,N", doc});
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out,
                  "{\"NAME\":\"rec 0\",\"N\":0}\n{\"NAME\":\"rec 1\",\"N\":1}\n"
                  "{\"NAME\":\"rec 3\",\"N\":3}\n{\"NAME\":\"rec 4\",\"N\":4}\n")
            << "choice first: " << choiceFirst;
        EXPECT_THAT(r.err, HasSubstr("de4: " + doc + ": warning: the record at byte " + bad +
                                     " was passed over: field " + kind +
                                     " could not be converted\n"));
        EXPECT_THAT(r.err, HasSubstr("de4: " + doc + ": 4 records converted, 1 skipped, 2 of 3 fields"));
        // Passing over a record counts as a warning, so --strict turns the otherwise successful
        // run into status 1.
        EXPECT_EQ(De4({"export", "--keep-going", "--strict", "-o", "/dev/null", doc}).exit, 1);
    }
}

TEST(KeepGoing, EveryBrokenRecordIsNamedAndTheFirstAndLastToo) {
    TempDir dir;
    // Two broken records in a row at the very start and one at the very end, which leaves 2 and 3.
    // Nothing good comes before the first failure, and nothing follows the last.
    const DatabaseBuilder db = WithBrokenRecords({0, 1, 4}, false);
    const std::string doc = Install(dir, db, "BAD.DBD", "BAD.DBM");
    const RunResult r = De4({"export", "--keep-going", "-f", "sqlite", "-o", dir / "out.db", doc});
    EXPECT_EQ(r.exit, 0) << r.err;
    for (int i : {0, 1, 4}) {
        EXPECT_THAT(r.err, HasSubstr("the record at byte " + std::to_string(i * db.RecordLength()) +
                                     " was passed over"));
    }
    EXPECT_THAT(r.err, HasSubstr(": 2 records converted, 3 skipped, 3 fields"));
    const RunResult csv = De4({"export", "-q", "--keep-going", "--columns", "N", doc});
    EXPECT_EQ(csv.out, "N\r\n2\r\n3\r\n");
}

// The filter ends a record whose first value fails as it ends the records;
// without --keep-going that is an error, not a quiet end after 2 records.
TEST(KeepGoing, WithoutItARecordWhoseFirstValueFailsIsNoEnd) {
    TempDir dir;
    const DatabaseBuilder db = WithBrokenRecords({2}, true);
    const std::string doc = Install(dir, db, "BAD.DBD", "BAD.DBM");
    const RunResult r = De4({"export", "-o", dir / "out.csv", doc});
    EXPECT_EQ(r.exit, 1);
    // The whole of standard error is compared, so the failure must not be accompanied by a summary
    // that suggests a finished export.
    EXPECT_EQ(r.err, "de4: " + doc + ": reading stopped inside the record at position " +
                         std::to_string(2 * db.RecordLength()) +
                         ": field 1 (KIND) could not be converted, after 2 records\n");
    EXPECT_FALSE(Exists(dir / "out.csv"));
    // The trace shows the filter as it is: its end break after 2 records.
    const RunResult trace = De4({"trace", doc});
    // The leading line break ties the match to the start of a line.
    EXPECT_THAT(trace.out, HasSubstr("\nbreak 2 0\nend 2 records"));
}

// A definition file cut short: the choices' texts lie at its end, so the
// records that need them fail. The records before are kept with a warning.
TEST(KeepGoing, KeepsWhatACutDefinitionFileGaveAndSaysSo) {
    TempDir dir;
    DatabaseBuilder db;
    db.AddField(TextField("NAME", 8));
    db.AddField(ChoiceField("KIND", {"small", "large"}));
    for (int i = 0; i < 6; ++i) {
        // Records 0 to 3 store choice 0, which picks no text from the list; records 4 and 5 store
        // 2, "large", the last text in the list.
        db.AddRecord({EncodeText("rec " + std::to_string(i)), EncodeChoice(i < 4 ? 0 : 2)});
    }
    const BuiltDatabase built = db.Build();
    dir.Write("CUT.DBM", built.data);
    // A single byte is enough, since the texts of the choices end the file. The data file is
    // written whole.
    const Bytes cut(built.definition.begin(), built.definition.end() - 1);
    const std::string doc = dir.Write("CUT.DBD", cut);
    RunResult r = De4({"export", "-q", "-o", dir / "all.csv", doc});
    // If the cut did not break the plain export, the checks after it would say nothing about
    // salvage, so the test stops here.
    ASSERT_EQ(r.exit, 1) << "the fixture must fail without the option";
    r = De4({"export", "--keep-going", "--columns", "NAME", doc});
    EXPECT_EQ(r.exit, 0) << r.err;
    // Only the four records before the damage are pinned down; what may follow them is left open.
    EXPECT_THAT(r.out, ::testing::StartsWith("NAME\r\nrec 0\r\nrec 1\r\nrec 2\r\nrec 3\r\n"));
    EXPECT_THAT(r.err, HasSubstr("field 2 (KIND) could not be converted")) << r.err;
    EXPECT_THAT(r.err, HasSubstr("converted, ")) << r.err;
}

// ---- messages and options ----------------------------------------------

TEST(Messages, ADataFileGivenForTheDefinitionNamesTheDefinitionFile) {
    SampleCopy s;
    RunResult r = De4({"export", s.dbm});
    EXPECT_EQ(r.exit, 1);
    // The suggested definition is the real neighbour in the directory, so the message ends without
    // a remark that it is missing.
    EXPECT_EQ(r.err, "de4: " + s.dbm +
                         ": not a DataEase 4.x definition file (it looks like a data file: give "
                         "its definition file, " + s.dbd + ")\n");
    TempDir alone;
    // The same bytes with no definition beside them. The suggestion keeps the stem and takes the
    // extension DBD, and must add that there is no such file.
    const std::string lone = alone.Write("LONE.dbm", s.dbmBytes);
    r = De4({"info", lone});
    EXPECT_THAT(r.err, HasSubstr("give its definition file, " + alone / "LONE.DBD" +
                                 ", which is not there)"));
}

TEST(Messages, ADatabaseThatCannotBeCreatedSaysWhy) {
    TempDir dir;
    // The directory "missing" does not exist, so opening the database fails and the system's
    // reason has to reach the user. This is status 1, as the command line itself is in order.
    const RunResult r = De4({"export", "-f", "sqlite", "-o", dir / "missing/x.db",
                             kSampleDir + "/CUSTOMER.DBD"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "de4: " + dir / "missing/x.db" +
                         ": cannot create the database: No such file or directory\n");
}

TEST(Options, ThoseOfEveryCommandMayComeBeforeIt) {
    const std::string doc = kSampleDir + "/CUSTOMER.DBD";
    const RunResult after = De4({"export", "--encoding", "CP850", "-q", doc});
    // This run is the reference for the comparisons below, so there is no point in going on if it
    // fails.
    ASSERT_EQ(after.exit, 0) << after.err;
    // Covers a value as a separate argument, a value joined with =, and several options in a row.
    // The values CP850 and 8 must not be mistaken for the command.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--encoding", "CP850", "export", "-q", doc},
          std::vector<std::string>{"--encoding=CP850", "-q", "export", doc},
          std::vector<std::string>{"-q", "--buffer-kb", "8", "--encoding", "CP850", "export", doc}}) {
        const RunResult r = De4(args);
        EXPECT_EQ(r.exit, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, after.out) << args[0];
        EXPECT_EQ(r.err, "");
    }
    // --columns is not an option of every command, so ahead of the command it is refused, with a
    // message that says where it belongs.
    const RunResult wrong = De4({"--columns", "NAME", "export", doc});
    EXPECT_EQ(wrong.exit, 2);
    EXPECT_THAT(wrong.err, HasSubstr("option --columns goes after the command"));
}

TEST(Options, WithoutEffectGetAWarning) {
    const std::string doc = kSampleDir + "/CUSTOMER.DBD";
    const TempDir dir;
    // One case passes this path without -f and expects no warning about the pivot, so the .xlsx
    // ending has to select the format there.
    const std::string book = dir / "book.xlsx";
    const struct {
        std::vector<std::string> args;
        const char* warning;  // empty: none
    } cases[] = {
        {{"export", "-f", "jsonl", "-d", ";"}, "-d/--delimiter has no effect on -f jsonl"},
        {{"export", "-f", "tsv", "--quote", "all"}, "--quote has no effect on -f tsv"},
        {{"export", "-f", "json", "--no-header"}, "--no-header has no effect on -f json"},
        {{"export", "--dialect", "postgres"}, "--dialect has no effect on -f csv"},
        {{"export", "--replace"}, "--replace has no effect on -f csv"},
        {{"export", "-f", "json", "--bom"}, "--bom has no effect on -f json"},
        {{"export", "-f", "tsv", "--bom"}, ""},
        {{"export", "-f", "sql", "--null", "NULL"},
         "--null has no effect on -f sql (a value without content is NULL)"},
        {{"export", "--century-pivot", "30"},
         "--century-pivot has no effect without --date-format iso or -f xlsx"},
        {{"schema", "--dialect", "postgres"}, "--dialect has no effect without --sql"},
        {{"record", "-f", "json", "-d", ";"}, "-d/--delimiter has no effect on -f json"},
        {{"export", "-f", "tsv", "--no-header", "--null", "-"}, ""},
        {{"export", "--date-format", "iso", "--century-pivot", "30", "-d", ";"}, ""},
        {{"schema", "--sql", "--dialect", "postgres"}, ""},
        {{"export", "-f", "xlsx", "-o", book, "--null", "-"},
         "--null has no effect on -f xlsx (a value without content is an empty cell)"},
        {{"export", "-f", "xlsx", "-o", book, "--no-header"}, "--no-header has no effect on -f xlsx"},
        {{"export", "-f", "xlsx", "-o", book, "--date-format", "iso", "--columns", "NAME"}, ""},
        // A workbook's dates take the pivot under raw dates too.
        {{"export", "-o", book, "--century-pivot", "30"}, ""},
        {{"export", "-f", "sql", "--dialect", "postgres", "--copy"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Added after the command so that no summary mixes with the warning. The messages below
        // use c.args[1], the option under test, and not args[1], which is now -q.
        args.insert(args.begin() + 1, "-q");
        args.push_back(doc);
        // The record command needs a position after the document; 0 is the start of the first
        // record.
        if (args[0] == "record") {
            args.push_back("0");
        }
        const RunResult r = De4(args);
        EXPECT_EQ(r.exit, 0) << c.args[1] << ": " << r.err;
        // An empty `warning` means that standard error must be completely empty, which makes those
        // rows the check against warnings given too freely.
        EXPECT_EQ(r.err, *c.warning ? "de4: warning: " + std::string(c.warning) + "\n" : "")
            << c.args[1];
    }
    // An option without effect counts as a warning like those about data: harmless in the runs
    // above, status 1 under --strict.
    EXPECT_EQ(De4({"export", "-q", "--strict", "--replace", "-o", "/dev/null", doc}).exit, 1);
}

}  // namespace
}  // namespace libde4test
