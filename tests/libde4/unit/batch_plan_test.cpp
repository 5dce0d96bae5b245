// Where a batch puts each document: the names of the outputs, and the
// plan's mode, outputs and clashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "conversion/batch.h"
#include "error.h"
#include "scratch_dir.h"

namespace libde4 {
namespace {

using de4unit::ScratchDir;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// One row of the naming table. The three lists run in parallel, one entry per document, because
// ElementsAreArray also fails on a difference in length.
struct NamingCase {
    const char* what;
    std::vector<std::string> documents;  // relative to the scratch folder, made as files
    std::vector<std::string> stems;
    // For each document, the index of the first one that is the same file, or its own index if
    // none came before: {0, 0, 2} says the second repeats the first and the third stands alone.
    std::vector<size_t> sameFileAs;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NamingCase; without it a failing case is shown as raw bytes.
void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.what; }

class OutputNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(OutputNaming, GivesEachDocumentOneNameOfItsOwn) {
    const NamingCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> documents;
    for (const std::string& d : c.documents) {
        dir.Touch(d);
        documents.push_back(dir / d);
    }
    // The files exist by now, so spellings such as "a/./SALES.DBD" can be matched to one file;
    // paths with no file behind them have their own test below.
    const OutputNames names = NameOutputs(documents);
    EXPECT_THAT(names.stems, ElementsAreArray(c.stems)) << c.what;
    EXPECT_THAT(names.sameFileAs, ElementsAreArray(c.sameFileAs)) << c.what;
}

// Earlier documents win a contested name. In the row with z/old_SALES.DBD, the first document
// becomes old_SALES through its folder prefix, so the third gets old_SALES_2 although old_SALES is
// its own base name.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputNaming,
    ::testing::Values(
        NamingCase{"base names as they are", {"a/SALES.DBD", "a/STOCK.dbd"}, {"SALES", "STOCK"},
                   {0, 1}},
        NamingCase{"one name in two folders: the folders from where the paths part",
                   {"x/old/SALES.DBD", "x/new/SALES.DBD"}, {"old_SALES", "new_SALES"}, {0, 1}},
        NamingCase{"deeper folders part lower down",
                   {"x/2019/jan/SALES.DBD", "x/2019/feb/SALES.DBD", "x/2020/jan/SALES.DBD"},
                   {"2019_jan_SALES", "2019_feb_SALES", "2020_jan_SALES"},
                   {0, 1, 2}},
        NamingCase{"names equal but for case, in one folder: a number",
                   {"a/sales.DBD", "a/SALES.DBD", "a/Sales.dbd"},
                   {"sales", "SALES_2", "Sales_3"},
                   {0, 1, 2}},
        NamingCase{"a folder-prefixed name another document has already",
                   {"old/SALES.DBD", "new/SALES.DBD", "z/old_SALES.DBD"},
                   {"old_SALES", "new_SALES", "old_SALES_2"},
                   {0, 1, 2}},
        NamingCase{"the same file twice keeps the first name",
                   {"a/SALES.DBD", "a/./SALES.DBD", "b/SALES.DBD"},
                   {"a_SALES", "a_SALES", "b_SALES"},
                   {0, 0, 2}}),
    [](const ::testing::TestParamInfo<NamingCase>& info) {
        // Test names may not hold the spaces and colons found in `what`, so the index is used; a
        // row inserted in the middle renumbers those after it.
        return "Case" + std::to_string(info.index);
    });

TEST(OutputNaming, OfAFileThatIsNotThereIsItsBaseName) {
    // With no file to look at, the stem has to come from the text of the path alone, and the call
    // must not throw.
    const OutputNames names = NameOutputs({"/no/such/folder/SALES.DBD", "ORDERS.DBD"});
    EXPECT_THAT(names.stems, ElementsAreArray({"SALES", "ORDERS"}));
}

// A `jobs` of 0 leaves the number of threads to PlanBatch.
BatchOptions Options(const std::string& format, const std::string& output, unsigned jobs = 0) {
    BatchOptions options;
    options.exportOptions.format = format;
    options.output = output;
    options.jobs = jobs;
    return options;
}

TEST(BatchPlanning, PicksTheModeByTheOutputAndTheFormat) {
    ScratchDir dir;
    const std::string a = dir.Touch("in/A.DBD");
    const std::string b = dir.Touch("in/B.DBD");
    // Made beforehand so that "out" is taken as a folder without a trailing slash; "new/" does not
    // exist and is known as a folder by its slash.
    std::filesystem::create_directories(dir / "out");
    struct Case {
        std::vector<std::string> documents;
        std::string format;
        std::string output;
        BatchMode mode;
        std::vector<std::string> outputs;
    };
    // The number of documents does not decide the mode: a single one sent to a folder still gives
    // kDirectory. The extension can differ from the format's name, as "text" gives A.txt.
    const Case cases[] = {
        {{a}, "csv", "-", BatchMode::kStream, {"-"}},
        {{a}, "csv", dir / "one.csv", BatchMode::kStream, {dir / "one.csv"}},
        {{a, b}, "jsonl", dir / "out", BatchMode::kDirectory,
         {dir / "out/A.jsonl", dir / "out/B.jsonl"}},
        {{a, b}, "csv", dir / "new/", BatchMode::kDirectory,
         {dir / "new/A.csv", dir / "new/B.csv"}},
        {{a}, "text", dir / "out", BatchMode::kDirectory, {dir / "out/A.txt"}},
#if DE4_WITH_SQLITE
        {{a, b}, "sqlite", dir / "all.db", BatchMode::kDatabase, {dir / "all.db", dir / "all.db"}},
#endif
    };
    for (const Case& c : cases) {
        const BatchPlan plan = PlanBatch(c.documents, Options(c.format, c.output));
        EXPECT_EQ(plan.mode, c.mode) << c.format << " to " << c.output;
        // Must be an ASSERT, since the loop below indexes plan.documents by the expected count.
        ASSERT_EQ(plan.documents.size(), c.outputs.size()) << c.output;
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            EXPECT_EQ(plan.documents[i].path, c.documents[i]);
            EXPECT_EQ(plan.documents[i].output, c.outputs[i]) << c.format << " to " << c.output;
            // Holds for the database row too, where both documents share one output without a
            // clash.
            EXPECT_EQ(plan.documents[i].clash, "");
        }
    }
}

TEST(BatchPlanning, RefusesOutputsThatCannotHoldTheDocuments) {
    ScratchDir dir;
    const std::string a = dir.Touch("A.DBD");
    const std::string b = dir.Touch("B.DBD");
    struct Case {
        const char* what;
        std::vector<std::string> documents;
        std::string format;
        std::string output;
    };
    const Case cases[] = {
        {"several to stdout", {a, b}, "csv", "-"},
        {"several to one file", {a, b}, "csv", dir / "all.csv"},
        {"an unknown format", {a}, "nosuch", "-"},
        {"an output onto its input", {a}, "csv", a},
#if DE4_WITH_SQLITE
        {"a database to stdout", {a}, "sqlite", "-"},
#endif
    };
    for (const Case& c : cases) {
        // The refusal comes from planning itself, and an exception of another type fails the case
        // as well.
        EXPECT_THROW(PlanBatch(c.documents, Options(c.format, c.output)), UsageError) << c.what;
    }
}

TEST(BatchPlanning, ConvertsTheSameFileNamedTwiceOnceAndSaysWhy) {
    ScratchDir dir;
    const std::string a = dir.Touch("in/A.DBD");
    // Another spelling of the same path, so comparing the strings would not reveal the repeat.
    const std::string again = dir / "in/./A.DBD";
    const BatchPlan plan = PlanBatch({a, again}, Options("csv", dir / "out/"));
    // The repeat keeps its place in the plan, with the first one's output and a clash text naming
    // the first path, rather than being dropped or thrown on.
    ASSERT_EQ(plan.documents.size(), 2u);
    EXPECT_EQ(plan.documents[0].clash, "");
    EXPECT_EQ(plan.documents[1].output, plan.documents[0].output);
    EXPECT_THAT(plan.documents[1].clash, HasSubstr(a));
}

TEST(BatchPlanning, TakesTheThreadsAskedFor) {
    ScratchDir dir;
    const std::string a = dir.Touch("A.DBD");
    // The number asked for stands even though there is only one document.
    EXPECT_EQ(PlanBatch({a}, Options("csv", "-", 3)).threads, 3u);
    EXPECT_GE(PlanBatch({a}, Options("csv", "-", 0)).threads, 1u);
}

}  // namespace
}  // namespace libde4
