// The library's own guards, below the command: a position that is no
// record start is refused before the filter reads shifted bytes as a record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conversion/document_export.h"
#include "error.h"
#include "run_de4.h"

namespace libde4test {
namespace {

using namespace libde4;
using ::testing::HasSubstr;

const std::string kSample = std::string(DE4_SOURCE_DIR) + "/examples/customers/CUSTOMER.DBD";

class Positions : public DocumentSink {
public:
    bool RecordEnd(int32_t position) override {
        seen.push_back(position);
        return true;
    }
    std::vector<int32_t> seen;
};

// Reads the record at `position`; answers the error's text, or "" when the record came.
std::string ReadAt(DocumentReader& doc, int32_t position) {
    Positions sink;
    try {
        const ScanEnd end = doc.ReadRecord(position, sink);
        EXPECT_EQ(end.kind, ScanEndKind::kRecordRead) << position;
        return "";
    } catch (const DocumentError& e) {
        return e.what();
    }
}

TEST(RecordStart, EveryStartOfTheFirstRecordsIsAcceptedAndEveryOtherByteRefused) {
    const FilterLibrary filter(DE4_FILTER_LIB);
    DocumentReader doc(filter, kSample);
    doc.Open();
    Positions none;
    doc.ReadSchema(none);
    EXPECT_EQ(doc.RecordLength(), 112);
    for (int32_t pos = 0; pos <= 5 * 112; ++pos) {
        const std::string error = ReadAt(doc, pos);
        if (pos % 112 == 0) {
            EXPECT_EQ(error, "") << pos;
        } else {
            EXPECT_EQ(error, "no record starts at byte " + std::to_string(pos) +
                                 " (records start at 0, 112, 224, \u2026)");
        }
    }
}

TEST(RecordStart, DeletedRecordsAtTheStartDoNotHideTheLength) {
    using namespace de4test;
    DatabaseBuilder db;
    db.AddField(TextField("NAME", 5));
    db.AddField(IntField("N", 2));
    for (int i = 0; i < 3; ++i) {
        db.AddDeleted({EncodeText("x"), EncodeInt(i, 2)});
    }
    db.AddRecord({EncodeText("a"), EncodeInt(1, 2)});
    db.AddDeleted({EncodeText("y"), EncodeInt(9, 2)});
    db.AddRecord({EncodeText("b"), EncodeInt(2, 2)});
    db.AddRecord({EncodeText("c"), EncodeInt(3, 2)});
    TempDir dir;
    const std::string path = Install(dir, db, "T.DBD", "T.DBM");
    const FilterLibrary filter(DE4_FILTER_LIB);
    DocumentReader doc(filter, path);
    doc.Open();
    Positions none;
    doc.ReadSchema(none);
    const int64_t length = db.RecordLength();
    EXPECT_EQ(doc.RecordLength(), length);
    // The start of a deleted record is a record start: the filter skips it.
    EXPECT_EQ(ReadAt(doc, static_cast<int32_t>(length)), "");
    EXPECT_THAT(ReadAt(doc, static_cast<int32_t>(length) + 1),
                HasSubstr("no record starts at byte"));
}

TEST(RecordStart, ThroughTheExportToo) {
    const FilterLibrary filter(DE4_FILTER_LIB);
    const CodePage codePage("CP437");
    DocumentExport doc(filter, codePage, kSample, ExportOptions{});
    doc.Prepare();
    std::string memory;
    OutputBuffer out(&memory);
    WriterTarget target{&out, "-"};
    EXPECT_THROW(doc.Run(target, 113), DocumentError);
}

// Under keepGoing a scan that cannot go on (a read error, the data file
// gone) keeps the records read before it: the error becomes a warning.
TEST(KeepGoing, AStopThatCannotBePassedKeepsTheRecordsBefore) {
    const CodePage codePage("CP437");
    ExportResult r;
    r.end.records = 4;
    r.records = 4;
    for (const ScanEndKind kind : {ScanEndKind::kReadError, ScanEndKind::kDataFileLost,
                                   ScanEndKind::kStoppedInRecord}) {
        r.end.kind = kind;
        r.end.detail = "cannot read CUT.DBM: Input/output error";
        const ScanReport plain = DescribeExport(r, {}, codePage, false);
        EXPECT_FALSE(plain.error.empty());
        const ScanReport kept = DescribeExport(r, {}, codePage, true);
        EXPECT_EQ(kept.error, "");
        ASSERT_EQ(kept.warnings.size(), 1u);
        EXPECT_EQ(kept.warnings[0].text, plain.error + "; the 4 records read before were kept "
                                                  "(the option \"keep-going\")");
    }
}

// What may be lost or doubtful is data in the result, for any caller to word.
TEST(ExportResult, CarriesWhatTheWarningsAreMadeOf) {
    using namespace de4test;
    DatabaseBuilder db;
    db.AddField(TextField("T", 6));
    db.AddField(DateField("D"));
    db.AddRecord({EncodeText("a"), EncodeText("123199")});
    db.AddRecord({EncodeText("b,c"), EncodeText("133199")});
    db.AddRecord({EncodeText("d\"e"), EncodeText("023099")});
    TempDir dir;
    const std::string path = Install(dir, db, "W.DBD", "W.DBM");
    const FilterLibrary filter(DE4_FILTER_LIB);
    const CodePage codePage("CP437");
    ExportOptions options;
    options.writer.quote = QuoteStyle::kNone;
    options.values.dateFormat = DateFormat::kIso;
    DocumentExport doc(filter, codePage, path, options);
    doc.Prepare();
    std::string memory;
    OutputBuffer out(&memory);
    WriterTarget target{&out, "-"};
    const ExportResult r = doc.Run(target);
    const int32_t length = db.RecordLength();
    EXPECT_EQ(r.records, 3u);
    EXPECT_EQ(r.invalidDates, 2u);
    EXPECT_EQ(r.firstInvalidDatePosition, length);
    EXPECT_EQ(r.writerNotes.ambiguousValues, 2u);
    EXPECT_EQ(r.writerNotes.firstAmbiguousPosition, length);
    EXPECT_EQ(r.end.kind, ScanEndKind::kEndOfData);

    // Fewer bytes than a record: no record, and the last load came short.
    dir.Write("W.DBM", std::string(static_cast<size_t>(length) - 1, '\0'));
    DocumentExport cut(filter, codePage, path, options);
    cut.Prepare();
    const ExportResult c = cut.Run(target);
    EXPECT_EQ(c.records, 0u);
    EXPECT_EQ(c.end.kind, ScanEndKind::kEndMarker);
    EXPECT_TRUE(c.end.endLoadShort);
    EXPECT_EQ(c.end.dataSize, length - 1);
}

// Positions the first records alone do not show: deleted and live records
// alternate for 1,600 records, so that every position reported there is an
// even multiple of the record length; only the last records, and one
// passed over, step by one record. Every position a scan reports is taken,
// by the reader, by the command and through the library; a position off the
// records' steps is still refused, with the length the whole scan shows.
TEST(RecordStart, PositionsThatOnlyTheLastRecordsShowAreAccepted) {
    using namespace de4test;
    DatabaseBuilder db;
    db.AddField(TextField("NAME", 9));
    db.AddField(ChoiceField("KIND", {"small", "large"}));
    for (int i = 0; i < 1605; ++i) {
        std::vector<Bytes> values = {EncodeText("rec " + std::to_string(i)),
                                     EncodeChoice(i == 1603 ? 9 : 1)};
        if (i < 1600 && i % 2 == 0) {
            db.AddDeleted(std::move(values));
        } else {
            db.AddRecord(std::move(values));
        }
    }
    TempDir dir;
    const std::string path = Install(dir, db, "ALT.DBD", "ALT.DBM");
    const int32_t length = db.RecordLength();
    const FilterLibrary filter(DE4_FILTER_LIB);

    // What a scan that passes over the broken record reports.
    class All : public DocumentSink {
    public:
        bool RecordEnd(int32_t position) override {
            seen.push_back(position);
            return true;
        }
        void RecordSkipped(int32_t position, size_t) override { seen.push_back(position); }
        std::vector<int32_t> seen;
    } all;
    {
        DocumentReader scan(filter, path);
        scan.Open();
        scan.ReadSchema(all);
        scan.KeepGoing(true);
        scan.ReadAll(all);
    }
    ASSERT_EQ(all.seen.size(), 800u + 5u);
    EXPECT_EQ(all.seen[799], 1598 * length);
    EXPECT_EQ(all.seen[801], 1601 * length);
    EXPECT_EQ(all.seen[803], 1603 * length);  // passed over

    // One reader for them all (its length learned step by step), and a
    // fresh one for each odd position (learned at once).
    DocumentReader doc(filter, path);
    doc.Open();
    Positions none;
    doc.ReadSchema(none);
    for (const int32_t position : all.seen) {
        EXPECT_NO_THROW(doc.CheckRecordStart(position)) << position;
        if ((position / length) % 2 == 1 && position != 1603 * length) {
            DocumentReader fresh(filter, path);
            fresh.Open();
            fresh.ReadSchema(none);
            EXPECT_EQ(ReadAt(fresh, position), "") << position;
        }
    }
    EXPECT_EQ(ReadAt(doc, 1601 * length), "");
    const std::string steps = "(records start at 0, " + std::to_string(length) + ", " +
                              std::to_string(2 * length) + ", \u2026)";
    for (const int32_t off : {length + 1, 1601 * length + 3, 1610 * length - 1}) {
        DocumentReader fresh(filter, path);
        fresh.Open();
        fresh.ReadSchema(none);
        EXPECT_EQ(ReadAt(fresh, off), "no record starts at byte " + std::to_string(off) + " " +
                                          steps);
    }
    EXPECT_EQ(doc.RecordLength(), length);

    // The command's record, through the library's record export.
    RunResult r = De4({"record", "-f", "csv", "--columns", "NAME", path,
                       std::to_string(1601 * length)});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "NAME\r\nrec 1601\r\n");
    r = De4({"record", path, std::to_string(1601 * length + 3)});
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(steps));
}

}  // namespace
}  // namespace libde4test
