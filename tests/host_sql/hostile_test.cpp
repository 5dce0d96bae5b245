// Field names, texts and a document name made to break SQL that is put
// together carelessly: quotes of both kinds, semicolons, comment marks,
// backslashes, every control byte but NUL, line ends of every kind, 8-bit
// characters. Through both roads into SQLite, each must read back as the
// CSV export shows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "sql_support.h"

namespace de4sqltest {
namespace {

using namespace de4test;
using ::testing::HasSubstr;

const char kTable[] = "it's; \"x\" --";

std::string AllControlBytes() {
    std::string s;
    for (int c = 1; c < 0x20; ++c) {
        s += static_cast<char>(c);
    }
    return s + '\x7f';
}

DatabaseBuilder Hostile() {
    DatabaseBuilder db;
    db.AddField(TextField("it's \"quoted\"", 40));
    db.AddField(TextField("semi;colon -- x", 40));
    db.AddField(TextField("back\\slash\ttab\x01", 40));
    db.AddField(TextField(");DROP TABLE t;--", 40));
    db.AddField(TextField("caf\x82", 40));  // CP437: cafe with an acute accent
    // SQLite takes these two for the same column name.
    db.AddField(IntField("Count", 4));
    db.AddField(IntField("COUNT", 4));
    const std::vector<std::vector<std::string>> texts = {
        {"it's \"x\"; DROP TABLE t; --", "'", "''", "\"", "caf\x82"},
        {"back\\slash \\n \\\\ \\'", "a\r\nb\rc\nd", "\ttab\t", "x" + AllControlBytes() + "y",
         "\x1b[31mred\x1b[0m"},
        {"');DELETE FROM t;--", "E'\\x41'", "$$dollar$$", "char(10)", "||"},
        {"", "   ", "x", "NULL", "0"},
    };
    int n = 0;
    for (const auto& row : texts) {
        std::vector<Bytes> values;
        for (const std::string& t : row) {
            values.push_back(EncodeText(t));
        }
        values.push_back(EncodeInt(++n, 4));
        values.push_back(EncodeInt(-n, 4));
        db.AddRecord(values);
    }
    return db;
}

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
