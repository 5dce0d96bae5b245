// The sample database through every command and format, compared with the
// files in golden/. DE4_UPDATE_GOLDEN=1 rewrites them from the current
// build (read the difference before committing it).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "run_de4.h"

namespace libde4test {
namespace {

// Relative to the source root, so the runs that take it set DE4_SOURCE_DIR as their working
// directory. The path also shows in messages the tests below match word for word.
const char kSample[] = "examples/customers/CUSTOMER.DBD";

struct GoldenCase {
    const char* golden;
    std::vector<std::string> args;  // the sample is appended, or replaces "@"
};

// The list is taken by value, so the edits leave the test parameter as it was. The arguments
// record, -q, @, 672 become record, -q, the sample, 672, while schema alone gets the sample at its
// end.
std::vector<std::string> WithSample(std::vector<std::string> args) {
    bool placed = false;
    for (std::string& a : args) {
        if (a == "@") {
            a = kSample;
            placed = true;
        }
    }
    // Without this check a command that used "@" would be given the sample twice.
    if (!placed) {
        args.push_back(kSample);
    }
    return args;
}

// Looks at standard output only; callers check the exit status and standard error themselves. In
// update mode nothing is compared.
void CompareWithGolden(const std::string& golden, const RunResult& r) {
    const std::string path = std::string(DE4_GOLDEN_DIR) + "/" + golden;
    const char* update = std::getenv("DE4_UPDATE_GOLDEN");
    // Only the exact value 1 switches to writing; unset, empty or 0 all compare.
    if (update != nullptr && std::string(update) == "1") {
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // the return.
        std::ofstream(path, std::ios::binary) << r.out;
        return;
    }
    // ReadFile gives an empty string for a missing file, so without this check the failure would
    // look like a difference in content.
    ASSERT_TRUE(Exists(path)) << path << " is missing (DE4_UPDATE_GOLDEN=1 writes it)";
    EXPECT_EQ(r.out, ReadFile(path)) << "differs from " << path;
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, OutputMatches) {
    const RunResult r = De4(WithSample(GetParam().args), RunSpec::InDir(DE4_SOURCE_DIR));
    EXPECT_EQ(r.exit, 0) << r.err;
    // Holds for schema and info too, which run without -q: a warning on standard error fails the
    // case even if the output matches.
    EXPECT_EQ(r.err, "");
    CompareWithGolden(GetParam().golden, r);
}

// The golden name serves twice, as the file to compare with and as the source of the test's name.
// A new case needs its golden file, which an update run writes.
INSTANTIATE_TEST_SUITE_P(
    Sample, Golden,
    ::testing::Values(
        GoldenCase{"export.csv", {"export", "-q"}},
        GoldenCase{"export.tsv", {"export", "-q", "-f", "tsv"}},
        GoldenCase{"export.jsonl", {"export", "-q", "-f", "jsonl"}},
        GoldenCase{"export.json", {"export", "-q", "-f", "json"}},
        GoldenCase{"export.txt", {"export", "-q", "-f", "text"}},
        GoldenCase{"export-options.csv",
                   {"export", "-q", "--with-position", "--date-format", "iso", "--quote", "all",
                    "--null", "NULL", "-d", ";", "--columns",
                    "NAME,CUSTOMER SINCE,VISITS,POINTS,BALANCE,STATUS"}},
        GoldenCase{"export-raw.jsonl", {"export", "-q", "-f", "jsonl", "--raw-numbers"}},
        GoldenCase{"schema.txt", {"schema"}},
        GoldenCase{"schema.json", {"schema", "--json"}},
        GoldenCase{"info.txt", {"info"}},
        GoldenCase{"info.json", {"info", "--json"}},
        GoldenCase{"trace.txt", {"trace", "-q"}},
        // 672 is the position of a deleted record: the record after it.
        GoldenCase{"record.txt", {"record", "-q", "@", "672"}},
        GoldenCase{"record.jsonl", {"record", "-q", "-f", "jsonl", "--with-position", "@", "0"}}),
    [](const auto& info) {
        // Test names take only letters, digits and underscores, so export-options.csv becomes
        // export_options_csv. Names must stay unique: two golden files that differ only in
        // punctuation would collide.
        std::string name = info.param.golden;
        for (char& c : name) {
            // The cast matters because isalnum is undefined for negative char values.
            if (!isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

TEST(Sample, EmbeddingExample) {
    const RunResult r = RunProgram(DE4_EMBED_EXE, {kSample}, RunSpec::InDir(DE4_SOURCE_DIR));
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    CompareWithGolden("embed.txt", r);
}

TEST(Sample, EmbeddingTheFilterExample) {
    const RunResult r =
        RunProgram(DE4_EMBED_FILTER_EXE, {DE4_FILTER_LIB, kSample}, RunSpec::InDir(DE4_SOURCE_DIR));
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    CompareWithGolden("embed_filter.txt", r);
}

// Passes the data file where the definition belongs. The message must repeat the path as it was
// given and suggest the same name ending in DBD.
TEST(Sample, EmbeddingExampleNamesWhatFails) {
    const RunResult r = RunProgram(DE4_EMBED_EXE, {"examples/customers/CUSTOMER.DBM"},
                                   RunSpec::InDir(DE4_SOURCE_DIR));
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "embed: examples/customers/CUSTOMER.DBM: not a DataEase 4.x definition file"
                     " (it looks like a data file: give its definition file,"
                     " examples/customers/CUSTOMER.DBD)\n");
}

TEST(Sample, MakeRunCommandConvertsTheSample) {
    // What `make run` runs, summary line and all.
    const RunResult r = De4({"export", kSample}, RunSpec::InDir(DE4_SOURCE_DIR));
    EXPECT_EQ(r.exit, 0);
    // Without -q the summary goes to standard error, so standard output must still equal the
    // export.csv golden file byte for byte.
    EXPECT_EQ(r.out, ReadFile(std::string(DE4_GOLDEN_DIR) + "/export.csv"));
    // The time differs from run to run, so only its form is fixed: digits, a dot and three digits.
    // The pattern must match the whole text, so an extra warning line fails too.
    EXPECT_THAT(r.err, ::testing::MatchesRegex("de4: examples/customers/CUSTOMER.DBD: 37 "
                                               "records, 14 fields, [0-9]+\\.[0-9]{3} s\n"));
}

// Every position that export reports reads back, through record, the very
// record it was reported with.
TEST(Sample, PositionsReadTheSameRecordsBack) {
    const RunSpec here = RunSpec::InDir(DE4_SOURCE_DIR);
    const RunResult all =
        De4({"export", "-q", "-f", "jsonl", "--with-position", kSample}, here);
    ASSERT_EQ(all.exit, 0);
    std::istringstream lines(all.out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // Relies on the position being the first member of each JSON line. With the first colon at
        // 11 and the first comma at 15, the three characters from 12 are the position.
        const size_t colon = line.find(':');
        const size_t comma = line.find(',');
        const std::string position = line.substr(colon + 1, comma - colon - 1);
        const RunResult one =
            De4({"record", "-q", "-f", "jsonl", "--with-position", kSample, position}, here);
        EXPECT_EQ(one.exit, 0);
        // getline drops the newline, so it is put back; record must print this one line and
        // nothing more.
        EXPECT_EQ(one.out, line + "\n");
        ++count;
    }
    // An empty export would pass the loop without a single check, so the count is checked as well.
    EXPECT_EQ(count, 37);
}

// Unlike 672, where a deleted record leads to the one after it, this position has nothing to give,
// so the command fails and prints no output.
TEST(Sample, RecordAtNoRecordIsAnError) {
    const RunResult r = De4({"record", kSample, "999936"}, RunSpec::InDir(DE4_SOURCE_DIR));
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("de4: ") + kSample + ": no record at position 999936\n");
}

}  // namespace
}  // namespace libde4test

namespace libde4test {
namespace {

// The docs show both embedding examples whole, and the README a piece of
// each: every copy must be the file the tests build and run.
TEST(Docs, ShowTheEmbeddingExamplesAsTheyAre) {
    const std::string source = DE4_SOURCE_DIR;
    const struct {
        const char* page;
        const char* section;
        const char* file;
        bool whole;  // the page holds the whole file, else a piece of it
    } cases[] = {
        {"/docs/c-api.md", "## An example", "/examples/embed/embed.c", true},
        {"/docs/embedding.md", "# Embedding the filter", "/examples/embed_filter/embed_filter.c",
         true},
        {"/README.md", "## The C API", "/examples/embed/embed.c", false},
        {"/README.md", "## Embedding the filter", "/examples/embed_filter/embed_filter.c", false},
    };
    for (const auto& c : cases) {
        const std::string page = ReadFile(source + c.page);
        const std::string file = ReadFile(source + c.file);
        const size_t section = page.find(c.section);
        ASSERT_NE(section, std::string::npos) << c.page << ": " << c.section;
        // Takes the first C block after the heading, so an example must stay ahead of other C
        // blocks in its section.
        const size_t start = page.find("```c\n", section);
        ASSERT_NE(start, std::string::npos) << c.page << ": " << c.section;
        // The opening fence is five characters with its newline. A fence at 100 and a closing one
        // at 400 give the 295 characters from 105, last newline included, so a whole file can
        // match exactly.
        const size_t end = page.find("```\n", start + 5);
        ASSERT_NE(end, std::string::npos) << c.page << ": " << c.section;
        const std::string shown = page.substr(start + 5, end - start - 5);
        if (c.whole) {
            EXPECT_EQ(shown, file) << c.page << ": " << c.section;
        } else {
            // An empty string is found in every file, so a piece must have more than 200
            // characters for the search below to mean something.
            EXPECT_GT(shown.size(), 200u) << c.page << ": " << c.section;
            EXPECT_NE(file.find(shown), std::string::npos)
                << c.page << ": " << c.section << " shows code that is not in " << c.file;
        }
    }
}

}  // namespace
}  // namespace libde4test
