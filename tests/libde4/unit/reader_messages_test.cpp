// The words of a document that cannot be opened, and of a position where
// no record starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reading/document_files.h"
#include "reading/reader_messages.h"
#include "scratch_dir.h"

namespace libde4 {
namespace {

using de4unit::ScratchDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The noted text is the wanted name followed by the candidates in parentheses. The message drops
// the wanted name and counts the list; text without parentheses is taken as the list itself.
TEST(ReaderMessages, CountTheCandidatesForTheDataFile) {
    struct Case {
        std::string noted;
        std::string message;
    };
    // The rows fix words for two and three and digits for seven. Spelling and order of the
    // candidates pass through unchanged.
    const Case cases[] = {
        {"SALES.dbm (sales.dbm, Sales.dbm)",
         "two files could be the data file: sales.dbm, Sales.dbm; rename one"},
        {"S.dbm (s.dbm, S.DBM, s.DBM)",
         "three files could be the data file: s.dbm, S.DBM, s.DBM; rename one"},
        {"S.dbm (1, 2, 3, 4, 5, 6, 7)",
         "7 files could be the data file: 1, 2, 3, 4, 5, 6, 7; rename one"},
        {"a.dbm, A.dbm", "two files could be the data file: a.dbm, A.dbm; rename one"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CandidatesMessage(c.noted), c.message) << c.noted;
    }
}

TEST(ReaderMessages, SayWhereTheDataFileWasLookedFor) {
    struct Case {
        std::vector<std::string> names;
        std::string directory;
        std::string error;
        std::string message;
    };
    // With no names the directory is left out too, although "old" is passed. An error is appended
    // after a semicolon in either form, so the reason is kept even when no name was tried.
    const Case cases[] = {
        {{}, "old", "", "no data file found"},
        {{"SALES.dbm", "SALES.DBM"}, "old", "",
         "no data file found (looked for SALES.dbm, SALES.DBM in old, ignoring case)"},
        {{"SALES.dbm"}, "/d", "cannot open /d/SALES.dbm: Permission denied",
         "no data file found (looked for SALES.dbm in /d, ignoring case); cannot open "
         "/d/SALES.dbm: Permission denied"},
        {{}, "old", "cannot open x: No such file or directory",
         "no data file found; cannot open x: No such file or directory"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NoDataFileMessage(c.names, c.directory, c.error), c.message);
    }
}

TEST(ReaderMessages, NameTheRecordStartsNearAPosition) {
    // The examples are the first three multiples of the length: 0, 112 and 2 * 112 = 224. Position
    // 300 falls between 224 and 336.
    EXPECT_EQ(NoRecordStartMessage(300, 112),
              "no record starts at byte 300 (records start at 0, 112, 224, \u2026)");
    // A length of 0 means that none is known, which is also what RecordStride answers when it has
    // seen no position above zero. There are then no multiples to list.
    EXPECT_EQ(NoRecordStartMessage(5, 0),
              "no record starts at byte 5 (the filter reports no record, so only 0 can be one)");
}

TEST(DefinitionHint, NamesTheDefinitionFileBesideADataFile) {
    ScratchDir dir;
    dir.Touch("SALES.dbm");
    dir.Touch("sales.dbd");
    dir.Touch("STOCK.DBM");
    // One set of listings serves every call below, so the files are made before its first use.
    FolderListings listings;
    // Found ignoring case, under its own name.
    EXPECT_EQ(DefinitionHint(dir / "SALES.dbm", listings),
              " (it looks like a data file: give its definition file, " + (dir / "sales.dbd") +
                  ")");
    // None there: the name it would have, said to be missing.
    const std::string missing = DefinitionHint(dir / "STOCK.DBM", listings);
    // The suggested name keeps the stem as given and has the extension in capitals, like the data
    // file's own. Only the start and the closing parenthesis are checked, which leaves the words
    // about the missing file free to change.
    EXPECT_THAT(missing, StartsWith(" (it looks like a data file: give its definition file, " +
                                    (dir / "STOCK.DBD") + ","));
    EXPECT_THAT(missing, EndsWith(")"));
    // Anything else is no data file.
    for (const std::string& other : {dir / "SALES.DBD", dir / "SALES", dir / ".dbm", dir.path()}) {
        // The hint brings its own leading space and is empty where it does not apply, so it can be
        // appended to a message without a test, as the refusals with status 9 show.
        EXPECT_EQ(DefinitionHint(other, listings), "") << other;
    }
}

TEST(OpenRefusal, SaysWhyByTheFiltersStatus) {
    ScratchDir dir;
    const std::string data = dir.Touch("SALES.dbm");
    dir.Touch("SALES.dbd");
    DocumentFiles asData(data);
    // ORDERS.DBD is never created: the messages below follow from the status and the path alone.
    DocumentFiles plain(dir / "ORDERS.DBD");
    EXPECT_EQ(OpenRefusalMessage(9, asData),
              "not a DataEase 4.x definition file (it looks like a data file: give its "
              "definition file, " +
                  (dir / "SALES.dbd") + ")");
    EXPECT_EQ(OpenRefusalMessage(9, plain), "not a DataEase 4.x definition file");
    EXPECT_EQ(OpenRefusalMessage(10, plain),
              "cannot be read: too short to be a DataEase 4.x definition file");
    // Nothing was resolved through this object, so there are no tried names to report and the
    // short form appears.
    EXPECT_EQ(OpenRefusalMessage(12, plain), "no data file found");
    // A status without words of its own is passed on by number.
    EXPECT_EQ(OpenRefusalMessage(7, plain), "the filter refused the document (status 7)");
}

TEST(OpenRefusal, PrefersTheCandidatesAndTheNamesTried) {
    ScratchDir dir;
    dir.Touch("SALES.DBD");
    dir.Touch("sales.dbm");
    dir.Touch("Sales.dbm");
    DocumentFiles files(dir / "SALES.DBD");
    // Resolve has to run before the message is asked for, since it leaves the candidates in the
    // object. The case needs a file system that tells upper from lower case; elsewhere the two
    // data files would be one.
    EXPECT_EQ(files.Resolve("SALES.dbm"), "");  // two candidates: none taken
    // The candidates come in byte order, capitals first, not in the order of their creation.
    EXPECT_EQ(OpenRefusalMessage(12, files),
              "two files could be the data file: Sales.dbm, sales.dbm; rename one");

    // A second object starts without the candidates noted in the first, so status 12 now reports
    // the name tried.
    DocumentFiles none(dir / "ORDERS.DBD");
    EXPECT_EQ(none.Resolve("ORDERS.dbm"), "");
    EXPECT_THAT(OpenRefusalMessage(12, none),
                HasSubstr("(looked for ORDERS.dbm in " + dir.path() + ", ignoring case)"));
}

}  // namespace
}  // namespace libde4
