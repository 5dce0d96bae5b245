// The code page of a document's texts: bytes the chosen one has no
// character for, or reads as control characters, are counted and warned
// of once (values, bytes, the record of the first, field names, and the
// code pages under which every byte would be text), the same on one
// thread and in ranges; encodings that are no 8-bit code page are
// refused before any document is read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench_db.h"
#include "conversion/document_export.h"
#include "error.h"
#include "run_de4.h"

namespace libde4test {
namespace {

using namespace libde4;
using de4test::DatabaseBuilder;
using de4test::EncodeText;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const FilterLibrary& Filter() {
    static const FilterLibrary filter(DE4_FILTER_LIB);
    return filter;
}

ExportResult Export(const std::string& path, const CodePage& codePage,
                    const ParallelSettings* settings = nullptr, std::string* bytes = nullptr) {
    ExportOptions options;
    options.format = "csv";
    DocumentExport doc(Filter(), codePage, path, options);
    doc.Prepare();
    std::string ignored;
    OutputBuffer out(bytes != nullptr ? bytes : &ignored, 4096);
    WriterTarget target{&out, "-"};
    std::unique_ptr<Writer> writer = FindWriterFormat("csv")->create(options.writer, target);
    ExportResult r = settings != nullptr ? doc.ScanParallel(*writer, target, *settings)
                                         : doc.Scan(*writer);
    writer->End();
    out.Flush();
    return r;
}

const std::vector<std::string> kReadersOf81 = {"CP437", "CP850", "CP866", "CP1251", "KOI8-R"};

TEST(Encodings, WhatACodePageDoesNotReadAsTextIsCountedWithTheFirstRecord) {
    struct Case {
        const char* name;
        const char* codePage;
        std::string fieldName;
        std::vector<std::string> texts;  // one record each
        uint64_t values, bytes;
        int firstRecord;  // index into texts, -1: none
        std::vector<uint8_t> noCharacter, control;
        std::vector<std::string> names;
        std::vector<std::string> readers;
    };
    const std::vector<std::string> cp437Names = {"abc", "Greta M\x81ller", "M\x81nchen"};
    const Case cases[] = {
        {"CP437 text as CP437", "CP437", "NAME", cp437Names, 0, 0, -1, {}, {}, {}, {}},
        {"CP437 text as CP1252: 0x81 is undefined", "CP1252", "NAME", cp437Names, 2, 2, 1,
         {0x81}, {}, {}, kReadersOf81},
        {"CP437 text as latin1: 0x81 is a C1 control", "latin1", "NAME", cp437Names, 2, 2, 1,
         {}, {0x81}, {}, kReadersOf81},
        {"every hole of CP1252", "CP1252", "NAME", {"\x81\x8D", "ok", "\x8F\x90\x9D"}, 2, 5, 0,
         {0x81, 0x8D, 0x8F, 0x90, 0x9D}, {}, {}, kReadersOf81},
        {"CP1252 text as CP1252", "CP1252", "NAME", {"\x80 5", "Caf\xE9", "\x93quoted\x94"}, 0,
         0, -1, {}, {}, {}, {}},
        {"the one hole of CP1251", "CP1251", "NAME", {"x", "y", "\x98"}, 1, 1, 2, {0x98}, {}, {},
         {"CP437", "CP850", "CP866", "CP1252", "KOI8-R"}},
        {"7-bit ASCII", "ASCII", "NAME", {"M\x81ller"}, 1, 1, 0, {0x81}, {}, {}, kReadersOf81},
        // Control bytes are control characters in every code page: they
        // tell nothing of a wrong one.
        {"control bytes", "latin1", "NAME", {"a\tb", "x\x1Fy\x7F"}, 0, 0, -1, {}, {}, {}, {}},
        // A code page that reads every byte as text cannot be told wrong.
        {"CP437 text as KOI8-R", "KOI8-R", "NAME", cp437Names, 0, 0, -1, {}, {}, {}, {}},
        {"a field name", "latin1", "N\x81ME", {"plain"}, 0, 0, -1, {}, {0x81}, {"field 1 (N<81>ME)"},
         kReadersOf81},
        {"a field name and a value", "latin1", "N\x81ME", {"x", "\x9A"}, 1, 1, 1, {},
         {0x81, 0x9A}, {"field 1 (N<81>ME)"}, kReadersOf81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DatabaseBuilder db;
        db.AddField(de4test::TextField(c.fieldName, 20));
        for (const std::string& t : c.texts) {
            db.AddRecord({EncodeText(t)});
        }
        const de4test::BuiltDatabase built = db.Build();
        const std::string path = Install(dir, db, "T.DBD", "T.DBM");
        const CodePage codePage(c.codePage);
        const TextReport r = Export(path, codePage).textReport;
        EXPECT_EQ(r.values, c.values);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.firstPosition, c.firstRecord < 0 ? -1 : built.recordPositions[c.firstRecord]);
        EXPECT_THAT(r.noCharacter, ElementsAreArray(c.noCharacter));
        EXPECT_THAT(r.control, ElementsAreArray(c.control));
        EXPECT_THAT(r.names, ElementsAreArray(c.names));
        EXPECT_THAT(r.readers, ElementsAreArray(c.readers));
        EXPECT_EQ(TextWarning(r).empty(), !r.any());
    }
}

TEST(Encodings, TheWarningSaysWhatWhereAndWhichCodePagesWouldDo) {
    TempDir dir;
    DatabaseBuilder db;
    db.AddField(de4test::TextField("N\x81ME", 20));
    db.AddField(de4test::TextField("CITY", 20));
    db.AddRecord({EncodeText("Adler"), EncodeText("Bonn")});
    db.AddRecord({EncodeText("M\x81ller"), EncodeText("M\x81nchen")});
    db.AddRecord({EncodeText("D\x81rr"), EncodeText("K\x94ln \x81")});
    const de4test::BuiltDatabase built = db.Build();
    const std::string path = Install(dir, db, "T.DBD", "T.DBM");
    const std::string at = std::to_string(built.recordPositions[1]);

    EXPECT_EQ(TextWarning(Export(path, CodePage("CP1252")).textReport),
              "4 text values (4 bytes in them; the first in the record at byte " + at +
                  ") and the name of field 1 (N<81>ME) hold bytes that CP1252 has no character "
                  "for (0x81); every byte of the texts is text in CP437, CP850, CP866, CP1251 "
                  "and KOI8-R");
    EXPECT_EQ(TextWarning(Export(path, CodePage("ISO-8859-1")).textReport),
              "4 text values (5 bytes in them; the first in the record at byte " + at +
                  ") and the name of field 1 (N<81>ME) hold bytes that ISO-8859-1 reads as "
                  "control characters (0x81, 0x94); every byte of the texts is text in CP437, "
                  "CP850, CP866, CP1251 and KOI8-R");

    // Through the command: once, with the export's other lines; --strict
    // makes it a failure.
    const RunResult r = De4({"export", "--encoding", "latin1", "-o", dir / "out.csv", path});
    EXPECT_EQ(r.exit, 0);
    EXPECT_THAT(r.err, StartsWith("de4: " + path + ": warning: 4 text values (5 bytes in them; "
                                  "the first in the record at byte " + at + ")"));
    EXPECT_EQ(r.err.find("warning", r.err.find('\n')), std::string::npos) << r.err;
    EXPECT_EQ(De4({"export", "--strict", "--encoding", "latin1", "-o", dir / "out.csv", path}).exit,
              1);
    // `record` says it of its record, `info` and `schema` of the names.
    EXPECT_THAT(De4({"record", "--encoding", "latin1", path, at}).err,
                HasSubstr("warning: 2 text values (2 bytes in them; the first in the record at "
                          "byte " + at + ") and the name of field 1"));
    for (const char* command : {"info", "schema"}) {
        EXPECT_THAT(De4({command, "--encoding", "latin1", path}).err,
                    HasSubstr("warning: the name of field 1 (N<81>ME) holds bytes that latin1 "
                              "reads as control characters (0x81)"))
            << command;
    }
    // The sample, CP437 with "Müller", is clean in its own code page.
    const std::string sample = std::string(DE4_SOURCE_DIR) + "/examples/customers/CUSTOMER.DBD";
    const RunResult clean = De4({"export", "-o", dir / "sample.csv", sample});
    EXPECT_EQ(clean.exit, 0);
    EXPECT_EQ(clean.err.find("warning"), std::string::npos) << clean.err;
    EXPECT_THAT(ReadFile(dir / "sample.csv"), HasSubstr("Greta Müller,München"));
    EXPECT_THAT(De4({"export", "-o", dir / "sample.csv", "--encoding", "CP1252", sample}).err,
                HasSubstr("warning: 5 text values (5 bytes in them; the first in the record at "
                          "byte 224) hold bytes that CP1252 has no character for (0x81)"));
}

TEST(Encodings, EncodingsThatAreNoEightBitCodePageAreRefused) {
    const std::string every = "each of its characters takes more than one byte";
    const struct {
        const char* name;
        std::string why;
    } refused[] = {
        {"UTF-16", every},
        {"UTF-16LE", every},
        {"UCS-2", every},
        {"UCS-2BE", every},
        {"UNICODE", every},
        {"UTF-32", every},
        {"UCS-4", every},
        {"UTF-8", "some of its characters take more than one byte (byte 0xC2 begins one)"},
        {"UTF-7", "some of its characters take more than one byte (byte 0x2B begins one)"},
        {"SHIFT_JIS", "some of its characters take more than one byte (byte 0x81 begins one)"},
    };
    const std::string doc = std::string(DE4_SOURCE_DIR) + "/examples/customers/CUSTOMER.DBD";
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string message =
            std::string(c.name) + " is not an 8-bit code page: " + c.why +
            ", while a DataEase database's texts take one byte a character (their code page is "
            "one such as CP437, CP850 or CP1252)";
        try {
            CodePage page(c.name);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.what(), message);
        }
        const RunResult r = De4({"export", "--encoding", c.name, doc});
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err, "de4: --encoding: " + message + "\n");
        EXPECT_EQ(r.out, "");
    }
    // 8-bit code pages, also those whose converter holds a letter back
    // for an accent that may follow.
    for (const char* name : {"CP437", "latin1", "CP1252", "KOI8-R", "CP037", "CP1255", "CP1258"}) {
        SCOPED_TRACE(name);
        const CodePage page(name);
        EXPECT_EQ(page.Reading('A'), ByteReading::kText);
    }
    EXPECT_EQ(CodePage("CP1258").ToUtf8("Ha\xC0"), "HaÀ");
    EXPECT_EQ(CodePage("CP1255").ToUtf8("\xE0"), "א");
}

// A database of the benchmark's records in which every 9th record from
// `from` has a name that is CP437 text (0x81, ü), deleted ones among
// them, so that deleted runs lie across the ranges' edges. Answers the
// definition's path.
std::string InstallNames(const TempDir& dir, uint64_t count, uint64_t from,
                         const std::function<bool(uint64_t)>& deleted) {
    DatabaseBuilder db = de4bench::BenchFields();
    de4bench::Mix mix;
    for (uint64_t i = 0; i < count; ++i) {
        std::vector<de4test::Bytes> values = de4bench::BenchValues(i, mix);
        if (i >= from && i % 9 == from % 9) {
            values[1] = EncodeText(i % 2 ? "Greta M\x81ller" : "J\x81rgen D\x81rr");
        }
        if (deleted(i)) {
            db.AddDeleted(std::move(values));
        } else {
            db.AddRecord(std::move(values));
        }
    }
    const de4test::BuiltDatabase built = db.Build();
    dir.Write("NAMES.DBD", built.definition);
    dir.Write("NAMES.dbm", built.data);
    return dir / "NAMES.DBD";
}

TEST(Encodings, RangesGiveTheWarningOfOneScan) {
    TempDir dir;
    // Deleted runs of many lengths, the first marked record in a deleted
    // run's wake.
    const std::string path = InstallNames(dir, 1500, 302, [](uint64_t i) {
        return (i >= 290 && i < 302) || i % 13 == 4 || (i / 50) % 7 == 3;
    });
    const CodePage codePage("CP1252");
    std::string oneBytes;
    const ExportResult one = Export(path, codePage, nullptr, &oneBytes);
    ASSERT_GT(one.textReport.values, 50u);
    // Where a single scan begins looking for the record (after the
    // deleted ones before it), as --with-position tells it.
    EXPECT_EQ(one.textReport.firstPosition, 290 * 109);
    EXPECT_EQ(one.textReport.bytes, one.texts.bytes);
    for (const int64_t rangeRecords : {5, 9, 31}) {
        SCOPED_TRACE(rangeRecords);
        ParallelSettings settings;
        settings.workers = 4;
        settings.rangeBytes = 109 * rangeRecords;
        settings.minBytes = 0;
        settings.probeRecords = 10;
        std::string manyBytes;
        const ExportResult many = Export(path, codePage, &settings, &manyBytes);
        EXPECT_EQ(manyBytes, oneBytes);
        EXPECT_EQ(many.textReport.values, one.textReport.values);
        EXPECT_EQ(many.textReport.bytes, one.textReport.bytes);
        EXPECT_EQ(many.textReport.firstPosition, one.textReport.firstPosition);
        EXPECT_EQ(many.texts.seen, one.texts.seen);
        EXPECT_EQ(TextWarning(many.textReport), TextWarning(one.textReport));
    }
}

// Through the command, on a database large enough for the default split.
TEST(Encodings, TheCommandsWarningDoesNotDependOnJobs) {
    TempDir dir;
    // The first marked record follows the deleted records 4000 to 4999.
    const std::string path = InstallNames(dir, 60000, 5000, [](uint64_t i) {
        return i % 33 == 20 || (i / 1000) % 9 == 4;
    });
    std::vector<std::string> warnings;
    for (const char* jobs : {"1", "4", ""}) {
        std::vector<std::string> args = {"export", "-q", "--with-position", "--encoding",
                                         "latin1", "-o", dir / "out", path};
        if (*jobs != 0) {
            args.insert(args.begin() + 1, {"-j", jobs});
        }
        const RunResult r = De4(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        warnings.push_back(r.err);
    }
    // The position of the first row with U+0081, as the export gives it.
    const std::string csv = ReadFile(dir / "out");
    const size_t row = csv.rfind('\n', csv.find("\xC2\x81")) + 1;
    const std::string first = csv.substr(row, csv.find(',', row) - row);
    EXPECT_EQ(first, std::to_string(4000 * 109));
    EXPECT_THAT(warnings[0], HasSubstr("warning: 4951 text values (7429 bytes in them; the first "
                                       "in the record at byte " + first + ")"));
    EXPECT_EQ(warnings[1], warnings[0]);
    EXPECT_EQ(warnings[2], warnings[0]);
}

}  // namespace
}  // namespace libde4test
