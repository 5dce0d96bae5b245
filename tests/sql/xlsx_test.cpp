// The xlsx format, read back by openpyxl (Debian's python3-openpyxl, run by
// /usr/bin/python3 through xlsx_check.py): cell types, number formats,
// dates, the header row, sheet names of a batch and the split of a table
// beyond a sheet's rows; every value equal to the CSV export's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sql_support.h"

namespace de4sqltest {
namespace {

using namespace de4test;
using libde4test::RunProgram;
using libde4test::RunSpec;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The system's interpreter: it sees Debian's python3-openpyxl.
const char kPython[] = "/usr/bin/python3";

RunResult Check(const std::vector<std::string>& args) {
    std::vector<std::string> all = {DE4_XLSX_CHECK};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(kPython, all);
}

// The lines of `describe`.
std::vector<std::string> Describe(const std::string& book) {
    const RunResult r = Check({"describe", book});
    EXPECT_EQ(r.exit, 0) << r.err;
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(r.out.substr(at, nl - at));
    }
    return lines;
}

std::vector<std::string> SheetLines(const std::vector<std::string>& lines) {
    std::vector<std::string> sheets;
    for (const std::string& l : lines) {
        if (l.rfind("sheet ", 0) == 0) {
            sheets.push_back(l);
        }
    }
    return sheets;
}

int exports = 0;

// The workbook's sheets (or those named) hold what the CSV export of the
// same options shows.
void ExpectBookMatchesCsv(const TempDir& dir, const std::string& book, const std::string& doc,
                          const std::vector<std::string>& options,
                          const std::vector<std::string>& sheets = {}) {
    std::vector<std::string> args = {"export", "-q", "--null", kNullMark};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(doc);
    const RunResult csv = De4(args);
    ASSERT_EQ(csv.exit, 0) << csv.err;
    const std::string csvPath = dir.Write("export-" + std::to_string(++exports) + ".csv", csv.out);
    std::vector<std::string> check = {"compare", book, csvPath, kNullMark};
    check.insert(check.end(), sheets.begin(), sheets.end());
    const RunResult r = Check(check);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 3), "ok ") << r.out;
}

RunResult ExportXlsx(const std::string& out, const std::vector<std::string>& more,
                     const RunSpec& how = {}) {
    std::vector<std::string> args = {"export", "-f", "xlsx", "-o", out};
    args.insert(args.end(), more.begin(), more.end());
    return De4(args, how);
}

struct SampleCase {
    const char* name;
    std::vector<std::string> options;
    // describe's lines of the columns CUSTOMER SINCE and BEST CALL TIME.
    const char* since;
    const char* callTime;
};

class XlsxSample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(XlsxSample, TypedCellsThatHoldTheCsvValues) {
    TempDir dir;
    const std::string book = dir / "customers.xlsx";
    std::vector<std::string> args = GetParam().options;
    args.push_back(DE4_SAMPLE);
    const RunResult r = ExportXlsx(book, args);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"customers.xlsx"});
    const auto lines = Describe(book);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0], "sheet CUSTOMER rows=38 cols=14 freeze=A2 filter=A1:N38 bold=1");
    // Printed: landscape, one page wide and as many tall as it takes, the
    // header row on each page, gridlines.
    EXPECT_EQ(lines[15], "print CUSTOMER landscape fit=1 wide=1 tall=0 titles=$1:$1 gridlines=1");
    // The account numbers keep their digits as text; integers are numbers
    // shown without places, the float fields with theirs.
    // Widths: the display width, or the name and the filter's button, and
    // a margin; amounts with thousands separators.
    EXPECT_EQ(lines[1], "col 1 width=15 types=n formats=0");        // CUSTOMER NO, 6
    EXPECT_EQ(lines[2], "col 2 width=26 types=s formats=General");  // NAME, 24
    EXPECT_EQ(lines[4], GetParam().since);
    EXPECT_EQ(lines[5], GetParam().callTime);
    EXPECT_EQ(lines[6], "col 6 width=11 types=s formats=General");  // ACCOUNT
    EXPECT_EQ(lines[12], "col 12 width=12 types=n formats=#,##0.0");    // DISCOUNT
    EXPECT_EQ(lines[13], "col 13 width=14 types=n formats=#,##0.00");   // BALANCE
    ExpectBookMatchesCsv(dir, book, DE4_SAMPLE, GetParam().options);
}

// Dates and times are the spreadsheet's in either date format: COUNT
// counts them (4 times of the sample are blank) and they sort as dates;
// raw keeps the stored look through the number format, its years from
// the century pivot.
INSTANTIATE_TEST_SUITE_P(
    Dates, XlsxSample,
    ::testing::Values(
        SampleCase{"raw", {}, "col 4 width=18 types=d formats=mm/dd/yy count=37 years=1985-1994",
                   "col 5 width=18 types=d formats=hh:mm:ss count=33"},
        SampleCase{"rawPivot",
                   {"--century-pivot", "90"},
                   "col 4 width=18 types=d formats=mm/dd/yy count=37 years=1990-2089",
                   "col 5 width=18 types=d formats=hh:mm:ss count=33"},
        SampleCase{"iso",
                   {"--date-format", "iso"},
                   "col 4 width=18 types=d formats=yyyy-mm-dd count=37 years=1985-1994",
                   "col 5 width=18 types=d formats=hh:mm:ss count=33"}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts shaped like dates that are none stay texts, as stored, and are
// counted in a note (AB/CD/EF too), as is a time of 25:61:61; a date
// left blank is an empty cell. 02/29/00 is a date under pivot 50 (2000)
// and none under pivot 0 (1900 was no leap year).
TEST(Xlsx, DatesThatAreNoneStayTexts) {
    TempDir dir;
    DatabaseBuilder db;
    db.AddField(DateField("D"));
    db.AddField(TimeField("T"));
    for (const char* stored : {"123199", "022900", "022999", "133199", "      "}) {
        db.AddRecord({EncodeText(stored), EncodeTime(23, 59, 58)});
    }
    db.AddRecord({EncodeText("ABCDEF"), EncodeText("256161")});
    const std::string doc = Install(dir.path(), db, "D");
    const std::string book = dir / "d.xlsx";
    for (const char* pivot : {"50", "0"}) {
        SCOPED_TRACE(pivot);
        const RunResult r = ExportXlsx(book, {"--century-pivot", pivot, doc});
        ASSERT_EQ(r.exit, 0) << r.err;
        const bool zero = pivot[0] == '0';
        EXPECT_THAT(r.err, HasSubstr("de4: " + doc + ": " + (zero ? "4" : "3") +
                                     " values of date fields are not a valid date and are text "
                                     "cells (the first in the record at byte " +
                                     std::to_string((zero ? 1 : 2) * db.RecordLength()) + ")\n"));
        EXPECT_THAT(r.err, Not(HasSubstr("has no effect")));
        const auto lines = Describe(book);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], zero ? "col 1 width=10 types=d,s formats=General,mm/dd/yy count=1 "
                                   "years=1999-1999"
                                 : "col 1 width=10 types=d,s formats=General,mm/dd/yy count=2 "
                                   "years=1999-2000");
        EXPECT_EQ(lines[2], "col 2 width=10 types=d,s formats=General,hh:mm:ss count=5");
        ExpectBookMatchesCsv(dir, book, doc, {});
    }
}

TEST(Xlsx, EveryKindOfValueAndHostileTexts) {
    TempDir dir;
    // Names and texts that would break an XML part or a sheet name.
    const std::string hostile = Install(dir.path(), Hostile(), kHostileTable);
    ASSERT_EQ(ExportXlsx(dir / "hostile.xlsx", {hostile}).exit, 0);
    ExpectBookMatchesCsv(dir, dir / "hostile.xlsx", hostile, {});
    const std::string doc = Install(dir.path(), EveryKind(), "KINDS");
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--date-format", "iso"}, {"--raw-numbers"}}) {
        const std::string book = dir / "kinds.xlsx";
        std::vector<std::string> args = options;
        args.push_back(doc);
        const RunResult r = ExportXlsx(book, args);
        ASSERT_EQ(r.exit, 0) << r.err;
        ExpectBookMatchesCsv(dir, book, doc, options);
    }
    // The last, under --raw-numbers: the stored numbers are the hex of
    // their bytes, texts; value form 0 stays a number.
    const auto lines = Describe(dir / "kinds.xlsx");
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], "sheet KINDS rows=11 cols=12 freeze=A2 filter=A1:L11 bold=1");
    EXPECT_THAT(lines[9], HasSubstr(" types=n formats=0"));         // I32
    EXPECT_THAT(lines[10], HasSubstr(" types=s formats=General"));  // I64
    EXPECT_THAT(lines[12], HasSubstr(" types=s formats=General"));  // F64
}

// An int64 beyond 2^53, NaN and the infinities are texts, as a
// spreadsheet's number cannot be them.
TEST(Xlsx, NumbersThatNoSpreadsheetNumberHolds) {
    TempDir dir;
    const std::string doc = Install(dir.path(), EveryKind(), "KINDS");
    const std::string book = dir / "kinds.xlsx";
    ASSERT_EQ(ExportXlsx(book, {"--columns", "I64,F32,F64", doc}).exit, 0);
    const auto lines = Describe(book);
    EXPECT_THAT(lines, ElementsAre("sheet KINDS rows=11 cols=3 freeze=A2 filter=A1:C11 bold=1",
                                   "col 1 width=22 types=n,s formats=0,General",
                                   "col 2 width=14 types=n,s formats=#,##0.0,General",
                                   "col 3 width=14 types=n,s formats=#,##0.000,General",
                                   "print KINDS landscape fit=1 wide=1 tall=0 titles=$1:$1 "
                                   "gridlines=1"));
}

// A batch into one workbook: a sheet per document in list order, names
// made valid and unique within 31 characters; a document that fails gives
// no sheet and the others are kept.
TEST(Xlsx, ABatchIntoOneWorkbook) {
    TempDir dir;
    const std::string in = dir / "in";
    ASSERT_EQ(RunProgram("/bin/mkdir", {in}).exit, 0);
    const std::vector<std::string> names = {
        "SALES", "sales", "a[b]c", "'quoted'", "A NAME THAT IS MUCH LONGER THAN 31 LETTERS",
        "A NAME THAT IS MUCH LONGER THAN 31 LETTERS TOO", "it's; \"x\" --",
        // MÜLLER and müller: one name to a spreadsheet.
        "M\xc3\x9cLLER", "m\xc3\xbcller",
        // A file name that is no UTF-8 (Latin-1 café).
        "caf\xe9",
        // Cut to 31 characters, an apostrophe would end the name.
        std::string(30, 'A') + "'s"};
    for (size_t i = 0; i < names.size(); ++i) {
        Install(in, Numbered(3 + static_cast<int>(i), static_cast<int>(i) * 10), names[i]);
    }
    WriteFile(in + "/BROKEN.DBD", std::string("not a definition file"));
    const std::string book = dir / "book.xlsx";
    for (const char* jobs : {"1", "4"}) {
        const RunResult r = ExportXlsx(book, {"-q", "-j", jobs, in});
        EXPECT_EQ(r.exit, 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr("BROKEN.DBD: "));
        EXPECT_THAT(SheetLines(Describe(book)),
                    ElementsAre(HasSubstr("sheet _quoted_ rows=7 "),
                                HasSubstr("sheet A NAME THAT IS MUCH LONGER THAN rows=9 "),
                                HasSubstr("sheet A NAME THAT IS MUCH LONGER TH_2 rows=8 "),
                                HasSubstr("sheet " + std::string(30, 'A') + "_ rows=14 "),
                                HasSubstr("sheet MÜLLER rows=11 "), HasSubstr("sheet SALES rows=4 "),
                                HasSubstr("sheet a_b_c rows=6 "),
                                HasSubstr("sheet caf_ rows=13 "),
                                HasSubstr("sheet it's; \"x\" -- rows=10 "),
                                HasSubstr("sheet müller_2 rows=12 "),
                                HasSubstr("sheet sales_2 rows=5 ")));
    }
    ExpectBookMatchesCsv(dir, book, in + "/sales.DBD", {}, {"sales_2"});
    ExpectBookMatchesCsv(dir, book, in + "/it's; \"x\" --.DBD", {}, {"it's; \"x\" --"});
}

// A table beyond a sheet's rows goes on in NAME (2), ...; the limit is
// lowered for the test through the variable that exists for tests only.
TEST(Xlsx, ATableLongerThanASheetGoesOnInFurtherSheets) {
    TempDir dir;
    const std::string doc = Install(dir.path(), Numbered(10), "LONG");
    const std::string other = Install(dir.path(), Numbered(2, 50), "SHORT");
    const RunSpec rows = RunSpec::WithEnv("DE4_XLSX_SHEET_ROWS=4");
    const std::string one = dir / "one.xlsx";
    RunResult r = ExportXlsx(one, {doc}, rows);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("LONG.DBD: 10 records are more than a worksheet holds (3 rows "
                                 "below the header): sheet \"LONG\" goes on in \"LONG (2)\", "
                                 "\"LONG (3)\", \"LONG (4)\""));
    EXPECT_THAT(SheetLines(Describe(one)),
                ElementsAre("sheet LONG rows=4 cols=4 freeze=A2 filter=A1:D4 bold=1",
                            "sheet LONG (2) rows=4 cols=4 freeze=A2 filter=A1:D4 bold=1",
                            "sheet LONG (3) rows=4 cols=4 freeze=A2 filter=A1:D4 bold=1",
                            "sheet LONG (4) rows=2 cols=4 freeze=A2 filter=A1:D2 bold=1"));
    ExpectBookMatchesCsv(dir, one, doc, {});

    // Through a batch's spool, the same.
    const std::string both = dir / "both.xlsx";
    r = ExportXlsx(both, {"-q", doc, other}, rows);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("goes on in \"LONG (2)\""));
    EXPECT_THAT(SheetLines(Describe(both)),
                ElementsAre(HasSubstr("sheet LONG "), HasSubstr("sheet LONG (2) "),
                            HasSubstr("sheet LONG (3) "), HasSubstr("sheet LONG (4) "),
                            HasSubstr("sheet SHORT rows=3 ")));
    ExpectBookMatchesCsv(dir, both, doc, {}, {"LONG", "LONG (2)", "LONG (3)", "LONG (4)"});
}

TEST(Xlsx, FailuresLeaveNothingBehind) {
    TempDir dir;
    const std::string late = Install(dir.path(), FailsLate(), "LATE");
    const std::string good = Install(dir.path(), Numbered(3), "GOOD");
    const std::vector<std::string> before = dir.List();

    RunResult r = ExportXlsx(dir / "missing/book.xlsx", {good});
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, HasSubstr("de4: " + dir / "missing/book.xlsx" +
                                 ": cannot create the output file: No such file or directory"));

    // Read part-way, then a value that cannot be converted.
    r = ExportXlsx(dir / "late.xlsx", {late});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(dir.List(), before);

    // In a batch, the failed document has no sheet; a batch of nothing
    // but failures leaves no workbook.
    r = ExportXlsx(dir / "book.xlsx", {"-q", late, good});
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(SheetLines(Describe(dir / "book.xlsx")), ElementsAre(HasSubstr("sheet GOOD ")));
    r = ExportXlsx(dir / "none.xlsx", {"-q", late, late});
    EXPECT_EQ(r.exit, 1);
    EXPECT_FALSE(Exists(dir / "none.xlsx"));

    r = De4({"export", "-f", "xlsx", good});
    EXPECT_EQ(r.exit, 2);
    EXPECT_THAT(r.err, HasSubstr("give its name with -o"));
}

// A disk that fills, as a limit on the size of any file the process
// writes: wherever it strikes (the rows as they come, the sheet the
// library puts together from them at the end, the zip), de4 says so in
// one line of its own, exits 1 and leaves nothing. The library neither
// prints its own lines nor calls a cut sheet written.
TEST(Xlsx, AFullDiskIsOneMessage) {
    TempDir dir;
    const std::string doc = Install(dir.path(), Numbered(4000, 0, 60), "BIG");
    std::vector<std::string> docs;
    // Small sheets, more of them packed than any one holds unpacked.
    for (int i = 0; i < 12; ++i) {
        const std::string name = "B" + std::to_string(i);
        Install(dir.path(), Numbered(1000, i, 60), name);
        docs.push_back(dir / (name + ".DBD"));
    }
    // The sizes when nothing stops it: the sheet's XML unpacked, the zip.
    ASSERT_EQ(ExportXlsx(dir / "one.xlsx", {"-q", doc}).exit, 0);
    std::vector<std::string> batch = {"-q"};
    batch.insert(batch.end(), docs.begin(), docs.end());
    ASSERT_EQ(ExportXlsx(dir / "all.xlsx", batch).exit, 0);
    long sheet = 0, zip = 0, batchSheet = 0, batchZip = 0;
    ASSERT_EQ(std::sscanf(Check({"sizes", dir / "one.xlsx"}).out.c_str(), "%ld %ld", &sheet, &zip), 2);
    ASSERT_EQ(std::sscanf(Check({"sizes", dir / "all.xlsx"}).out.c_str(), "%ld %ld", &batchSheet,
                          &batchZip),
              2);
    ASSERT_LT(batchSheet + 4096, batchZip);
    std::remove((dir / "one.xlsx").c_str());
    std::remove((dir / "all.xlsx").c_str());
    const std::vector<std::string> before = dir.List();
    struct Limit {
        const char* where;
        long bytes;
        std::vector<std::string> args;
        const char* message;
    };
    const std::string book = dir / "out.xlsx";
    // The rows of the sheet are its XML but for some 1.3 KB of head and
    // tail (512-byte blocks of the shell's ulimit): a limit just below
    // the whole sheet falls in the library's own copy of it.
    const Limit limits[] = {
        {"rows", sheet / 2, {doc}, "cannot write the rows of sheet \"BIG\": File too large"},
        {"sheet", (sheet - 1) / 512 * 512, {doc}, "cannot write the workbook: File too large"},
        {"zip", (batchSheet + 4096) / 512 * 512, docs, "cannot write the workbook: File too large"},
    };
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.where);
        std::string command = "trap '' XFSZ; ulimit -f " + std::to_string(l.bytes / 512) +
                              "; exec \"$0\" export -q -f xlsx -o \"$1\"";
        std::vector<std::string> args = {"-c", "", DE4_EXE, book};
        for (size_t i = 0; i < l.args.size(); ++i) {
            command += " \"${" + std::to_string(i + 2) + "}\"";
            args.push_back(l.args[i]);
        }
        args[1] = command;
        const RunResult r = RunProgram("/bin/sh", args);
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.err, "de4: " + book + ": " + l.message + "\n");
        EXPECT_EQ(dir.List(), before);
    }
}

}  // namespace
}  // namespace de4sqltest
