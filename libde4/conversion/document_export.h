// The conversion of one document into one output: the function that the
// command line runs per document, and that a batch runs on many threads
// at once (one DocumentExport per document and thread; the FilterLibrary
// and the CodePage are shared read-only).
//
//   DocumentExport doc(filter, codePage, "CUSTOMER.DBD", options);
//   doc.Prepare();                    // open, field definitions, columns
//   OutputBuffer out(1, "stdout");
//   WriterTarget target{&out, "-"};
//   ExportResult r = doc.Run(target); // every record through the writer
//   out.Flush();
//   ScanReport report = DescribeScanEnd(r.end, doc.reader().schema(), codePage);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "text/code_page.h"
#include "conversion/parallel_export.h"
#include "reading/document_reader.h"
#include "text/value_text.h"
#include "writers/writer.h"

namespace libde4 {

struct ExportOptions {
    std::string format = "csv";
    WriterOptions writer;
    ValueOptions values;
    // Field names to write, in this order; empty: every field.
    std::vector<std::string> columns;
    // A first column "_position": the record position `de4 record` takes.
    bool withPosition = false;
    // The table's name (UTF-8) in SQL and database outputs; empty: the
    // document's base name.
    std::string tableName;
    // A record with a value that cannot be converted is passed over and the
    // scan goes on; a scan that stops keeps the records read before it.
    bool keepGoing = false;
};

// A record passed over under keepGoing.
struct SkippedRecord {
    int32_t position = 0;
    size_t field = 0;  // the value that could not be converted, from 0
};

// What the code page made of a document's texts, its values and its field
// names: those that hold bytes it does not read as text.
struct TextReport {
    std::string codePage;  // its name, as given
    uint64_t values = 0;   // values holding such bytes
    uint64_t bytes = 0;    // such bytes in them
    int32_t firstPosition = -1;  // the record of the first such value
    // The field names holding such bytes, as "field 2 (N<81>ME)": the
    // bytes that are no text in hex.
    std::vector<std::string> names;
    // The bytes that are no text (of the values and the names), ascending,
    // those without a character and those read as control characters.
    std::vector<uint8_t> noCharacter;
    std::vector<uint8_t> control;
    // The code pages offered under which every byte of the texts is text.
    std::vector<std::string> readers;

    bool any() const { return values > 0 || !names.empty(); }
};

struct ExportResult {
    ScanEnd end;
    uint64_t records = 0;
    size_t fields = 0;
    uint64_t invalidDates = 0;
    int32_t firstInvalidDatePosition = -1;  // the record of the first
    uint64_t unreadableValues = 0;
    WriterNotes writerNotes;  // --quote none's ambiguous values
    // What the values' texts held that the code page does not read as
    // text, and the record of the first value holding any.
    TextTally texts;
    int32_t firstTextPosition = -1;
    TextReport textReport;  // of them and the field names, once the scan is done
    // keepGoing: the records passed over (end.skipped of them; the first
    // kSkipsKept listed).
    std::vector<SkippedRecord> skips;
    static constexpr size_t kSkipsKept = 1000;
};

// A warning: its kind, a short stable name callers may tell warnings
// apart by ("end-mark", "truncated", ...: see de4.h), and its words.
struct Warning {
    std::string kind;
    std::string text;
};

// What to tell the user about a scan's end.
struct ScanReport {
    std::string error;              // nonempty: the document was not converted whole
    std::vector<Warning> warnings;  // worth knowing, output kept
    std::string note;                   // where the records ended, for `info`
};

// Told how a scan proceeds, every few thousand records and at its end
// (for progress displays). A document read in ranges tells it from each
// range's thread, at the same time.
class ScanObserver {
public:
    virtual ~ScanObserver() = default;
    // Records and data-file bytes read since the last call.
    virtual void Progress(uint64_t records, uint64_t dataBytes) = 0;
};

class DocumentExport {
public:
    // `listings`: as for DocumentReader.
    DocumentExport(const FilterLibrary& filter, const CodePage& codePage, std::string path,
                   ExportOptions options, FolderListings* listings = nullptr);

    // Opens the document, reads the field definitions and picks the
    // columns. Throws DocumentError (the document), MissingColumnError (a
    // column name that is no field of it), UsageError (a field named twice).
    void Prepare();

    const TableHeader& table() const { return table_; }
    DocumentReader& reader() { return reader_; }

    // Every record (VwStreamRead), or the one record at `position`
    // (VwStreamReadRecord), through a writer of the chosen format. The
    // writer is ended only when the scan read what the data file holds;
    // otherwise it is dropped unended (a database rolls back).
    ExportResult Run(WriterTarget& target, std::optional<int32_t> position = {});
    // The records at `positions` (each where a record starts, as a scan
    // reports it), in that order, through a writer of the chosen format:
    // the output Run writes for the whole document, of these records only.
    // A position without a record ends it as kNoRecord, with that position
    // as the end's stopPosition, and the writer is dropped unended.
    ExportResult Run(WriterTarget& target, const std::vector<int32_t>& positions);

    // The scan behind Run, through a writer the caller made and ends:
    // Begin, then one Record per live record.
    ExportResult Scan(Writer& writer, std::optional<int32_t> position = {},
                      ScanObserver* observer = nullptr);

    // Scan's work on several threads (parallel_export.h): `writer` writes
    // into target.stream, which receives the other threads' output too.
    // A small document, or one worker, is read as Scan reads it.
    ExportResult ScanParallel(Writer& writer, WriterTarget& target,
                              const ParallelSettings& settings,
                              ScanObserver* observer = nullptr);

private:
    class Parallel;
    ExportResult ScanThrough(Writer& writer, ScanObserver* observer,
                             const std::function<ScanEnd(DocumentSink&)>& read);
    void DescribeTexts(ExportResult& result) const;
    const CodePage& codePage_;
    ExportOptions options_;
    DocumentReader reader_;
    TableHeader table_;
};

// The field names as unique UTF-8 column names: a repeated name gets
// _2, _3, ...; an empty one FIELDn (n counted from 1).
std::vector<std::string> ColumnNames(const Schema& schema, const CodePage& codePage);

// The indexes into `names` (ColumnNames) of the fields that the names of
// the option "columns" choose, in their order: a name as written, else the
// one field whose name differs only in the case of its ASCII letters; the
// blanks around a name are the list's unless a field's name has them.
// Throws MissingColumnError for a name that is no field, UsageError for a
// field named twice.
std::vector<size_t> ChooseColumns(const std::vector<std::string>& names,
                                  const std::vector<std::string>& wanted);

ScanReport DescribeScanEnd(const ScanEnd& end, const Schema& schema, const CodePage& codePage);

// DescribeScanEnd for an export: under keepGoing a scan that stopped keeps
// the records read before it, and its error becomes a warning saying so.
ScanReport DescribeExport(const ExportResult& result, const Schema& schema,
                          const CodePage& codePage, bool keepGoing);

// Everything worth knowing about an export that succeeded, where data may
// be lost or doubtful: the report's warnings, the end mark before the end
// of the data file, invalid dates and --quote none's ambiguous values
// (each with the record of the first), values of an unknown form.
std::vector<Warning> ExportWarnings(const ExportResult& result, const ScanReport& report);

// The report of what `codePage` made of texts counted in `tally` and of the
// schema's field names. Looks the code pages offered up only when
// something is no text.
TextReport DescribeTexts(const CodePage& codePage, const TextTally& tally,
                         int32_t firstPosition, const Schema& schema);
// The warning of a report that has anything; else empty.
std::string TextWarning(const TextReport& report);

// A stretch passed over, in words: "bytes 2016 to 2127 (1 record slot of
// 112 bytes) passed over: an end mark (status byte 0x80) ...".
std::string DamageText(const DamagedStretch& d);
// What the slots after the records hold: "22 record slots of 112 bytes:
// 21 look like records and 1 end mark".
std::string SurveyText(const SlotSurvey& survey);

// "field 3 (NAME)": value `field` (from 0) of the schema, for messages.
std::string FieldLabel(size_t field, const Schema& schema, const CodePage& codePage);

}  // namespace libde4
