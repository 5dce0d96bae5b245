// Records pulled from the filter: the filter pushes a record's values and
// its break into the reader's sink; the sink answers the break with "stop",
// and the next call resumes the filter's scan where it stopped. One record
// at a time (de4_next), many into columns (de4_batch_next), one by
// position on a filter instance of its own (de4_read_record).
#include <cstring>
#include <limits>

#include "api/handle.h"

using namespace libde4;

namespace de4api {
namespace {

// A batch arena past this size ends the batch early: cell offsets are
// 32-bit.
constexpr size_t kArenaLimit = size_t{1} << 31;

// The filter hands over a bare pointer, so the number of bytes to keep comes from the field's
// value form. Text runs up to its zero byte, which is not counted. A form not listed gives 0, so
// such a value counts as present but has no bytes.
size_t StoredLength(const FieldInfo* field, const void* data) {
    if (data == nullptr || field == nullptr) {
        return 0;
    }
    switch (field->valueForm) {
        case DE4_VALUE_TEXT: return std::strlen(static_cast<const char*>(data));
        case DE4_VALUE_INT32:
        case DE4_VALUE_RAW4: return 4;
        case DE4_VALUE_RAW8: return 8;
        default: return 0;
    }
}

}  // namespace

// What a batch column holds, for every row alike.
int ColumnType(const FieldInfo& f, const ValueOptions& options) {
    // The type follows from the field and the options, not from the values seen, so it is known
    // before the first record. BatchSink turns a value that does not fit it into a null.
    switch (f.kind) {
        case FieldKind::kInteger:
        case FieldKind::kInteger64:
            // Under raw-numbers an integer field becomes text unless its value form is INT32. A
            // field of form RAW4 is thus TEXT with the option on and INTEGER with it off; an INT32
            // one is INTEGER either way.
            return f.valueForm != DE4_VALUE_INT32 && options.rawNumbers ? DE4_TYPE_TEXT : DE4_TYPE_INTEGER;
        case FieldKind::kFloat32:
        case FieldKind::kFloat64: return options.rawNumbers ? DE4_TYPE_TEXT : DE4_TYPE_REAL;
        case FieldKind::kText:
        case FieldKind::kUnknown: break;
    }
    return DE4_TYPE_TEXT;
}

namespace {

// Gathers one record's values into a CurrentRecord. `fresh_` says that the next value begins a
// record: clearing waits until then, so a finished record stays readable after its break, and a
// dropped one needs no more than the flag set again.
class RecordSink : public DocumentSink {
public:
    // `counts`: the sequential scan's, which the sink pauses (answers the
    // record break with "stop"); null: one record read by position.
    RecordSink(ValueFormatter& formatter, const Schema& schema, CurrentRecord& record,
               ValueCounts* counts)
        : formatter_(formatter), schema_(schema), record_(record), counts_(counts) {}

    void Value(size_t index, const FieldInfo* field, const void* data) override {
        if (fresh_) {
            record_.arena.clear();
            record_.bytes.clear();
            // Every field gets an empty cell and span first, so a field the filter sends no value
            // for does not show the previous record's value.
            record_.cells.assign(schema_.size(), Cell{});
            record_.spans.assign(schema_.size(), CurrentRecord::Span{});
            fresh_ = false;
        }
        // An index past the schema has no cell to go to, so its text lands in scratch_ and is
        // dropped, leaving the record's arena as it was. RecordEnd relies on this path to clear a
        // record without adding to it.
        if (index >= schema_.size()) {
            Cell ignored;
            formatter_.Format(nullptr, data, scratch_, ignored);
            scratch_.clear();
            return;
        }
        formatter_.Format(field, data, record_.arena, record_.cells[index]);
        // The zero byte is added after the cell is formatted, so its length leaves it out. Texts
        // "AB" and "C" make the arena AB, zero, C, zero, with offsets 0 and 3; de4_value_get can
        // hand out each as a C string.
        record_.arena.push_back('\0');
        if (data != nullptr) {
            CurrentRecord::Span& s = record_.spans[index];
            // `present` keeps a value of no bytes, such as an empty text, apart from a null
            // pointer; the length is 0 for both.
            s.present = true;
            // Kept as an offset, not a pointer, because `bytes` may move in memory as later values
            // are appended.
            s.offset = record_.bytes.size();
            s.length = StoredLength(field, data);
            record_.bytes.append(static_cast<const char*>(data), s.length);
        }
    }
    // Keep-going: the values of a record passed over, or dropped, are not
    // kept.
    void RecordDropped(int32_t /*position*/) override { fresh_ = true; }
    bool RecordEnd(int32_t position) override {
        // Without values nothing has cleared the record yet, and the cells would still be the
        // previous record's. This call does the clearing and stores nothing.
        if (fresh_) {  // a record of no values
            Value(schema_.size(), nullptr, nullptr);
        }
        record_.position = position;
        fresh_ = true;
        // A read by position passes no counters, so it leaves the sequential scan's warnings and
        // totals alone.
        if (counts_ != nullptr) {
            counts_->RecordEnded(formatter_, position);
        }
        // False pauses the sequential scan right after this record; a read by position lets the
        // reader go on to its own end.
        return counts_ == nullptr;
    }
    void RecordSkipped(int32_t position, size_t field) override {
        fresh_ = true;
        if (counts_ != nullptr) {
            counts_->Skipped(position, field);
        }
    }

private:
    ValueFormatter& formatter_;
    const Schema& schema_;
    CurrentRecord& record_;
    ValueCounts* counts_;
    bool fresh_ = true;
    std::string scratch_;
};

// Counts records and looks at no value.
class SkipSink : public DocumentSink {
public:
    SkipSink(uint64_t max, ValueCounts& counts) : max_(max), counts_(counts) {}
    // The record that stops the scan is counted too: with a maximum of 3 the answers are true,
    // true, false, and `passed` is 3.
    bool RecordEnd(int32_t) override { return ++passed < max_; }
    void RecordSkipped(int32_t position, size_t field) override { counts_.Skipped(position, field); }
    uint64_t passed = 0;

private:
    uint64_t max_;
    ValueCounts& counts_;
};

// Appends each value to its field's column. batch_.rows counts finished records, so in the middle
// of a record some columns are one entry longer than others. RecordEnd brings them to one length
// by padding, and Trim cuts them back to the finished rows.
class BatchSink : public DocumentSink {
public:
    BatchSink(ValueFormatter& formatter, const Schema& schema, Batch& batch, size_t maxRows,
              ValueCounts& counts)
        : formatter_(formatter), schema_(schema), batch_(batch), maxRows_(maxRows),
          counts_(counts) {}

    void Value(size_t index, const FieldInfo* field, const void* data) override {
        Cell cell;
        if (index >= schema_.size()) {
            formatter_.Format(nullptr, data, scratch_, cell);
            scratch_.clear();
            return;
        }
        formatter_.Format(field, data, batch_.arena, cell);
        BatchColumn& c = batch_.columns[index];
        // A typed column holds one type, so a value the formatter could not give as that type,
        // such as text in an integer column, becomes a null. A text column takes a cell of any
        // type but null, by its text.
        const bool isNull = cell.type == CellType::kNull ||
                            (c.type == DE4_TYPE_INTEGER && cell.type != CellType::kInteger) ||
                            (c.type == DE4_TYPE_REAL && cell.type != CellType::kReal);
        c.nulls.push_back(isNull ? 1 : 0);
        // The array of the column's type gets an entry even for a null, so index i is row i in
        // each array the column uses. The other typed array stays empty.
        if (c.type == DE4_TYPE_INTEGER) {
            c.integers.push_back(isNull ? 0 : cell.integer);
        } else if (c.type == DE4_TYPE_REAL) {
            c.reals.push_back(isNull ? 0 : cell.real);
        }
        // Typed columns keep the text of their values as well. A null has length 0, but its offset
        // still lies within the arena.
        c.textOffsets.push_back(cell.offset);
        c.textLengths.push_back(isNull ? 0 : cell.length);
    }
    bool RecordEnd(int32_t position) override {
        const size_t rows = batch_.rows + 1;
        // A record with fewer values than fields: the missing ones are null.
        for (BatchColumn& c : batch_.columns) {
            // Padding goes by length. With 4 finished rows the target is 5: a column that got its
            // value has 5 entries already, and one that did not has 4 and gets a null.
            while (c.nulls.size() < rows) {
                c.nulls.push_back(1);
                if (c.type == DE4_TYPE_INTEGER) {
                    c.integers.push_back(0);
                } else if (c.type == DE4_TYPE_REAL) {
                    c.reals.push_back(0);
                }
                c.textOffsets.push_back(batch_.arena.size());
                c.textLengths.push_back(0);
            }
        }
        batch_.positions.push_back(position);
        batch_.rows = rows;
        counts_.RecordEnded(formatter_, position);
        // The size is tested after a whole record, so a batch can pass the limit by the text of
        // its last record. The limit is half the 32-bit range, and the arena was below it when
        // that record began, which leaves at least as much again for that record.
        return rows < maxRows_ && batch_.arena.size() < kArenaLimit;
    }
    // Keep-going: the values of the record passed over go.
    void RecordSkipped(int32_t position, size_t field) override {
        Trim();
        counts_.Skipped(position, field);
    }
    void RecordDropped(int32_t /*position*/) override { Trim(); }
    // Drops the values of a record that did not end.
    void Trim() {
        for (BatchColumn& c : batch_.columns) {
            const size_t rows = batch_.rows;
            // The min keeps resize from growing an array: `integers` and `reals` are empty in a
            // text column and must stay so. Text already in the arena is left there, where no row
            // refers to it. Calling Trim again changes nothing.
            c.nulls.resize(std::min(c.nulls.size(), rows));
            c.integers.resize(std::min(c.integers.size(), rows));
            c.reals.resize(std::min(c.reals.size(), rows));
            c.textOffsets.resize(std::min(c.textOffsets.size(), rows));
            c.textLengths.resize(std::min(c.textLengths.size(), rows));
        }
    }

private:
    ValueFormatter& formatter_;
    const Schema& schema_;
    Batch& batch_;
    size_t maxRows_;
    ValueCounts& counts_;
    std::string scratch_;
};

void ResetBatch(Batch& batch, const Schema& schema, const ValueOptions& options, size_t maxRows) {
    // max_rows comes from the caller and may be far more than the document holds, so it does not
    // decide the memory set aside up front. Past 65536 rows the vectors grow as needed.
    const size_t reserve = std::min<size_t>(maxRows, 65536);
    batch.columns.resize(schema.size());
    for (size_t i = 0; i < schema.size(); ++i) {
        BatchColumn& c = batch.columns[i];
        // Worked out anew for each batch, as the value options may have changed since the last
        // one. Clearing the vectors keeps their memory for reuse.
        c.type = ColumnType(schema[i], options);
        c.nulls.clear();
        c.integers.clear();
        c.reals.clear();
        c.textOffsets.clear();
        c.textLengths.clear();
        c.nulls.reserve(reserve);
        c.textOffsets.reserve(reserve);
        c.textLengths.reserve(reserve);
        if (c.type == DE4_TYPE_INTEGER) {
            c.integers.reserve(reserve);
        } else if (c.type == DE4_TYPE_REAL) {
            c.reals.reserve(reserve);
        }
    }
    batch.positions.clear();
    batch.positions.reserve(reserve);
    batch.arena.clear();
    batch.rows = 0;
}

int EndKind(const ScanEnd& end) {
    // Failure is asked first: a failed scan answers FAILED whatever its kind says.
    if (end.failed()) {
        return DE4_END_FAILED;
    }
    switch (end.kind) {
        case ScanEndKind::kEndOfData: return DE4_END_COMPLETE;
        case ScanEndKind::kEndMarker: return DE4_END_MARK;
        case ScanEndKind::kTruncated: return DE4_END_TRUNCATED;
        case ScanEndKind::kPositionLimit: return DE4_END_LIMIT;
        default: return DE4_END_COMPLETE;
    }
}

// One step of the sequential scan through `sink`. Answers true when the
// sink paused the scan (more records may follow); false when the scan
// ended, its end kept and doc.scanStatus set.
bool Step(de4_document& d, DocumentSink& sink, ValueFormatter& formatter) {
    const BufferOption buffer(d.options);
    // `first` makes ReadOn start the scan; later steps resume it. The reader is told about
    // keep-going once, before that first read.
    const bool first = d.scan == ScanStage::kNotStarted;
    const bool keepGoing = d.options.exportOptions.keepGoing;
    if (first) {
        d.reader->KeepGoing(keepGoing);
    }
    d.scan = ScanStage::kRunning;
    ScanEnd end;
    try {
        end = d.reader->ReadOn(sink, first);
    } catch (...) {
        // After an exception the scan cannot be resumed, so the reader's steps are closed and the
        // scan counts as ended. Later calls then answer through Ended without touching the reader.
        // KeepEnd is not run on this path, so no new end report is kept.
        d.reader->EndSteps();
        d.scan = ScanStage::kEnded;
        d.scanStatus = DE4_READ_FAILED;
        d.scanCounts.Add(formatter);
        throw;
    }
    // The formatter lives for one call and holds the counts of this step alone; they are added
    // before the outcome is looked at, so a paused step counts as well.
    d.scanCounts.Add(formatter);
    // The sink answered "stop": this is a pause, and the report of the end has to wait.
    if (end.kind == ScanEndKind::kStoppedByHost) {
        return true;
    }
    d.scan = ScanStage::kEnded;
    // The totals of all steps are put into the form an export reports, so that KeepEnd can
    // describe both kinds of scan.
    ExportResult result;
    result.end = end;
    result.records = end.records;
    result.invalidDates = d.scanCounts.invalidDates;
    result.firstInvalidDatePosition = d.scanCounts.firstInvalidDate;
    result.unreadableValues = d.scanCounts.unreadableValues;
    result.skips = d.scanCounts.skips;
    result.texts = d.scanCounts.texts;
    result.firstTextPosition = d.scanCounts.firstTextPosition;
    result.textReport = DescribeTexts(*d.codePage, result.texts, result.firstTextPosition,
                                      d.reader->schema());
    KeepEnd(d, result, keepGoing);
    // Has to follow KeepEnd, which sets endError. A scan that stopped early under keep-going has
    // an empty error there and ends as DE4_DONE.
    d.scanStatus = d.endError.empty() ? DE4_DONE : DE4_READ_FAILED;
    return false;
}

// What a scan that ended answers again.
int Ended(de4_document& d) {
    // Thrown rather than returned, because Guard cleared the handle's message on entry and sets it
    // again from the exception. So each later call repeats the message, not just the status. The
    // general text serves when no error text was kept.
    if (d.scanStatus == DE4_READ_FAILED) {
        throw ApiError(DE4_READ_FAILED, d.endError.empty() ? "reading the records failed"
                                                           : d.endError);
    }
    return d.scanStatus;
}

// A step over many records: DE4_ROW when any passed and the scan did not
// fail, else how the scan ended. `passed` settles the records passed (and
// says how many), also when the step throws.
template <typename Passed>
int Steps(de4_document& d, DocumentSink& sink, ValueFormatter& formatter, Passed passed) {
    // `passed` runs on both ways out, and before Ended can throw, so the caller's count is set
    // whatever the status. With 40 records left and a batch of 100, this call answers DE4_ROW with
    // 40 rows and the next one DE4_DONE with 0.
    bool more = false;
    try {
        more = Step(d, sink, formatter);
    } catch (...) {
        passed();
        throw;
    }
    const uint64_t count = passed();
    // A failure outranks the records passed: if reading fails after 40, the status is
    // DE4_READ_FAILED, yet the count says 40 and a batch keeps those rows.
    if (!more && d.scanStatus == DE4_READ_FAILED) {
        return Ended(d);
    }
    return count > 0 ? static_cast<int>(DE4_ROW) : Ended(d);
}

void RequireRecord(const de4_document& d) {
    // A handle has one current thing, a record or a batch. After de4_batch_next the last record
    // can no longer be asked for, even though its memory is still there.
    if (d.current != Current::kRecord) {
        throw ApiError(DE4_MISUSE, "no current record (de4_next or de4_read_record first)");
    }
}

void RequireBatch(const de4_document& d) {
    if (d.current != Current::kBatch) {
        throw ApiError(DE4_MISUSE, "no batch (de4_batch_next first)");
    }
}

void RequireField(const de4_document& d, size_t field) {
    const size_t n = d.reader->schema().size();
    // The cells, spans and batch columns are sized by the schema, so this check has to come before
    // indexing them.
    if (field >= n) {
        throw ApiError(DE4_RANGE, "no field " + std::to_string(field) + " (the document has " +
                                      std::to_string(n) + ", from 0)");
    }
}

}  // namespace

void KeepEnd(de4_document& d, const ExportResult& result, bool keepGoing) {
    EndReport& r = d.lastEnd;
    // From here on de4_scan_end_get reports this scan rather than its starting values.
    r.any = true;
    r.end = result.end;
    r.report = DescribeScanEnd(result.end, d.reader->schema(), *d.codePage);
    r.invalidDates = result.invalidDates;
    r.unreadableValues = result.unreadableValues;
    r.texts = result.textReport;
    r.textWarning = TextWarning(result.textReport);
    d.endWarning.clear();
    // Several warnings become one text: "a" and "b" give "a; b".
    for (const Warning& w : r.report.warnings) {
        d.endWarning += (d.endWarning.empty() ? "" : "; ") + w.text;
    }
    d.endNote = r.report.note;
    // A second description, this one aware of keep-going. Its error, not the one in r.report,
    // becomes endError, on which Step bases the scan's status.
    const ScanReport full = DescribeExport(result, d.reader->schema(), *d.codePage, keepGoing);
    d.endError = full.error;
    // A scan that ends in an error keeps no warnings in this list, so de4_warning_count answers 0
    // for it; the joined endWarning above is kept all the same.
    d.scanWarnings = full.error.empty() ? ExportWarnings(result, full) : std::vector<Warning>{};
    // Built in step with the damage list: entry i describes stretch i, and de4_damage_get uses one
    // index for both.
    d.damageTexts.clear();
    for (const DamagedStretch& stretch : result.end.damage) {
        d.damageTexts.push_back(DamageText(stretch));
    }
}

}  // namespace de4api

using namespace de4api;

extern "C" {

int de4_next(de4_document* doc) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        // Cleared before anything can throw, so that after a failure or the end the previous
        // record is not taken for a new one.
        d.current = Current::kNone;
        if (d.scan == ScanStage::kEnded) {
            return Ended(d);
        }
        // Made for each call, so value options changed between calls take effect from the next
        // record on.
        ValueFormatter formatter(*d.codePage, d.options.exportOptions.values);
        RecordSink sink(formatter, d.reader->schema(), d.record, &d.scanCounts);
        // RecordSink stops at the first record break, so a paused step means exactly one new
        // record.
        if (Step(d, sink, formatter)) {
            d.current = Current::kRecord;
            return static_cast<int>(DE4_ROW);
        }
        return Ended(d);
    });
}

int de4_batch_next(de4_document* doc, size_t max_rows, size_t* rows) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(rows, "rows");
        *rows = 0;
        if (max_rows == 0) {
            throw ApiError(DE4_RANGE, "a batch holds at least one record");
        }
        // No batch is current while the columns are being reset: if memory runs out there, a
        // half-reset batch cannot be read.
        d.current = Current::kNone;
        const Schema& schema = d.reader->schema();
        ResetBatch(d.batch, schema, d.options.exportOptions.values, max_rows);
        // Set before the check for an ended scan, so a call past the end leaves a readable batch
        // of 0 rows instead of the previous one.
        d.current = Current::kBatch;
        if (d.scan == ScanStage::kEnded) {
            return Ended(d);
        }
        ValueFormatter formatter(*d.codePage, d.options.exportOptions.values);
        BatchSink sink(formatter, schema, d.batch, max_rows, d.scanCounts);
        return Steps(d, sink, formatter, [&] {
            // A scan that ended or threw inside a record leaves values of a row that was not
            // finished; they go before the rows are reported.
            sink.Trim();
            *rows = d.batch.rows;
            return d.batch.rows;
        });
    });
}

int de4_skip(de4_document* doc, uint64_t max_records, uint64_t* skipped) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(skipped, "skipped");
        *skipped = 0;
        if (max_records == 0) {
            throw ApiError(DE4_RANGE, "a skip passes at least one record");
        }
        d.current = Current::kNone;
        if (d.scan == ScanStage::kEnded) {
            return Ended(d);
        }
        // Step and Steps ask for a formatter, but the sink does not use it. Invalid dates and
        // unreadable values in skipped records are therefore not counted.
        ValueFormatter formatter(*d.codePage, d.options.exportOptions.values);
        SkipSink sink(max_records, d.scanCounts);
        return Steps(d, sink, formatter, [&] { return *skipped = sink.passed; });
    });
}

int de4_read_record(de4_document* doc, int64_t position) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        d.current = Current::kNone;
        // Checked on the 64-bit number, before the cast below narrows it to 32 bits.
        if (position < 0 || position > std::numeric_limits<int32_t>::max()) {
            throw ApiError(DE4_RANGE, "no record position " + std::to_string(position) +
                                          " (positions run from 0 to 2147483647)");
        }
        const BufferOption buffer(d.options);
        // Opened at the first read by position and kept for later ones, until a read fails.
        if (d.positionReader == nullptr) {
            d.positionReader = OpenReader(d);
        }
        ValueFormatter formatter(*d.codePage, d.options.exportOptions.values);
        RecordSink sink(formatter, d.reader->schema(), d.record, nullptr);
        ScanEnd end;
        try {
            end = d.positionReader->ReadRecord(static_cast<int32_t>(position), sink);
        } catch (...) {
            // An instance that threw is dropped just like one whose read failed below, so the next
            // call opens another.
            d.positionReader.reset();
            throw;
        }
        if (end.kind == ScanEndKind::kRecordRead) {
            d.current = Current::kRecord;
            // Success here is DE4_OK, not the DE4_ROW that de4_next answers.
            return static_cast<int>(DE4_OK);
        }
        // A read that failed may leave the instance inside a record: the
        // next read starts on a fresh one.
        d.positionReader.reset();
        if (end.kind == ScanEndKind::kNoRecord) {
            throw ApiError(DE4_NO_RECORD, "no record at position " + std::to_string(position));
        }
        const ScanReport report = DescribeScanEnd(end, d.reader->schema(), *d.codePage);
        throw ApiError(DE4_READ_FAILED, report.error.empty() ? "the record could not be read"
                                                             : report.error);
    });
}

int de4_record_position(de4_document* doc, int64_t* position) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(position, "position");
        RequireRecord(d);
        *position = d.record.position;
        return DE4_OK;
    });
}

int de4_value_get(de4_document* doc, size_t field, de4_value* out) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequireStruct(out, "out");
        RequireRecord(d);
        RequireField(d, field);
        const Cell& c = d.record.cells[field];
        const CurrentRecord::Span& s = d.record.spans[field];
        const FieldInfo& f = d.reader->schema()[field];
        de4_value full{};
        // -1 stands for no known number of places, since 0 is a valid one.
        full.places = -1;
        switch (c.type) {
            case CellType::kNull: full.type = DE4_TYPE_NULL; break;
            case CellType::kText: full.type = DE4_TYPE_TEXT; break;
            case CellType::kInteger:
                full.type = DE4_TYPE_INTEGER;
                full.integer = c.integer;
                break;
            case CellType::kReal:
                full.type = DE4_TYPE_REAL;
                full.real = c.real;
                full.places = f.places ? *f.places : -1;
                break;
        }
        // Set for every type, so a number also comes with its text. The pointer leads into the
        // handle's own memory and holds until a later de4_next or de4_read_record overwrites the
        // record.
        full.text = d.record.arena.c_str() + c.offset;
        full.text_length = c.length;
        // For a field with no stored value `bytes` stays null; an empty stored text has a pointer
        // and length 0.
        if (s.present) {
            full.bytes = d.record.bytes.data() + s.offset;
            full.bytes_length = s.length;
        }
        CopyOut(out, full);
        return DE4_OK;
    });
}

int de4_batch_column_get(de4_document* doc, size_t field, de4_column* out) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequireStruct(out, "out");
        RequireBatch(d);
        RequireField(d, field);
        const BatchColumn& c = d.batch.columns[field];
        const FieldInfo& f = d.reader->schema()[field];
        de4_column full{};
        full.type = c.type;
        full.places = c.type == DE4_TYPE_REAL && f.places ? *f.places : -1;
        full.nulls = c.nulls.data();
        // The array that does not match the column's type is null, so the caller has to look at
        // `type` first. The pointers hold until the next de4_batch_next, which clears these
        // vectors.
        full.integers = c.type == DE4_TYPE_INTEGER ? c.integers.data() : nullptr;
        full.reals = c.type == DE4_TYPE_REAL ? c.reals.data() : nullptr;
        full.text_offsets = c.textOffsets.data();
        full.text_lengths = c.textLengths.data();
        // Batch texts have no zero byte after them, unlike a record's; each must be read by its
        // offset and length.
        full.text = d.batch.arena.data();
        CopyOut(out, full);
        return DE4_OK;
    });
}

int de4_batch_positions(de4_document* doc, const int64_t** positions) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(positions, "positions");
        RequireBatch(d);
        *positions = d.batch.positions.data();
        return DE4_OK;
    });
}

int de4_scan_end_get(de4_document* doc, de4_scan_end* out) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequireStruct(out, "out");
        de4_scan_end full{};
        // These values answer a call made before any scan has ended: no kind, the size taken from
        // the open files, and what is known of the field names.
        full.kind = DE4_END_NONE;
        full.stop_position = 0;
        full.data_size = d.reader->files().dataSize();
        full.error = d.endError.c_str();
        full.warning = d.endWarning.c_str();
        full.note = d.endNote.c_str();
        // -1 means no such record, as 0 is a valid position.
        full.encoding_first_position = -1;
        full.encoding_field_names = d.nameTexts.names.size();
        full.encoding_warning = d.nameTextWarning.c_str();
        const EndReport& r = d.lastEnd;
        // Once a scan has ended its figures replace the ones above. The texts belong to the handle
        // and change when another end is kept.
        if (r.any) {
            full.kind = EndKind(r.end);
            full.records = r.end.records;
            full.stop_position = r.end.stopPosition;
            full.data_size = r.end.dataSize;
            full.invalid_dates = r.invalidDates;
            full.unreadable_values = r.unreadableValues;
            full.skipped = r.end.skipped;
            full.encoding_values = r.texts.values;
            full.encoding_bytes = r.texts.bytes;
            full.encoding_first_position = r.texts.firstPosition;
            full.encoding_field_names = r.texts.names.size();
            full.encoding_warning = r.textWarning.c_str();
        }
        CopyOut(out, full);
        return DE4_OK;
    });
}

int de4_warning_count(de4_document* doc, size_t* count) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(count, "count");
        *count = d.scanWarnings.size();
        return DE4_OK;
    });
}

int de4_warning_get(de4_document* doc, size_t index, de4_warning* out) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequireStruct(out, "out");
        de4_warning full{};
        if (index >= d.scanWarnings.size()) {
            throw ApiError(DE4_RANGE, "no warning " + std::to_string(index) + " (the scan gave " +
                                          std::to_string(d.scanWarnings.size()) + ")");
        }
        full.kind = d.scanWarnings[index].kind.c_str();
        full.text = d.scanWarnings[index].text.c_str();
        CopyOut(out, full);
        return DE4_OK;
    });
}

int de4_damage_count(de4_document* doc, size_t* count) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(count, "count");
        *count = d.lastEnd.any ? d.lastEnd.end.damage.size() : 0;
        return DE4_OK;
    });
}

int de4_damage_get(de4_document* doc, size_t index, int64_t* start, int64_t* end,
                   uint64_t* slots, int* cause, const char** text) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        // Before any scan has ended the count is 0, which makes every index out of range.
        const size_t n = d.lastEnd.any ? d.lastEnd.end.damage.size() : 0;
        if (index >= n) {
            throw ApiError(DE4_RANGE, "no damaged stretch " + std::to_string(index) +
                                          " (the last scan passed over " + std::to_string(n) +
                                          ", from 0)");
        }
        const DamagedStretch& s = d.lastEnd.end.damage[index];
        // Each out pointer may be null, for a caller who wants just some of the answers.
        if (start != nullptr) {
            *start = s.start;
        }
        if (end != nullptr) {
            *end = s.end;
        }
        if (slots != nullptr) {
            *slots = s.slots;
        }
        if (cause != nullptr) {
            *cause = s.cause == DamageCause::kBlankSlot ? DE4_DAMAGE_BLANK_SLOT
                                                        : DE4_DAMAGE_END_MARK;
        }
        if (text != nullptr) {
            *text = d.damageTexts[index].c_str();
        }
        return DE4_OK;
    });
}

int de4_damage_records_after(de4_document* doc, uint64_t* records) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(records, "records");
        *records = d.lastEnd.any ? d.lastEnd.end.recordsAfterDamage : 0;
        return DE4_OK;
    });
}

}  // extern "C"
