// The CSV export as the readers people use read it: a table of one field
// whose values are empty keeps every record through Python's csv module
// and pandas.read_csv, which skip blank lines. Debian's own interpreter,
// /usr/bin/python3, is the one that sees Debian's pandas (python3-pandas,
// which scripts/ensure-deps.sh installs); without pandas that half is
// skipped.
#include <unistd.h>

#include <gtest/gtest.h>

#include "run_de4.h"

namespace libde4test {
namespace {

using namespace de4test;

constexpr char kPython[] = "/usr/bin/python3";
constexpr int kNoPandas = 3;

// Prints the rows the reader gives, header first, as JSON.
constexpr char kReadRows[] = R"(import csv, json, sys
path, reader = sys.argv[1], sys.argv[2]
if reader == "csv":
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
else:
    try:
        import pandas
    except ImportError:
        sys.exit(3)
    frame = pandas.read_csv(path, dtype=str, keep_default_na=False)
    rows = [list(frame.columns)] + frame.values.tolist()
print(json.dumps(rows))
)";

class CsvReaders : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kPython, X_OK) != 0) {
            GTEST_SKIP() << kPython << " is not installed";
        }
        DatabaseBuilder db;
        db.AddField(TextField("NAME", 10));
        for (const char* name : {"", "A", "", "", "B", ""}) {
            db.AddRecord({EncodeText(name)});
        }
        const std::string doc = Install(dir_, db, "ONE.DBD", "ONE.DBM");
        csv_ = dir_ / "one.csv";
        const RunResult r = De4({"export", "-q", "-o", csv_, doc});
        ASSERT_EQ(r.exit, 0) << r.err;
    }

    RunResult Read(const char* reader) const {
        return RunProgram(kPython, {"-c", kReadRows, csv_, reader});
    }

    static constexpr char kRows[] = R"([["NAME"], [""], ["A"], [""], [""], ["B"], [""]])"
                                    "\n";
    TempDir dir_;
    std::string csv_;
};

TEST_F(CsvReaders, PythonsCsvModuleKeepsEveryRecord) {
    const RunResult r = Read("csv");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, kRows);
}

TEST_F(CsvReaders, PandasKeepsEveryRecord) {
    const RunResult r = Read("pandas");
    if (r.exit == kNoPandas) {
        GTEST_SKIP() << "pandas is not installed for " << kPython;
    }
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, kRows);
}

}  // namespace
}  // namespace libde4test
