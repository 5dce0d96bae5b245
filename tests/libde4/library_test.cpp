// The host library's parts on their own: value text, code pages, the
// writers, name resolution, and the reader's promises (a sink's exception
// never crosses the filter; documents on several threads share nothing).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "conversion/document_export.h"
#include "error.h"
#include "reading/posix_handle.h"
#include "text/value_text.h"
#include "writers/writer.h"
#include "processheap.h"
#include "run_de4.h"

namespace libde4test {
namespace {

using namespace libde4;

// The pivot sorts two-digit years into centuries: a year below it is read as 20yy, the others as
// 19yy. With pivot 50, 49 gives 2049 and 50 gives 1950; pivot 100 puts 99 in 2099, and pivot 0
// makes 00 the year 1900, which had no 29 February. The text has to be MM/DD/YY with both zeros
// and slashes: "1/01/90 " has eight characters and is still refused.
TEST(IsoDate, ConvertsValidDatesOnly) {
    const struct {
        const char* text;
        int pivot;
        const char* iso;  // null: not a valid date
    } cases[] = {
        {"12/31/99", 50, "1999-12-31"}, {"01/01/00", 50, "2000-01-01"},
        {"06/15/49", 50, "2049-06-15"}, {"06/15/50", 50, "1950-06-15"},
        {"02/29/00", 50, "2000-02-29"}, {"02/29/00", 0, nullptr},  // 1900
        {"02/29/96", 50, "1996-02-29"}, {"02/29/97", 50, nullptr},
        {"04/31/90", 50, nullptr},      {"00/10/90", 50, nullptr},
        {"13/01/90", 50, nullptr},      {"01/00/90", 50, nullptr},
        {"1/01/90 ", 50, nullptr},      {"01-01-90", 50, nullptr},
        {"01/01/9", 50, nullptr},       {"  /  /  ", 50, nullptr},
        {"06/15/49", 100, "2049-06-15"}, {"06/15/99", 100, "2099-06-15"},
    };
    for (const auto& c : cases) {
        // Room for the ten characters of YYYY-MM-DD and no terminating NUL, so the result has to
        // be read with its length, as below.
        char out[10];
        const bool ok = IsoDate(c.text, c.pivot, out);
        EXPECT_EQ(ok, c.iso != nullptr) << c.text << " pivot " << c.pivot;
        // EXPECT_EQ does not end the test, so a wrong answer above still gets here. Without both
        // conditions an unwritten buffer would be compared, or a null pointer taken for a string.
        if (ok && c.iso != nullptr) {
            EXPECT_EQ(std::string(out, 10), c.iso) << c.text;
        }
    }
}

// Builds a field definition as the filter would hand it over. The braces zero every member that is
// not set here, and structSize carries the size of the record as this program was compiled.
FieldDefRecord Def(uint32_t form, uint32_t style, uint32_t width, uint32_t length) {
    FieldDefRecord d{};
    d.structSize = sizeof d;
    d.displayWidth = width;
    std::strcpy(d.fieldName, "F");
    d.valueForm = form;
    d.numberStyle = style;
    d.valueLength = length;
    return d;
}

// The definition, the bytes and `raw` go into the formatter; the text, the cell type and
// jsonNumber are what must come out.
struct NumberCase {
    FieldDefRecord def;
    std::vector<uint8_t> bytes;  // a machine int32 for form 0
    bool raw;
    const char* text;
    CellType type;
    bool jsonNumber;
};

// Copies the value in the byte order of the machine running the test, unlike the byte lists
// written out for forms 2 and 4, which are little-endian everywhere.
std::vector<uint8_t> Int32(int32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// Form 0 is a machine integer and stays decimal even when raw. Forms 2 and 4 are 4 and 8 bytes:
// with number style 4 they are floating point, with style 0 signed integers. Raw turns their bytes
// into hex digits in stored order, and such a cell is text, no JSON number. Infinity is still a
// real, but jsonNumber is false because JSON has no way to write it.
TEST(ValueFormatter, NumbersByForm) {
    const CodePage cp437("CP437");
    // The decimal places come from width - length - 1: width 6 and length 4 leave one place (2.5),
    // width 8 and length 4 leave three (2.500), width 12 and length 9 leave two (-517.29).
    const NumberCase cases[] = {
        {Def(0, 0, 6, 0), Int32(-42), false, "-42", CellType::kInteger, true},
        {Def(0, 0, 6, 0), Int32(-42), true, "-42", CellType::kInteger, true},
        // float32 2.5 with width 6, length 4: one place
        {Def(2, 4, 6, 4), {0x00, 0x00, 0x20, 0x40}, false, "2.5", CellType::kReal, true},
        {Def(2, 4, 8, 4), {0x00, 0x00, 0x20, 0x40}, false, "2.500", CellType::kReal, true},
        // places unknown (length 0): the shortest text that reads back
        {Def(2, 4, 3, 0), {0xCD, 0xCC, 0xCC, 0x3D}, false, "0.1", CellType::kReal, true},
        {Def(2, 4, 6, 4), {0x00, 0x00, 0x20, 0x40}, true, "00002040", CellType::kText, false},
        // float64 -517.29, two places
        {Def(4, 4, 12, 9), {0xB8, 0x1E, 0x85, 0xEB, 0x51, 0x2A, 0x80, 0xC0}, false, "-517.29",
         CellType::kReal, true},
        // width 3 = length 2 + 1: no places
        {Def(4, 4, 3, 2), {0, 0, 0, 0, 0, 0, 0x08, 0x40}, false, "3", CellType::kReal, true},
        {Def(4, 4, 12, 9), {0, 0, 0, 0, 0, 0, 0xF0, 0x7F}, false, "inf", CellType::kReal, false},
        // without number style: little-endian signed integers
        {Def(2, 0, 6, 0), {0xFE, 0xFF, 0xFF, 0xFF}, false, "-2", CellType::kInteger, true},
        {Def(4, 0, 20, 0), {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, false, "4294967296",
         CellType::kInteger, true},
        {Def(4, 0, 20, 0), {1, 2, 3, 4, 5, 6, 7, 8}, true, "0102030405060708", CellType::kText,
         false},
    };
    for (const NumberCase& c : cases) {
        ValueOptions options;
        options.rawNumbers = c.raw;
        ValueFormatter f(cp437, options);
        const FieldInfo field = FieldInfo::FromRecord(c.def, 0);
        // The arena is not empty at the start, so the new text cannot begin at 0 beside the "x": a
        // cell whose offset was left at 0 would read the wrong characters.
        std::string arena = "x";
        Cell cell;
        f.Format(&field, c.bytes.data(), arena, cell);
        EXPECT_EQ(arena.substr(cell.offset, cell.length), c.text) << c.text;
        EXPECT_EQ(cell.type, c.type) << c.text;
        EXPECT_EQ(cell.jsonNumber, c.jsonNumber) << c.text;
    }
}

// A null value pointer is an ordinary null. A value of an unknown form, or one without a field,
// also becomes a null cell, but is counted as unreadable, which is why the count ends at 2
// although three cells are null.
TEST(ValueFormatter, NullsTextsAndUnknownForms) {
    const CodePage cp437("CP437");
    ValueFormatter f(cp437, {});
    const FieldInfo text = FieldInfo::FromRecord(Def(11, 0, 10, 10), 0);
    const FieldInfo odd = FieldInfo::FromRecord(Def(7, 0, 10, 10), 1);
    std::string arena;
    Cell cell;
    f.Format(&text, nullptr, arena, cell);
    EXPECT_EQ(cell.type, CellType::kNull);
    // The literal is split because a hex escape takes in every hex digit that follows: joined up,
    // the "e" would become part of \xE1. In CP437, 0x81 is ü and 0xE1 is ß.
    f.Format(&text, "Gr\x81\xE1" "e", arena, cell);
    EXPECT_EQ(arena.substr(cell.offset, cell.length), "Grüße");
    EXPECT_EQ(cell.type, CellType::kText);
    f.Format(&odd, "anything", arena, cell);
    EXPECT_EQ(cell.type, CellType::kNull);
    f.Format(nullptr, "beyond the schema", arena, cell);
    EXPECT_EQ(cell.type, CellType::kNull);
    EXPECT_EQ(f.unreadableValues(), 2u);
}

TEST(CodePage, MapsEveryByteOnce) {
    const CodePage cp437("CP437");
    EXPECT_EQ(cp437.ToUtf8("abc"), "abc");
    EXPECT_EQ(cp437.ToUtf8("\x81\x94\x9B\xE1\xFE"), "üö¢ß■");
    const CodePage cp1252("CP1252");
    // CP1252 has no character for 0x81, so U+FFFD (EF BF BD in UTF-8) stands in its place and the
    // bytes on both sides are still converted.
    EXPECT_EQ(cp1252.ToUtf8("\x80\x81\xE9"), "€\xEF\xBF\xBD" "é");
    EXPECT_THROW(CodePage("NOT-A-CODE-PAGE"), UsageError);
}

// One table through a writer: columns A (text), B (integer); with
// `onlyA` the column A alone.
std::string Write(const char* format, const WriterOptions& options,
                  const std::vector<std::pair<const char*, const char*>>& rows,
                  bool onlyA = false) {
    const CodePage cp437("CP437");
    ValueFormatter f(cp437, {});
    // The table's columns and the calls to Add point into this vector, so it must not grow or be
    // replaced until the writer has ended.
    Schema schema = {FieldInfo::FromRecord(Def(11, 0, 10, 10), 0),
                     FieldInfo::FromRecord(Def(0, 0, 6, 0), 1)};
    TableHeader table;
    table.schema = &schema;
    table.columns = {{0, "A", &schema[0]}, {1, "B \"b\"", &schema[1]}};
    // The schema and the records keep both fields; just the table's column list gets shorter. The
    // writer therefore has to pick values by the columns it was given.
    if (onlyA) {
        table.columns.pop_back();
    }
    std::string text;
    {
        OutputBuffer out(&text, 16);  // small, so that values cross its end
        WriterTarget target{&out, "-"};
        std::unique_ptr<Writer> w = FindWriterFormat(format)->create(options, target);
        RecordBuilder records(f, schema.size());
        w->Begin(table);
        int32_t n = 0;
        for (const auto& [a, b] : rows) {
            records.Add(0, &schema[0], a);
            // The integer field has form 0, so the formatter needs an int32 in memory, not digits.
            // The 0 used for a missing value goes no further, since a null pointer is passed in
            // its place.
            const int32_t v = b != nullptr ? std::atoi(b) : 0;
            records.Add(1, &schema[1], b != nullptr ? &v : nullptr);
            w->Record(records.Finish(n++));
        }
        // End comes before Flush because a format may still have closing text to write, such as
        // the bracket of a JSON array; Flush then moves what is left in the 16-byte buffer into
        // `text`.
        w->End();
        out.Flush();
    }
    return text;
}

// A record of one empty value would be a blank line, which CSV readers
// skip: it is written as "" under every quoting style, unless the null
// text says something.
TEST(Writers, ACsvRecordOfOneEmptyValueIsNoBlankLine) {
    // One row with text, one with an empty text and one with a null: the last two look alike in
    // some styles and differ in others.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"x", "1"}, {"", "2"}, {nullptr, "3"}};
    const struct {
        QuoteStyle quote;
        const char* nullText;
        const char* oneColumn;
        const char* twoColumns;
    } cases[] = {
        {QuoteStyle::kMinimal, "", "A\r\nx\r\n\"\"\r\n\"\"\r\n", "x,1\r\n,2\r\n,3\r\n"},
        {QuoteStyle::kAll, "", "\"A\"\r\n\"x\"\r\n\"\"\r\n\"\"\r\n",
         "\"x\";\"1\"\r\n\"\";\"2\"\r\n;\"3\"\r\n"},
        {QuoteStyle::kNone, "", "A\r\nx\r\n\"\"\r\n\"\"\r\n", "x,1\r\n,2\r\n,3\r\n"},
        {QuoteStyle::kMinimal, "NULL", "A\r\nx\r\n\"\"\r\nNULL\r\n", "x,1\r\n,2\r\nNULL,3\r\n"},
        {QuoteStyle::kAll, "NULL", "\"A\"\r\n\"x\"\r\n\"\"\r\nNULL\r\n",
         "\"x\";\"1\"\r\n\"\";\"2\"\r\nNULL;\"3\"\r\n"},
        {QuoteStyle::kNone, "NULL", "A\r\nx\r\n\"\"\r\nNULL\r\n", "x,1\r\n,2\r\nNULL,3\r\n"},
    };
    // In one column, an empty null text comes out as "" just like an empty text. In two columns
    // the delimiter already keeps the line from being blank, so the null stays bare: under kAll
    // the rows read "";"2" and ;"3".
    for (const auto& c : cases) {
        WriterOptions options;
        options.quote = c.quote;
        options.nullTextSet = true;
        options.nullText = c.nullText;
        EXPECT_EQ(Write("csv", options, rows, true), c.oneColumn) << c.nullText;
        // The same options serve a second time, now without a header and with both columns.
        options.header = false;
        options.delimiter = c.quote == QuoteStyle::kAll ? ';' : ',';
        EXPECT_EQ(Write("csv", options, rows), c.twoColumns) << c.nullText;
    }
    // TSV has no quotes: a blank line is its one empty value (--null
    // keeps such rows visible).
    EXPECT_EQ(Write("tsv", {}, rows, true), "A\nx\n\n\n");
}

// The same awkward values go through every format: delimiters, quotes, line ends, tabs,
// backslashes, nulls and empty texts. Column B has quotes in its name, so that headers and JSON
// keys are put to the test as well.
TEST(Writers, QuoteAndEscapeWhatTheirFormatNeeds) {
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"plain", "1"}, {"a,b", nullptr}, {"say \"x\"", "-2"}, {"two\nlines\ttab\\", "3"}, {"", "4"}};
    WriterOptions csv;
    EXPECT_EQ(Write("csv", csv, rows),
              "A,\"B \"\"b\"\"\"\r\nplain,1\r\n\"a,b\",\r\n\"say \"\"x\"\"\",-2\r\n"
              "\"two\nlines\ttab\\\",3\r\n,4\r\n");
    WriterOptions all;
    all.quote = QuoteStyle::kAll;
    all.delimiter = ';';
    // CSV takes this text without nullTextSet, and writes it unquoted even under kAll, which keeps
    // a null apart from a text that reads "NULL".
    all.nullText = "NULL";
    all.header = false;
    EXPECT_EQ(Write("csv", all, rows),
              "\"plain\";\"1\"\r\n\"a,b\";NULL\r\n\"say \"\"x\"\"\";\"-2\"\r\n"
              "\"two\nlines\ttab\\\";\"3\"\r\n\"\";\"4\"\r\n");
    // Without quoting, the comma inside the value is written as it is, and the line a,b,1 has
    // three parts for two columns.
    WriterOptions none;
    none.quote = QuoteStyle::kNone;
    none.header = false;
    EXPECT_EQ(Write("csv", none, {{"a,b", "1"}}), "a,b,1\r\n");
    // TSV escapes the line end, the tab and the backslash itself and leaves quotes alone. Its
    // lines end in LF, where those of CSV end in CR LF.
    EXPECT_EQ(Write("tsv", {}, rows),
              "A\tB \"b\"\nplain\t1\na,b\t\nsay \"x\"\t-2\ntwo\\nlines\\ttab\\\\\t3\n\t4\n");
    EXPECT_EQ(Write("jsonl", {}, {{"q\"\\\x01\n", nullptr}, {"\x81", "5"}}),
              "{\"A\":\"q\\\"\\\\\\u0001\\n\",\"B \\\"b\\\"\":null}\n"
              "{\"A\":\"\xC3\xBC\",\"B \\\"b\\\"\":5}\n");
    // By default a null is the JSON literal null, as in the jsonl case above. Once a null text is
    // set it is written as a JSON string, here "-".
    WriterOptions nullText;
    nullText.nullTextSet = true;
    nullText.nullText = "-";
    EXPECT_EQ(Write("json", nullText, {{"x", nullptr}, {"y", "2"}}),
              "[\n{\"A\":\"x\",\"B \\\"b\\\"\":\"-\"},\n{\"A\":\"y\",\"B \\\"b\\\"\":2}\n]\n");
    EXPECT_EQ(Write("json", {}, {}), "[]\n");
    // Names are padded to the longest one plus two spaces: B "b" has five characters, so values
    // begin at the eighth. A blank line parts the records, and a tab shows as \x09.
    EXPECT_EQ(Write("text", {}, {{"x\ty", "1"}, {"z", nullptr}}),
              "A      x\\x09y\nB \"b\"  1\n\nA      z\nB \"b\"  \n");
}

// A name may have at most 19 characters, and so may the data file's name, made of the same stem
// and a four-character extension: a stem of 15 gives 19 and passes, one of 16 gives 20 and fails
// even if the document's own name is short enough. A stem and an extension are both required.
TEST(DocumentFiles, NamesTheFilterCanUse) {
    const struct {
        const char* name;
        bool usable;
    } cases[] = {
        {"SALES.DBD", true},          {"A.B", true},
        {"FIFTEEN_CHARSXX.DBD", true},  // 19 characters, data name fits
        {"SIXTEEN_CHARSXXX.DB", false},  // 19 characters, but the data name needs 20
        {"TWENTY_CHARACTERS.DB", false}, {"NOEXT", false},
        {".PROFILE", false},          {"a:b.DBD", false},
        {"back\\slash.DBD", false},   {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DocumentFiles::FilterCanUseName(c.name), c.usable) << c.name;
    }
}

// An exact name wins; failing that, a name differing in case is taken if it is the sole match.
// Several matches give an empty path and an entry in ambiguous().
TEST(DocumentFiles, ResolvesBesideTheDocument) {
    TempDir dir;
    dir.Write("SALES.DBD", std::string("x"));
    dir.Write("sales.dbm", std::string("x"));
    dir.Write("Other.DBM", std::string("x"));
    dir.Write("other.dbm", std::string("x"));
    DocumentFiles files(dir / "SALES.DBD");
    EXPECT_EQ(files.filterName(), "SALES.DBD");
    EXPECT_EQ(files.Resolve("sales.dbm"), dir / "sales.dbm");
    EXPECT_EQ(files.Resolve("SALES.DBM"), dir / "sales.dbm");
    EXPECT_EQ(files.Resolve("OTHER.DBM"), "");  // two candidates
    EXPECT_EQ(files.Resolve("../SALES.DBD"), "");
    // Names are kept in the order they were asked for, including those that resolved to nothing.
    EXPECT_EQ(files.namesAsked(),
              (std::vector<std::string>{"sales.dbm", "SALES.DBM", "OTHER.DBM", "../SALES.DBD"}));
    EXPECT_THAT(files.ambiguous(), ::testing::ElementsAre("OTHER.DBM (Other.DBM, other.dbm)"));

    // This name has 22 characters, more than the filter can use, so the filter is told DOC.DBD.
    // When it then asks for DOC.dbm, the real stem is put back before the folder is searched,
    // again without regard to case.
    dir.Write("a_rather_long_name.DBD", std::string("x"));
    dir.Write("A_RATHER_LONG_NAME.dbm", std::string("x"));
    DocumentFiles aliased(dir / "a_rather_long_name.DBD");
    EXPECT_TRUE(aliased.aliased());
    EXPECT_EQ(aliased.filterName(), "DOC.DBD");
    EXPECT_EQ(aliased.Resolve("DOC.dbm"), dir / "A_RATHER_LONG_NAME.dbm");
}

// A sink that gives up at the second record.
class ThrowingSink : public DocumentSink {
public:
    // The record is counted before the throw, so `records` is 2 once the exception has come out.
    // Returning true lets the scan go on.
    bool RecordEnd(int32_t) override {
        if (++records == 2) {
            throw std::runtime_error("sink gave up");
        }
        return true;
    }
    void Value(size_t, const FieldInfo*, const void*) override { ++values; }
    int records = 0;
    int values = 0;
};

TEST(DocumentReader, ASinkExceptionStopsTheScanAndComesBack) {
    TempDir dir;
    const std::string doc = Install(dir, SmallDatabase(), "SALES.DBD", "SALES.DBM");
    const FilterLibrary filter(DE4_FILTER_LIB);
    // Taken after the filter is loaded, so that blocks it holds from loading do not count. The
    // inner scope destroys the reader before the second count, which must be equal: an exception
    // may not leave filter memory behind.
    const int64_t blocksBefore = ProcessHeapLiveCount();
    {
        DocumentReader reader(filter, doc);
        reader.Open();
        ThrowingSink sink;
        reader.ReadSchema(sink);
        EXPECT_THROW(reader.ReadAll(sink), std::runtime_error);
        EXPECT_EQ(sink.records, 2);  // nothing after the exception
        // Two records of four fields: the values of the second were delivered before its RecordEnd
        // threw.
        EXPECT_EQ(sink.values, 8);
    }
    EXPECT_EQ(ProcessHeapLiveCount(), blocksBefore);
}

// The filter reopens the data file for every window load; one that is
// gone by then ends the scan early, and that is no normal end.
TEST(DocumentReader, ADataFileGoneDuringTheScanIsAFailure) {
    TempDir dir;
    de4test::DatabaseBuilder db = SmallDatabase();
    for (int i = 0; i < 100; ++i) {  // more than one window of records
        db.AddRecord({de4test::EncodeText("row")});
    }
    const std::string doc = Install(dir, db, "SALES.DBD", "sales.dbm");
    const FilterLibrary filter(DE4_FILTER_LIB);
    DocumentReader reader(filter, doc);
    reader.Open();
    // Makes sure that the file removed below is the one the reader has settled on.
    EXPECT_EQ(reader.files().dataPath(), dir / "sales.dbm");
    DocumentSink sink;
    reader.ReadSchema(sink);
    // Removed after Open and ReadSchema have succeeded, so that the loss can show up in ReadAll
    // alone. It is reported in the ScanEnd, not thrown, and with 0 records, since not even the
    // first window can be loaded.
    std::remove((dir / "sales.dbm").c_str());
    const ScanEnd end = reader.ReadAll(sink);
    EXPECT_EQ(end.kind, ScanEndKind::kDataFileLost);
    EXPECT_TRUE(end.failed());
    EXPECT_EQ(end.records, 0u);
}

// Twelve threads export four documents of different lengths, three threads to a document, with one
// filter and one code page between them. Each result must equal what the command wrote for that
// document beforehand.
TEST(DocumentExport, RunsOnSeveralThreadsAtOnce) {
    TempDir dir;
    std::vector<std::string> docs;
    std::vector<std::string> expected;
    for (int d = 0; d < 4; ++d) {
        de4test::DatabaseBuilder db = SmallDatabase();
        for (int i = 0; i < 200 * (d + 1); ++i) {
            db.AddRecord({de4test::EncodeText("row " + std::to_string(i)),
                          de4test::EncodeInt(i, 2), de4test::EncodeDate(1, 2, 3),
                          de4test::EncodeFloat64(i / 4.0)});
        }
        const std::string name = "DB" + std::to_string(d);
        docs.push_back(Install(dir, db, name + ".DBD", name + ".DBM"));
        expected.push_back(De4({"export", "-q", "-f", "jsonl", docs.back()}).out);
    }
    const FilterLibrary filter(DE4_FILTER_LIB);
    const CodePage cp437("CP437");
    // Sized before the threads start, because each buffer keeps a pointer to its string and a
    // growing vector would move them.
    std::vector<std::string> got(docs.size() * 3);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t) {
        // `t` is captured by value, as the loop goes on changing it. The rest is captured by
        // reference, so the threads must be joined before any of it goes out of scope.
        threads.emplace_back([&, t] {
            ExportOptions options;
            options.format = "jsonl";
            DocumentExport doc(filter, cp437, docs[t % docs.size()], options);
            doc.Prepare();
            OutputBuffer out(&got[t]);
            WriterTarget target{&out, "-"};
            doc.Run(target);
            // Without this the end of the export would still be in the buffer when the strings are
            // compared.
            out.Flush();
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (size_t t = 0; t < got.size(); ++t) {
        EXPECT_EQ(got[t], expected[t % docs.size()]) << "thread " << t;
    }
}

}  // namespace
}  // namespace libde4test
