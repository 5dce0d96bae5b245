// Field names, texts and a document name made to break SQL that is put
// together carelessly (Hostile()). Through both roads into SQLite, each
// must read back as the CSV export shows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "sql_support.h"

namespace de4sqltest {
namespace {

using namespace de4test;
using ::testing::HasSubstr;

const char* const kTable = kHostileTable;

class HostileNames : public ::testing::Test {
protected:
    void SetUp() override { doc_ = Install(dir_.path(), Hostile(), kTable); }

    std::string Csv() {
        const RunResult r = De4({"export", "-q", "--null", kNullMark, doc_});
        EXPECT_EQ(r.exit, 0) << r.err;
        return r.out;
    }

    TempDir dir_;
    std::string doc_;
};

// The texts of the CSV export, for checking that the hostile bytes did
// reach the output at all.
std::string AllCsvText(const std::string& csv) {
    std::string all;
    for (const auto& row : ParseCsv(csv)) {
        for (const std::string& v : row) {
            all += v;
        }
    }
    return all;
}

TEST_F(HostileNames, TheHostileBytesReachTheExport) {
    const std::string all = AllCsvText(Csv());
    for (const char c : std::string("'\";\\\r\n\t") + AllControlBytes()) {
        EXPECT_NE(all.find(c), std::string::npos) << "byte " << static_cast<int>(c);
    }
    EXPECT_THAT(all, HasSubstr("café"));
}

TEST_F(HostileNames, RoundTripThroughTheSqliteFormat) {
    const std::string out = dir_ / "out.db";
    const RunResult r = De4({"export", "-q", "-f", "sqlite", "-o", out, doc_});
    ASSERT_EQ(r.exit, 0) << r.err;
    Database db(out);
    ASSERT_EQ(db.Tables(), std::vector<std::string>{kTable});
    // The CSV header has Count and COUNT; SQLite needs them apart.
    std::string csv = Csv();
    csv.replace(csv.find(",COUNT\r\n"), 8, ",COUNT_2\r\n");
    ExpectTableMatchesCsv(db, kTable, csv);
}

TEST_F(HostileNames, RoundTripThroughSqlText) {
    const RunResult r = De4({"export", "-q", "-f", "sql", doc_});
    ASSERT_EQ(r.exit, 0) << r.err;
    // No control byte in the values: every INSERT stays on its line,
    // whatever loads it. (Field names are written as they are: a quoted
    // name has no other form.)
    const size_t first = r.out.find("\nINSERT INTO ");
    ASSERT_NE(first, std::string::npos);
    std::set<char> controls;
    size_t lines = 0;
    for (size_t i = first + 1; i < r.out.size(); ++i) {
        const auto c = static_cast<unsigned char>(r.out[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f) {
            controls.insert(static_cast<char>(c));
        }
        lines += c == '\n';
    }
    EXPECT_TRUE(controls.empty());
    EXPECT_EQ(lines, 5u);  // four records and COMMIT
    Database db(":memory:");
    ASSERT_EQ(db.Exec(r.out), "");
    std::string csv = Csv();
    csv.replace(csv.find(",COUNT\r\n"), 8, ",COUNT_2\r\n");
    ExpectTableMatchesCsv(db, kTable, csv);
}

}  // namespace
}  // namespace de4sqltest
