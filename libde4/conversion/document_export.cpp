/*
 * Exports one document to a writer and words what there is to say about the run afterwards.
 * Prepare opens the document, reads its schema and settles the table header, and has to come
 * before Run or Scan, which write from that header. Run finds the writer's format by name and goes
 * through ScanThrough, where the reader's calls pass through ExportSink into a RecordBuilder and
 * each finished record goes on to the Writer. The counts that the formatter, the sink and the
 * writer keep during the scan are gathered into an ExportResult. The describing functions further
 * down work from that result alone, with the schema and code page for names, and turn it into
 * notes, warnings and errors.
 */
#include "conversion/document_export.h"

#include <algorithm>
#include <cstdio>

#include "error.h"
#include "system/paths.h"
#include "text/record_builder.h"
#include "text/text_util.h"

namespace libde4 {
namespace {

const char kPositionColumn[] = "_position";

// Joins the reader to the writer for one scan. It holds references to objects that ScanThrough
// keeps on its stack, so it must not outlive that call.
class ExportSink : public DocumentSink {
public:
    ExportSink(RecordBuilder& records, const ValueFormatter& formatter, Writer& writer,
               const DocumentFiles& files, ScanObserver* observer)
        : records_(records),
          formatter_(formatter),
          writer_(writer),
          files_(files),
          observer_(observer) {}

    void Value(size_t index, const FieldInfo* field, const void* data) override {
        records_.Add(index, field, data);
    }
    RecordBuilder* ValueBuilder() override { return &records_; }
    // The formatter's counts run over the whole scan, so the position kept is that of the record
    // at whose end a count is first seen above zero; once set, later records leave it alone.
    bool RecordEnd(int32_t position) override {
        if (firstInvalidDate < 0 && formatter_.invalidDates() > 0) {
            firstInvalidDate = position;
        }
        if (firstText < 0 && formatter_.texts().values > 0) {
            firstText = position;
        }
        writer_.Record(records_.Finish(position));
        // With an observer, 2500 records give reports of 1024 and 1024 from here, and the
        // remaining 452 come from the closing Report in ScanThrough. Without one, nothing is
        // counted.
        if (observer_ != nullptr && ++pending_ >= kRecordsPerReport) {
            Report();
        }
        return true;
    }
    // The values already added for this record must go, or they would be mixed with the next
    // record's. Past kSkipsKept the positions are no longer stored; DescribeExport gets the number
    // of those from ScanEnd's own count.
    void RecordSkipped(int32_t position, size_t field) override {
        records_.Discard();
        if (skips.size() < ExportResult::kSkipsKept) {
            skips.push_back({position, field});
        }
    }
    // Discards the values like a skipped record, but leaves no entry in skips and so no warning of
    // its own.
    void RecordDropped(int32_t /*position*/) override { records_.Discard(); }
    // dataBytesRead is a running total while the observer wants what is new, so the difference
    // from the last report is sent. It reports even with no record pending, which lets the closing
    // call pass on bytes read after the last full batch.
    void Report() {
        if (observer_ == nullptr) {
            return;
        }
        const uint64_t bytes = files_.dataBytesRead();
        observer_->Progress(pending_, bytes - reportedBytes_);
        reportedBytes_ = bytes;
        pending_ = 0;
    }

    // -1 means that no such record was met; TextWarning leaves out the position when it is
    // negative.
    int32_t firstInvalidDate = -1;
    int32_t firstText = -1;
    std::vector<SkippedRecord> skips;

private:
    // Told this often, not per record, so that the threads of a batch do
    // not meet at the observer's counters all the time.
    static constexpr uint64_t kRecordsPerReport = 1024;

    RecordBuilder& records_;
    const ValueFormatter& formatter_;
    Writer& writer_;
    const DocumentFiles& files_;
    ScanObserver* observer_;
    // Records finished since the last Report.
    uint64_t pending_ = 0;
    // The total of bytes at the last Report. It starts at 0, so the first report also takes in
    // whatever files_ had counted before the scan.
    uint64_t reportedBytes_ = 0;
};

// For ReadSchema, which wants a sink although Prepare has no use for what it would be told; every
// call is left to the base class.
class NullSink : public DocumentSink {};

}  // namespace

// One name per field, in schema order, no two of them equal: three fields called NAME become NAME,
// NAME_2 and NAME_3, and a third field without a name becomes FIELD3. The comparison is exact, so
// NAME and Name both stay as they are, which ChooseColumns has to allow for.
std::vector<std::string> ColumnNames(const Schema& schema, const CodePage& codePage) {
    std::vector<std::string> names;
    names.reserve(schema.size());
    for (const FieldInfo& f : schema) {
        std::string name = codePage.ToUtf8(f.name);
        if (name.empty()) {
            name = "FIELD" + std::to_string(f.index + 1);
        }
        // The suffix is put on the original name at each try; building on the last try would give
        // NAME_2_3 instead of NAME_3.
        const std::string base = name;
        for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n) {
            name = base + "_" + std::to_string(n);
        }
        names.push_back(std::move(name));
    }
    return names;
}

DocumentExport::DocumentExport(const FilterLibrary& filter, const CodePage& codePage,
                               std::string path, ExportOptions options,
                               FolderListings* listings)
    : codePage_(codePage),
      options_(std::move(options)),
      reader_(filter, std::move(path), listings) {}

// The header made here points to the reader's schema and to fields in it, so the schema has to
// stay in place for as long as table_ is used.
void DocumentExport::Prepare() {
    reader_.Open();
    NullSink none;
    const Schema& schema = reader_.ReadSchema(none);
    if (schema.empty()) {
        throw DocumentError("the filter reported no fields");
    }
    const std::vector<std::string> names = ColumnNames(schema, codePage_);

    // Columns are appended below, so the header starts afresh; a second call would otherwise list
    // them twice.
    table_ = TableHeader{};
    table_.documentPath = reader_.path();
    std::string base(paths::Stem(paths::BaseName(reader_.path())));
    // The file system's name as it is: only the database's own texts are
    // in its code page.
    table_.tableName = options_.tableName.empty() ? base : options_.tableName;
    table_.schema = &schema;
    // The position is no field: its index is one past the last field's (5 for a schema of five)
    // and its field pointer is null. It goes in first, ahead of all fields, whether or not columns
    // were chosen.
    if (options_.withPosition) {
        table_.columns.push_back({schema.size(), kPositionColumn, nullptr});
    }
    // No choice means all fields in schema order. Using f.index to look up the name relies on a
    // field's index being its place in the schema.
    if (options_.columns.empty()) {
        for (const FieldInfo& f : schema) {
            table_.columns.push_back({f.index, names[f.index], &f});
        }
        return;
    }
    // The chosen columns keep the order in which the option names them, not that of the schema.
    for (const size_t index : ChooseColumns(names, options_.columns)) {
        table_.columns.push_back({index, names[index], &schema[index]});
    }
}

// Answers indexes into `names`, in the order of `wanted`; an empty `wanted` gives an empty result.
// It throws at the first name that fits no field or repeats one, so a caller gets the whole choice
// or none of it.
std::vector<size_t> ChooseColumns(const std::vector<std::string>& names,
                                  const std::vector<std::string>& wanted) {
    const size_t none = names.size();
    // The name as written, else the one field whose name differs only in
    // the case of its letters; `none` for none.
    auto find = [&](const std::string& name) {
        // An exact match is tried first so that fields differing only in case can each still be
        // chosen by their own spelling.
        auto exact = std::find(names.begin(), names.end(), name);
        if (exact != names.end()) {
            return static_cast<size_t>(exact - names.begin());
        }
        size_t index = none;
        size_t matches = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            if (EqualsIgnoreAsciiCase(names[i], name)) {
                index = i;
                ++matches;
            }
        }
        // Two matches or more are as good as none: with the fields NAME and Name, "name" finds
        // neither rather than picking one of them.
        return matches == 1 ? index : none;
    };
    std::vector<size_t> chosen;
    for (const std::string& name : wanted) {
        size_t index = find(name);
        // "NAME, CITY": the blanks around a name are the list's, unless a
        // field's name has them.
        const size_t first = name.find_first_not_of(' ');
        // A name of blanks only has no first character to trim to and goes straight to the error.
        // For " CITY", first is 1 and last is 4, so the second search is for the 4 characters from
        // 1 on.
        if (index == none && first != std::string::npos) {
            const size_t last = name.find_last_not_of(' ');
            // Looks again only if trimming takes something away, as the same name would fail the
            // same way.
            if (first > 0 || last + 1 < name.size()) {
                index = find(name.substr(first, last + 1 - first));
            }
        }
        if (index == none) {
            throw MissingColumnError("columns: no field named \"" + name + "\" (fields: " +
                                     NameListText(names) + ")");
        }
        // Twice the same column would give JSON objects a repeated key and
        // a CSV a repeated header.
        if (std::find(chosen.begin(), chosen.end(), index) != chosen.end()) {
            // The message gives the field's own name and adds the spelling used when it differs,
            // as when "name" repeats NAME.
            throw UsageError("columns: the field \"" + names[index] + "\" is named twice" +
                             (name == names[index] ? std::string() : " (as \"" + name + "\")"));
        }
        chosen.push_back(index);
    }
    return chosen;
}

// Writes the whole document, or the one record asked for by position. The format is looked up
// first, so an unknown one throws before a writer exists or a record is read.
ExportResult DocumentExport::Run(WriterTarget& target, std::optional<int32_t> position) {
    const WriterFormat* format = FindWriterFormat(options_.format);
    if (format == nullptr) {
        throw UsageError("unknown output format " + options_.format);
    }
    std::unique_ptr<Writer> writer = format->create(options_.writer, target);
    ExportResult result = Scan(*writer, position);
    // After a failed scan the output is finished only if a full scan was to keep going, because
    // the records read before the failure then count as the result. A failed read of a single
    // record leaves the writer without its End.
    if (!result.end.failed() || (options_.keepGoing && !position)) {
        writer->End();
    }
    return result;
}

// Writes the records at the given positions in the order given, as one table with one Begin and
// one End.
ExportResult DocumentExport::Run(WriterTarget& target, const std::vector<int32_t>& positions) {
    const WriterFormat* format = FindWriterFormat(options_.format);
    if (format == nullptr) {
        throw UsageError("unknown output format " + options_.format);
    }
    std::unique_ptr<Writer> writer = format->create(options_.writer, target);
    ExportResult result = ScanThrough(*writer, nullptr, [&](DocumentSink& sink) {
        // Starting from kRecordRead makes an empty list a success: the loop does not run, and the
        // writer still gets its Begin and End with no records between.
        ScanEnd end;
        end.kind = ScanEndKind::kRecordRead;
        uint64_t records = 0;
        for (const int32_t position : positions) {
            end = reader_.ReadRecord(position, sink);
            // Each ReadRecord answers a ScanEnd of its own that replaces the last one, so the
            // records are summed apart and put back after the loop. If two positions give one
            // record each and the third gives none, the end is the third's and the count is 2.
            records += end.records;
            if (end.kind != ScanEndKind::kRecordRead) {
                // DescribeScanEnd names stopPosition in its error, so it is set to the position
                // that was asked for.
                if (end.kind == ScanEndKind::kNoRecord) {
                    end.stopPosition = position;
                }
                break;
            }
        }
        end.records = records;
        return end;
    });
    // Any other end means that a position failed and the loop broke off. Unlike in the other Run,
    // the keep-going option does not finish the output here.
    if (result.end.kind == ScanEndKind::kRecordRead) {
        writer->End();
    }
    return result;
}

// Scans into a writer the caller owns. Nothing here calls the writer's End, so that is left to the
// caller, who can decide by the result.
ExportResult DocumentExport::Scan(Writer& writer, std::optional<int32_t> position,
                                  ScanObserver* observer) {
    return ScanThrough(writer, observer, [&](DocumentSink& sink) {
        return position ? reader_.ReadRecord(*position, sink) : reader_.ReadAll(sink);
    });
}

// What the scans share; `read` is the part that differs and is called once with the sink.
// Formatter, builder and sink are new for each call, so the counts in the result belong to this
// scan alone.
ExportResult DocumentExport::ScanThrough(Writer& writer, ScanObserver* observer,
                                         const std::function<ScanEnd(DocumentSink&)>& read) {
    ValueFormatter formatter(codePage_, options_.values);
    RecordBuilder records(formatter, reader_.schema().size());
    records.WritePositionText(options_.withPosition);
    ExportSink sink(records, formatter, writer, reader_.files(), observer);

    // Begin has to reach the writer before the first record, and the keep-going setting has to
    // reach the reader before `read` starts.
    writer.Begin(table_);
    reader_.KeepGoing(options_.keepGoing);
    ExportResult result;
    result.end = read(sink);
    // Passes on the records since the last full 1024; without it the observer's totals would fall
    // short at the end.
    sink.Report();
    result.records = result.end.records;
    result.fields = reader_.schema().size();
    // The counts are complete only now that `read` has returned. The writer's notes are taken
    // before Run calls End, so they cover Begin and the records.
    result.invalidDates = formatter.invalidDates();
    result.firstInvalidDatePosition = sink.firstInvalidDate;
    result.writerNotes = writer.notes();
    result.skips = std::move(sink.skips);
    result.unreadableValues = formatter.unreadableValues();
    result.texts = formatter.texts();
    result.firstTextPosition = sink.firstText;
    DescribeTexts(result);
    return result;
}

void DocumentExport::DescribeTexts(ExportResult& result) const {
    // Qualified, because inside the class the plain name finds this member and not the free
    // function.
    result.textReport = libde4::DescribeTexts(codePage_, result.texts,
                                               result.firstTextPosition, reader_.schema());
}

// Brings together the bytes noted in the text values and those of the field names, and sorts out
// which of them the code page does not read as text.
TextReport DescribeTexts(const CodePage& codePage, const TextTally& tally,
                         int32_t firstPosition, const Schema& schema) {
    TextReport r;
    r.codePage = codePage.name();
    r.values = tally.values;
    r.bytes = tally.bytes;
    r.firstPosition = firstPosition;
    // A copy, so that the bytes of the field names can be added while the tally stays as the scan
    // left it.
    std::array<uint8_t, 256> seen = tally.seen;
    for (const FieldInfo& f : schema) {
        bool bad = false;
        for (const char c : f.name) {
            const auto b = static_cast<uint8_t>(c);
            // Bytes of faultless names are marked as well: a code page suggested in `readers` has
            // to read all the names, not just the bad ones.
            seen[b] = 1;
            bad = bad || codePage.Reading(b) != ByteReading::kText;
        }
        if (!bad) {
            continue;
        }
        // The name with the bytes that are no text in hex, so that the
        // message holds no control character.
        std::string shown;
        for (const char c : f.name) {
            const auto b = static_cast<uint8_t>(c);
            if (codePage.Reading(b) == ByteReading::kText) {
                codePage.AppendUtf8(shown, std::string_view(&c, 1));
            } else {
                // The high four bits give the first digit and the low four the second: byte 0x81
                // is shown as <81>.
                static const char kHex[] = "0123456789ABCDEF";
                shown += {'<', kHex[b >> 4], kHex[b & 15], '>'};
            }
        }
        r.names.push_back("field " + std::to_string(f.index + 1) + " (" + shown + ")");
    }
    // With nothing to report, the search for other code pages is spared and the byte lists stay
    // empty.
    if (!r.any()) {
        return r;
    }
    // Goes through the byte values in rising order, so both lists come out sorted and without
    // repeats.
    for (int b = 0; b < 256; ++b) {
        if (!seen[b]) {
            continue;
        }
        const ByteReading reading = codePage.Reading(static_cast<uint8_t>(b));
        if (reading == ByteReading::kNoCharacter) {
            r.noCharacter.push_back(static_cast<uint8_t>(b));
        } else if (reading == ByteReading::kControl) {
            r.control.push_back(static_cast<uint8_t>(b));
        }
    }
    r.readers = CodePage::ReadingAsText(seen);
    return r;
}

namespace {

// Lists at most eight bytes to keep the warning short: of ten, the first eight are written out,
// followed by "and 2 more".
std::string ByteList(const std::vector<uint8_t>& bytes) {
    constexpr size_t kShown = 8;
    static const char kHex[] = "0123456789ABCDEF";
    std::string list;
    for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
        list += std::string(i == 0 ? "" : ", ") + "0x" + kHex[bytes[i] >> 4] + kHex[bytes[i] & 15];
    }
    if (bytes.size() > kShown) {
        list += " and " + std::to_string(bytes.size() - kShown) + " more";
    }
    return list;
}

// Joins as in a sentence: "A", "A and B", "A, B and C"; no items give an empty text.
std::string Listed(const std::vector<std::string>& items) {
    std::string list;
    for (size_t i = 0; i < items.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    }
    return list;
}

}  // namespace

// Builds one sentence from what holds the bytes, what the code page makes of them and which code
// pages would read them. The answer is empty when there is nothing to report, and ExportWarnings
// adds no line then.
std::string TextWarning(const TextReport& r) {
    if (!r.any()) {
        return {};
    }
    std::string what;
    if (r.values > 0) {
        what = Plural(r.values, "text value", "text values") + " (" +
               Plural(r.bytes, "byte", "bytes") + " in " + (r.values == 1 ? "it" : "them") +
               (r.firstPosition < 0 ? std::string()
                                    : (r.values == 1 ? "; in the record at byte "
                                                     : "; the first in the record at byte ") +
                                          std::to_string(r.firstPosition)) +
               ")";
    }
    if (!r.names.empty()) {
        // "the name of field 2 (N<81>ME)", "the names of field 2 (..) and field 5 (..)"
        what += std::string(what.empty() ? "" : " and ") +
                (r.names.size() == 1 ? "the name of " : "the names of ") + Listed(r.names);
    }
    // Values and names together are the subject of the sentence: one value alone "holds", one
    // value and one name "hold".
    const bool one = r.values + r.names.size() == 1;
    std::string how;
    if (!r.noCharacter.empty()) {
        how = "has no character for (" + ByteList(r.noCharacter) + ")";
    }
    if (!r.control.empty()) {
        how += std::string(how.empty() ? "" : " or ") + "reads as control characters (" +
               ByteList(r.control) + ")";
    }
    std::string line = what + (one ? " holds" : " hold") + " bytes that " + r.codePage + " " +
                       how + "; ";
    if (r.readers.empty()) {
        line += "none of the code pages offered (" + Listed(CodePage::Offered()) +
                ") reads every byte of the texts as text";
    } else {
        line += "every byte of the texts is text in " + Listed(r.readers);
    }
    return line;
}

// `field` counts from 0 and the label from 1, so index 2 is "field 3". An index past the schema
// gives the number without a name.
std::string FieldLabel(size_t field, const Schema& schema, const CodePage& codePage) {
    std::string label = "field " + std::to_string(field + 1);
    if (field < schema.size()) {
        label += " (" + codePage.ToUtf8(schema[field].name) + ")";
    }
    return label;
}

// Adds to the description of the scan's end what was passed over on the way: the skipped records
// whose positions were kept, then the damaged stretches, then the number of skips beyond those
// kept.
ScanReport DescribeExport(const ExportResult& result, const Schema& schema,
                          const CodePage& codePage, bool keepGoing) {
    ScanReport report = DescribeScanEnd(result.end, schema, codePage);
    for (const SkippedRecord& s : result.skips) {
        report.warnings.push_back({"skipped", "the record at byte " + std::to_string(s.position) +
                                                  " was passed over: " +
                                                  FieldLabel(s.field, schema, codePage) +
                                                  " could not be converted"});
    }
    for (const DamagedStretch& d : result.end.damage) {
        report.warnings.push_back(
            {"damage", DamageText(d) + "; reading went on at byte " + std::to_string(d.end)});
    }
    // With 20 skips kept out of 25, this line speaks of the 5 others.
    if (result.end.skipped > result.skips.size()) {
        report.warnings.push_back(
            {"skipped",
             Plural(result.end.skipped - result.skips.size(), "more record", "more records") +
                 " passed over"});
    }
    // Under keep-going, a scan that broke off counts as done with what it had, so its error
    // becomes a warning. A position without a record remains an error. The error's text has to be
    // used before it is cleared.
    if (keepGoing && !report.error.empty() && result.end.kind != ScanEndKind::kNoRecord) {
        report.warnings.push_back({"stopped", report.error + "; the " +
                                                  Plural(result.end.records, "record", "records") +
                                                  " read before were kept (the option \"keep-going\")"});
        report.error.clear();
    }
    return report;
}

static std::string SlotsText(uint64_t slots, int64_t length) {
    return Plural(slots, "record slot", "record slots") + " of " + std::to_string(length) +
           " bytes";
}

// The stretch's end is the first byte after it, so a stretch from 200 to 300 reads "bytes 200 to
// 299", and DescribeExport has reading go on at byte 300.
std::string DamageText(const DamagedStretch& d) {
    const int64_t length = d.length;
    std::string text = "bytes " + std::to_string(d.start) + " to " + std::to_string(d.end - 1) +
                       " (" + SlotsText(d.slots, length) + ") passed over: ";
    if (d.cause == DamageCause::kBlankSlot) {
        text += "the record there is all zero bytes, space never written rather than a record";
    } else {
        char status[8];
        std::snprintf(status, sizeof status, "0x%02X", d.status);
        text += "an end mark (status byte " + std::string(status) +
                ") where records go on after it; the record there, if it was one, is lost";
    }
    return text;
}

// Counts of zero are left out and the rest joined as a list, for example "12 record slots of 100
// bytes: 3 look like records, 1 end mark and 8 of zero bytes". A capped survey says "of the
// first", as it did not cover all the slots.
std::string SurveyText(const SlotSurvey& s) {
    std::string text = (s.capped ? "of the first " : "") + SlotsText(s.slots, s.length);
    std::vector<std::string> parts;
    if (s.records > 0) {
        parts.push_back(std::to_string(s.records) +
                        (s.records == 1 ? " looks like a record" : " look like records"));
    }
    if (s.endMarks > 0) {
        parts.push_back(Plural(s.endMarks, "end mark", "end marks"));
    }
    if (s.blank > 0) {
        parts.push_back(std::to_string(s.blank) + " of zero bytes");
    }
    if (s.leftover > 0) {
        parts.push_back(Plural(static_cast<uint64_t>(s.leftover), "byte", "bytes") +
                        " of a slot cut short");
    }
    std::string list;
    for (size_t i = 0; i < parts.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    }
    return text + (list.empty() ? std::string() : ": " + list);
}

// The report's own warnings come first, then those drawn from the result. At most one of the three
// lines about an end mark is added, and none when the mark is followed by no bytes.
std::vector<Warning> ExportWarnings(const ExportResult& r, const ScanReport& report) {
    std::vector<Warning> lines = report.warnings;
    const ScanEnd& end = r.end;
    const int64_t left = end.dataSize - end.stopPosition;
    const std::string firstIn = " (the first in the record at byte ";
    // A data file too short for a record, or with an end mark first, holds
    // none, salvaged or not.
    const bool noRecords = end.kind == ScanEndKind::kEndMarker && left > 0 &&
                           end.records == 0 && end.stopPosition == 0 && end.endLoadShort;
    // Has to be tested before the salvaged case: such a file can have been salvaged too, and would
    // then be described as having records that end at byte 0.
    if (noRecords) {
        lines.push_back({"no-records", "the data file holds no record: its " +
                        Plural(static_cast<uint64_t>(end.dataSize), "byte", "bytes") +
                        " are fewer than a record takes, or begin with an end mark; the "
                        "file may be cut short"});
    } else if (end.kind == ScanEndKind::kEndMarker && left > 0 && end.salvaged) {
        // Salvage looked at every slot after the records' end.
        std::string line = "the records end at byte " + std::to_string(end.stopPosition) +
                           ": the " + Plural(static_cast<uint64_t>(left), "byte", "bytes") +
                           " from there to the end of the data file ";
        // A length of 0 or less means that the bytes could not be divided into slots, so the
        // survey has nothing to say about them.
        if (end.lengthUnknown || end.after.length <= 0) {
            line += "were not read: no record length could be learned from the filter's "
                    "positions to look for records after them";
        } else if (end.after.records == 0) {
            line += "hold no record (" + SurveyText(end.after) + ")";
        } else {
            line += "were not read (" + SurveyText(end.after) + ")";
        }
        lines.push_back({"end-mark", line});
    } else if (end.kind == ScanEndKind::kEndMarker && left > 0) {
        std::string line = "the records end at an end mark at byte " +
                           std::to_string(end.stopPosition) + ": the " +
                           Plural(static_cast<uint64_t>(left), "byte", "bytes") +
                           " from there to the end of the data file were not read";
        const SlotSurvey& after = end.after;
        // Keep-going is suggested only where the survey saw something that looks like a record.
        // Without a slot length the sentence ends at "not read", with no claim about what the
        // bytes hold.
        if (after.length > 0 && after.records > 0) {
            line += " (" + SurveyText(after) +
                    (after.records == 1 ? "; the option \"keep-going\" may recover it)"
                                        : "; the option \"keep-going\" may recover them)");
        } else if (after.length > 0) {
            line += "; they hold no record (" + SurveyText(after) + ")";
        }
        lines.push_back({"end-mark", line});
    }
    if (r.invalidDates > 0) {
        lines.push_back({"invalid-dates", Plural(r.invalidDates, "value", "values") + " of date fields " +
                        (r.invalidDates == 1 ? "is" : "are") + " not a valid date and " +
                        (r.invalidDates == 1 ? "was" : "were") + " left as stored" + firstIn +
                        std::to_string(r.firstInvalidDatePosition) + ")"});
    }
    if (r.writerNotes.ambiguousValues > 0) {
        const uint64_t n = r.writerNotes.ambiguousValues;
        lines.push_back({"ambiguous-values", "under the option \"quote\" \"none\", " + Plural(n, "value holds", "values hold") +
                        " the delimiter, a quote or a line break and cannot be told apart "
                        "from " + (n == 1 ? "its" : "their") + " neighbours" + firstIn +
                        std::to_string(r.writerNotes.firstAmbiguousPosition) + ")"});
    }
    if (r.unreadableValues > 0) {
        lines.push_back({"unknown-values", Plural(r.unreadableValues, "value", "values") +
                                               " of an unknown form written as null"});
    }
    if (std::string text = TextWarning(r.textReport); !text.empty()) {
        lines.push_back({"encoding", std::move(text)});
    }
    return lines;
}

// Words how the scan ended: a note for an end that leaves the export standing, with a warning
// beside it where bytes were lost to the position limit or a cut record, and an error for a
// failure. An end by the host or after a single record leaves the report empty.
ScanReport DescribeScanEnd(const ScanEnd& end, const Schema& schema, const CodePage& codePage) {
    ScanReport report;
    const std::string after = "after " + Plural(end.records, "record", "records");
    const int64_t left = end.dataSize - end.stopPosition;
    switch (end.kind) {
        case ScanEndKind::kEndOfData:
            report.note = "records run to the end of the data file";
            break;
        case ScanEndKind::kEndMarker:
            // Needs a known slot length and a survey without records; otherwise the general note
            // below is used, which says only that the bytes were not read.
            if (end.salvaged && end.after.length > 0 && end.after.records == 0) {
                // Salvage looked at every slot after and found no record.
                report.note = "records end at byte " + std::to_string(end.stopPosition) +
                              " of " + std::to_string(end.dataSize) + " (the " +
                              Plural(static_cast<uint64_t>(left), "byte", "bytes") +
                              " after hold no record: " + SurveyText(end.after) + ")";
                break;
            }
            report.note = "records end at byte " + std::to_string(end.stopPosition) + " of " +
                          std::to_string(end.dataSize) + " (an end mark; " +
                          Plural(static_cast<uint64_t>(left), "byte", "bytes") +
                          " after it not read)";
            break;
        case ScanEndKind::kPositionLimit: {
            // The bytes after the last record the filter can reach, in
            // record slots as far as the positions show their length.
            std::string slots;
            // With 1050 bytes left and a stride of 100 this gives ", 10 record slots of 100 bytes
            // and 50 bytes". The note uses it with the leading comma, the warning cuts those two
            // characters off for its brackets. A stride of 0 leaves it empty.
            if (end.recordStride > 0) {
                const int64_t over = left % end.recordStride;
                slots = ", " + Plural(static_cast<uint64_t>(left / end.recordStride),
                                      "record slot", "record slots") +
                        " of " + std::to_string(end.recordStride) + " bytes" +
                        (over > 0 ? " and " + Plural(static_cast<uint64_t>(over), "byte", "bytes")
                                  : std::string());
            }
            report.warnings.push_back({"position-limit",
                "the records end at the 2 GiB limit of the filter's positions, which are 32-bit: "
                "it reads no record that ends past byte " +
                std::to_string(kLastFilterPosition) + ", so the " +
                Plural(static_cast<uint64_t>(left), "byte", "bytes") + " from byte " +
                std::to_string(end.stopPosition) + " to the end of the data file" +
                (slots.empty() ? std::string() : " (" + slots.substr(2) + ")") +
                " were not read"});
            report.note = "records end at byte " + std::to_string(end.stopPosition) + " of " +
                          std::to_string(end.dataSize) + " (the 2 GiB limit of the filter's "
                          "positions; " + Plural(static_cast<uint64_t>(left), "byte", "bytes") +
                          slots + " after it not read)";
            break;
        }
        case ScanEndKind::kTruncated:
            report.warnings.push_back(
                {"truncated", "the data file ends inside a record: the last " +
                Plural(static_cast<uint64_t>(left), "byte", "bytes") + " (from byte " +
                std::to_string(end.stopPosition) +
                ") hold no complete record and were not read; the file may be cut short"});
            report.note = "records end at byte " + std::to_string(end.stopPosition) + " of " +
                          std::to_string(end.dataSize) + " (an incomplete record follows)";
            break;
        case ScanEndKind::kStoppedByHost:
        case ScanEndKind::kRecordRead:
            break;
        case ScanEndKind::kNoRecord:
            report.error = "no record at position " + std::to_string(end.stopPosition) +
                           " or after it";
            break;
        case ScanEndKind::kStoppedInRecord: {
            // The number of values delivered before the stop is also the index, from 0, of the
            // field that failed: after two values it is field 3.
            const std::string field = FieldLabel(end.valuesInRecord, schema, codePage);
            report.error = "reading stopped inside the record at position " +
                           std::to_string(end.stopPosition) + ": " + field +
                           " could not be converted, " + after;
            break;
        }
        case ScanEndKind::kDataFileLost:
            report.error = "the data file could not be opened again " + after +
                           (end.detail.empty() ? std::string() : ": " + end.detail);
            break;
        case ScanEndKind::kReadError:
            report.error = end.detail + ", " + after;
            break;
    }
    return report;
}

}  // namespace libde4
