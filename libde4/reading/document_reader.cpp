#include "reading/document_reader.h"

#include "text/record_builder.h"

#include <algorithm>
#include <cstring>

#include "error.h"
#include "reading/reader_messages.h"
#include "text/text_util.h"

namespace libde4 {

namespace {

constexpr uint32_t kOpened = 0;  // VwStreamOpen's status for a document it opened

// The answers to the filter's breaks: go on after a record, stop at the
// end (which the filter relies on to leave VwStreamRead).
constexpr uint32_t kGoOn = 0;
constexpr uint32_t kStop = 1;

// A scan keeps the companion's descriptor open across the filter's window
// loads; the hold ends with the scan, however the scan ends.
class DataFileHold {
public:
    explicit DataFileHold(DocumentFiles& files) : files_(files) { files_.HoldDataFile(true); }
    ~DataFileHold() { files_.HoldDataFile(false); }
    DataFileHold(const DataFileHold&) = delete;
    DataFileHold& operator=(const DataFileHold&) = delete;

private:
    DocumentFiles& files_;
};

}  // namespace

template <typename Call>
void DocumentReader::Guarded(Call call) {
    if (failure_ || sink_ == nullptr) {
        return;
    }
    try {
        call(*sink_);
    } catch (...) {
        failure_ = std::current_exception();
    }
}

// The filter's calls per value and per record: inlined into the routines,
// as they run for every value.
[[gnu::always_inline]] inline void DocumentReader::OnValue(const void* value) {
    if (PassingOver()) [[unlikely]] {
        state_ = State::kPassingOver;  // the rest of the record, which is passed over
        return;
    }
    const size_t index = counts_.values++;
    const FieldInfo* field = index < schema_.size() ? &schema_[index] : nullptr;
    if (RecordBuilder* builder = builder_) {
        Guarded([&](DocumentSink&) { builder->Add(index, field, value); });
        return;
    }
    Guarded([&](DocumentSink& s) { s.Value(index, field, value); });
}

uint32_t DocumentReader::OnEndBreak(uint32_t kind, uint32_t tag) {
    if (MayGoOnAfterEnd()) {
        // A value that could not be converted, or the end: going on shows
        // which. Either the filter finishes the record (and it is passed
        // over), or it ends again at once.
        if (state_ == State::kInRecords) {
            counts_.lostField = counts_.values;
        }
        state_ = State::kWentOn;
        ++counts_.goOnsInRecord;
        return kGoOn;
    }
    state_ = State::kEnded;
    Guarded([&](DocumentSink& s) { s.EndBreak(kind, tag); });
    return kStop;
}

[[gnu::always_inline]] inline uint32_t DocumentReader::OnRecordBreak(int32_t position) {
    counts_.goOnsInRecord = 0;
    if (PassingOver()) {
        if (mode_ != ScanMode::kKeepGoing) {
            state_ = State::kBrokenRecord;
            counts_.brokenPosition = position;
            return kStop;
        }
        state_ = State::kInRecords;
        counts_.values = 0;
        ++counts_.skipped;
        if (salvage_) {
            NotePositions(position, ScanPosition());
        }
        Guarded([&](DocumentSink& s) { s.RecordSkipped(position, counts_.lostField); });
        return failure_ ? kStop : kGoOn;
    }
    if (mode_ == ScanMode::kKeepGoing && salvage_) {
        // Salvage: every position is a multiple of the record length, and
        // a record of zero bytes is space, not a record.
        const int64_t after = ScanPosition();
        NotePositions(position, after);
        if (BlankRecord(position, after)) {
            counts_.values = 0;
            Guarded([&](DocumentSink& s) { s.RecordDropped(position); });
            state_ = State::kAtBlankSlot;
            return kStop;
        }
    }
    ++counts_.records;
    counts_.values = 0;
    counts_.steps.Add(position);
    bool goOn = true;
    Guarded([&](DocumentSink& s) { goOn = s.RecordEnd(position); });
    if (failure_) {
        return kStop;
    }
    if (!goOn) {
        state_ = State::kStoppedByHost;
        return kStop;
    }
    return kGoOn;
}

// The output routines the filter calls. user1 carries the reader.
struct DocumentReader::Routines {
    static DocumentReader* Reader(uint64_t user1) {
        return reinterpret_cast<DocumentReader*>(static_cast<uintptr_t>(user1));
    }

    static uint32_t DeclareSection(uint32_t kind, uint32_t a, uint64_t b, uint64_t user1,
                                   uint64_t) {
        Reader(user1)->Guarded([&](DocumentSink& s) { s.SectionDeclared(kind, a, b); });
        return 0;
    }
    static uint32_t BeginFieldDefs(uint64_t user1, uint64_t) {
        DocumentReader* r = Reader(user1);
        r->schema_.clear();
        r->Guarded([&](DocumentSink& s) { s.FieldDefsBegin(); });
        return 0;
    }
    static uint32_t EmitFieldDef(const FieldDefRecord* def, uint64_t user1, uint64_t) {
        DocumentReader* r = Reader(user1);
        if (def == nullptr || r->failure_) {
            return 0;
        }
        try {
            r->schema_.push_back(FieldInfo::FromRecord(*def, r->schema_.size()));
        } catch (...) {
            r->failure_ = std::current_exception();
            return 0;
        }
        r->Guarded([&](DocumentSink& s) { s.FieldDef(*def, r->schema_.back()); });
        return 0;
    }
    static uint32_t EndFieldDefs(uint64_t user1, uint64_t) {
        Reader(user1)->Guarded([&](DocumentSink& s) { s.FieldDefsEnd(); });
        return 0;
    }
    static uint32_t SetSectionParam(uint32_t param, uint32_t value, uint64_t c, uint64_t d,
                                    uint64_t user1, uint64_t) {
        Reader(user1)->Guarded([&](DocumentSink& s) { s.SectionParam(param, value, c, d); });
        return 0;
    }
    static uint32_t EmitField(const void* value, uint64_t user1, uint64_t) {
        Reader(user1)->OnValue(value);
        return 0;
    }
    static uint32_t EmitBreak(uint32_t kind, uint32_t tag, uint64_t user1, uint64_t) {
        DocumentReader* r = Reader(user1);
        return kind == SO_BREAK_RECORD ? r->OnRecordBreak(static_cast<int32_t>(tag))
                                       : r->OnEndBreak(kind, tag);
    }
};

DocumentReader::DocumentReader(const FilterLibrary& filter, std::string path,
                               FolderListings* listings)
    : filter_(filter), files_(std::move(path), listings) {}

// Open may have thrown half-way, so the stream and the instance are tested first. The stream was
// built on the handle's io and with the instance, so it is taken down before both.
DocumentReader::~DocumentReader() {
    const FilterEntryPoints& vw = filter_.entry();
    if (stream_ != nullptr) {
        IOHandle* back = nullptr;
        vw.localDown(stream_, &back);
    }
    if (proc_ != nullptr) {
        vw.freeProc(proc_);
    }
    PosixHandle::CloseDocument(handle_);
}

void DocumentReader::Open() {
    const FilterEntryPoints& vw = filter_.entry();
    handle_ = PosixHandle::OpenDocument(files_);
    proc_ = vw.allocProc();
    if (proc_ == nullptr) {
        throw DocumentError("the filter cannot allocate its instance (out of memory)");
    }
    vw.localUp(&handle_->io, &stream_, proc_);
    if (stream_ == nullptr) {
        throw DocumentError("the filter cannot set up its input stream (out of memory)");
    }
    const struct {
        int16_t number;
        VwRoutine routine;
    } routines[] = {
        {SO_EMIT_BREAK, reinterpret_cast<VwRoutine>(&Routines::EmitBreak)},
        {SO_EMIT_FIELD, reinterpret_cast<VwRoutine>(&Routines::EmitField)},
        {SO_BEGIN_FIELD_DEFS, reinterpret_cast<VwRoutine>(&Routines::BeginFieldDefs)},
        {SO_EMIT_FIELD_DEF, reinterpret_cast<VwRoutine>(&Routines::EmitFieldDef)},
        {SO_END_FIELD_DEFS, reinterpret_cast<VwRoutine>(&Routines::EndFieldDefs)},
        {SO_DECLARE_SECTION, reinterpret_cast<VwRoutine>(&Routines::DeclareSection)},
        {SO_SET_SECTION_PARAM, reinterpret_cast<VwRoutine>(&Routines::SetSectionParam)},
    };
    for (const auto& r : routines) {
        vw.setSoRtn(r.number, r.routine, proc_);
    }
    vw.setUser(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)), 0, proc_);

    openStatus_ = vw.streamOpen(stream_, 0, files_.filterName().c_str(), &info_, proc_);
    if (openStatus_ != kOpened) {
        throw DocumentError(OpenRefusalMessage(openStatus_, files_));
    }
    state_ = State::kOpen;
    openFailuresBefore_ = files_.dataOpenFailures();
}

std::string DocumentReader::FormatName() const {
    return std::string(info_.formatName, strnlen(info_.formatName, sizeof info_.formatName));
}

void DocumentReader::Begin(DocumentSink& sink, State reading, bool fresh) {
    if (state_ == State::kClosed) {
        throw DocumentError("the document is not open");
    }
    state_ = reading;
    sink_ = &sink;
    builder_ = sink.ValueBuilder();
    failure_ = nullptr;
    if (fresh) {
        counts_ = Counts{};
        positions_ = RecordStride{};
        salvageLength_ = 0;
        damage_.clear();
        recordsAtDamage_ = 0;
        lengthUnknown_ = false;
        slots_.reset();  // the file is read afresh by each scan
    } else {
        counts_.values = 0;
        counts_.lostField = 0;
        counts_.goOnsInRecord = 0;
    }
}

bool DocumentReader::MayGoOnAfterEnd() const {
    // Told to go on and having handed over nothing since, the filter
    // repeats itself: this is the end.
    const bool mode = (mode_ == ScanMode::kKeepGoing && state_ != State::kWentOn) ||
                      (mode_ == ScanMode::kChecked && state_ == State::kInRecords &&
                       counts_.values == 0);
    // Each failure the filter can pass moves it on by a field at least, so
    // a record fails at most once per field; more is a failure it repeats
    // (a descriptor it cannot read hands the value before it over again).
    return mode && Scanning() && counts_.goOnsInRecord <= schema_.size() && !failure_ &&
           !files_.ioFailed() && !DataFileLost();
}

void DocumentReader::Finish() {
    sink_ = nullptr;
    builder_ = nullptr;
    if (failure_) {
        std::exception_ptr e = failure_;
        failure_ = nullptr;
        std::rethrow_exception(e);
    }
}

const Schema& DocumentReader::ReadSchema(DocumentSink& sink) {
    Begin(sink, State::kReadingSchema);
    filter_.entry().streamSection(stream_, proc_);
    Finish();
    if (files_.ioFailed()) {
        throw DocumentError("cannot be read: " + files_.ioErrorMessage());
    }
    return schema_;
}

ScanEnd DocumentReader::ReadAll(DocumentSink& sink) {
    Begin(sink, State::kInRecords);
    {
        const DataFileHold hold(files_);
        RunScan();
    }
    Finish();
    ScanEnd end = Classify(false);
    SurveyAfter(end);
    return end;
}

void DocumentReader::RunScan() {
    filter_.entry().streamRead(stream_, proc_);
    while (SalvageOn()) {
    }
}

DataSlots& DocumentReader::Slots() {
    if (!slots_) {
        slots_ = std::make_unique<DataSlots>(files_.dataPath());
    }
    return *slots_;
}

bool DocumentReader::BlankRecord(int64_t tag, int64_t after) {
    DataSlots& slots = Slots();
    if (slots.AllZero(tag, after)) {
        counts_.blankAt = tag;
        return true;
    }
    // Deleted records before it: its own slot is the last stride's.
    const int64_t length = positions_.stride();
    if (length > 0 && after - length > tag && slots.AllZero(after - length, after)) {
        counts_.blankAt = after - length;
        return true;
    }
    return false;
}

namespace {

// The filter steps by its record length wherever it is set to read, on a
// record start or not: the distance from where a call began looking to
// where it stands after the record is a multiple of that length, and is
// the length itself when no deleted record came between.
class Advances : public DocumentSink {
public:
    explicit Advances(const DocumentReader& reader) : reader_(reader) {}
    bool RecordEnd(int32_t position) override {
        Note(position);
        return ++breaks < kBreaks;
    }
    void RecordSkipped(int32_t position, size_t /*field*/) override { Note(position); }
    RecordStride length;
    int breaks = 0;

private:
    static constexpr int kBreaks = 16;
    void Note(int32_t position) { length.Note(int64_t{reader_.ScanPosition()} - position); }
    const DocumentReader& reader_;
};

}  // namespace

int64_t DocumentReader::ProbeLength(int64_t stop) {
    // A reader of its own (whose records are never handed on) is set to
    // read at each byte after `stop` in turn, until one reads a record:
    // those bytes are not a record's start, but the filter's steps from
    // there show the length all the same.
    int64_t length = 0;
    std::unique_ptr<DocumentReader> probe;
    const int64_t size = files_.dataSize();
    const int64_t last = std::min({size - 1, stop + 2 * kLongestRecord, kLastFilterPosition});
    for (int64_t at = stop + 1; at <= last && length == 0; ++at) {
        if (!probe) {
            probe = std::make_unique<DocumentReader>(filter_, files_.documentPath(),
                                                     &files_.listings());
            probe->Open();
            DocumentSink none;
            probe->ReadSchema(none);
            probe->SetScanMode(ScanMode::kKeepGoing);
            probe->salvage_ = false;
        }
        probe->SetScanPosition(static_cast<int32_t>(at), 0);
        Advances advances(*probe);
        const ScanEnd end = probe->ReadOn(advances, true);
        if (end.kind == ScanEndKind::kStoppedByHost) {
            probe->EndSteps();
        } else if (end.failed()) {
            probe.reset();  // its filter instance stands inside a record
        }
        length = advances.length.stride();
    }
    return length;
}

int64_t DocumentReader::SalvageLength(int64_t stop) {
    if (positions_.stride() == 0 && salvageLength_ == 0) {
        // No record read yet, so no position shows the length.
        salvageLength_ = ProbeLength(stop);
    }
    // Every one of these is a multiple of the record length, and so is
    // their divisor: its steps from `stop`, a record's start, land on
    // record starts only.
    RecordStride length = positions_;
    length.Note(stop);
    length.Note(salvageLength_);
    salvageLength_ = length.stride();
    return salvageLength_;
}

bool DocumentReader::SalvageOn() {
    if (mode_ != ScanMode::kKeepGoing || !salvage_ || failure_ || files_.ioFailed() ||
        DataFileLost()) {
        return false;
    }
    // The records ended cleanly: at a blank record, or at a record the
    // filter read as the end (told to go on, it ended again at once or
    // stopped, having moved nothing), not inside a record whose values
    // kept failing.
    const bool atBlank = state_ == State::kAtBlankSlot;
    const bool atEnd = state_ == State::kEnded || state_ == State::kWentOn;
    if (!atBlank && (!atEnd || counts_.values > 0 || counts_.goOnsInRecord > 1)) {
        return false;
    }
    const int64_t size = files_.dataSize();
    const int64_t stop = atBlank ? counts_.blankAt : int64_t{ScanPosition()};
    if (size < 0 || stop >= size) {
        return false;
    }
    const int64_t length = SalvageLength(stop);
    if (length <= 0) {
        lengthUnknown_ = true;
        return false;
    }
    DataSlots& slots = Slots();
    uint8_t status = 0;
    const SlotKind here = slots.Look(stop, length, &status);
    if (here == SlotKind::kShort || here == SlotKind::kUnread) {
        return false;  // the file ends inside this record
    }
    // The filter reads no record that ends past its last position.
    const int64_t lastStart = std::min(size, kLastFilterPosition + 1) - length;
    int64_t next = stop + length;
    for (;; next += length) {
        if (next > lastStart) {
            return false;  // nothing after: the end of the records (SurveyAfter)
        }
        const SlotKind kind = slots.Look(next, length);
        if (kind == SlotKind::kRecord) {
            break;
        }
        if (kind == SlotKind::kShort || kind == SlotKind::kUnread) {
            return false;
        }
    }
    if (damage_.empty()) {
        recordsAtDamage_ = counts_.records;
    }
    DamagedStretch stretch;
    stretch.start = stop;
    stretch.end = next;
    stretch.slots = static_cast<uint64_t>((next - stop) / length);
    stretch.length = length;
    stretch.cause = atBlank ? DamageCause::kBlankSlot : DamageCause::kEndMark;
    stretch.status = status;
    damage_.push_back(stretch);

    const uint32_t count = FilterScanState().recordCount;
    state_ = State::kInRecords;
    counts_.lostField = 0;
    counts_.goOnsInRecord = 0;
    counts_.values = 0;
    SetScanPosition(static_cast<int32_t>(next), count);
    filter_.entry().streamRead(stream_, proc_);
    return true;
}

void DocumentReader::SurveyAfter(ScanEnd& end) {
    if (end.kind != ScanEndKind::kEndMarker || !salvage_) {
        return;
    }
    SlotSurvey survey;
    survey.length = end.recordStride;
    const int64_t from = end.stopPosition;
    const int64_t size = end.dataSize;
    if (survey.length <= 0 && size > from) {
        // No two positions showed the length: the probes' steps do.
        RecordStride length;
        length.Note(ProbeLength(from));
        length.Note(from);
        survey.length = length.stride();
    }
    if (survey.length > 0 && size > from) {
        const int64_t limit = std::min(size, from + kSurveyBytes);
        DataSlots& slots = Slots();
        int64_t at = from;
        for (; at + survey.length <= limit; at += survey.length) {
            const SlotKind kind = slots.Look(at, survey.length);
            if (kind == SlotKind::kShort || kind == SlotKind::kUnread) {
                break;
            }
            ++survey.slots;
            survey.records += kind == SlotKind::kRecord;
            survey.endMarks += kind == SlotKind::kEndMark;
            survey.blank += kind == SlotKind::kBlank;
        }
        survey.capped = limit < size;
        survey.leftover = survey.capped ? 0 : size - at;
    }
    end.after = survey;
}

namespace {

// The greatest common divisor of the positions reported, pausing the scan
// once it divides `wanted` (0: never).
class PositionDivisor : public DocumentSink {
public:
    PositionDivisor(const RecordStride& soFar, int64_t wanted) : length(soFar), wanted_(wanted) {}
    bool RecordEnd(int32_t position) override {
        length.Note(position);
        const int64_t divisor = length.stride();
        return wanted_ <= 0 || divisor <= 0 || wanted_ % divisor != 0;
    }
    void RecordSkipped(int32_t position, size_t /*field*/) override { length.Note(position); }
    RecordStride length;

private:
    int64_t wanted_;
};

}  // namespace

void DocumentReader::LearnLengthFor(int64_t position) {
    // A reader of its own: a scan that stops inside a record leaves a
    // filter instance part-way into it, which must not be this one. It
    // passes over records it cannot convert, whose positions count too.
    const bool first = !lengthScan_;
    if (first) {
        lengthScan_ = std::make_unique<DocumentReader>(filter_, files_.documentPath());
        lengthScan_->Open();
        DocumentSink none;
        lengthScan_->ReadSchema(none);
        lengthScan_->SetScanMode(ScanMode::kKeepGoing);
    }
    PositionDivisor positions(lengthSoFar_, position);
    const ScanEnd end = lengthScan_->ReadOn(positions, first);
    lengthSoFar_ = positions.length;
    if (end.kind == ScanEndKind::kStoppedByHost) {
        // Paused: the data file is not held meanwhile.
        lengthScan_->EndSteps();
        return;
    }
    // Where the records end is a record's position too.
    if (!end.failed() && end.records + end.skipped > 0) {
        lengthSoFar_.Note(end.stopPosition);
    }
    lengthKnown_ = true;
    lengthScan_.reset();
}

int64_t DocumentReader::RecordLength() {
    while (!lengthKnown_) {
        LearnLengthFor(0);
    }
    return lengthSoFar_.stride();
}

void DocumentReader::CheckRecordStart(int32_t position) {
    if (position == 0) {
        return;
    }
    for (;;) {
        if (const int64_t length = lengthSoFar_.stride(); length > 0 && position % length == 0) {
            return;
        }
        if (lengthKnown_) {
            break;
        }
        LearnLengthFor(position);
    }
    throw PositionError(NoRecordStartMessage(position, lengthSoFar_.stride()));
}

ScanEnd DocumentReader::ReadRecord(int32_t position, DocumentSink& sink) {
    CheckRecordStart(position);
    Begin(sink, State::kReadingRecord);
    {
        const DataFileHold hold(files_);
        filter_.entry().streamReadRecord(stream_, position, proc_);
    }
    Finish();
    return Classify(true);
}

void DocumentReader::NotePositions(int64_t position, int64_t after) {
    positions_.Note(position);
    positions_.Note(after);
}

DocumentReader::ScanState DocumentReader::FilterScanState() const {
    uint8_t block[8] = {};
    filter_.entry().getData(block, proc_);
    ScanState state;
    std::memcpy(&state.position, block, 4);
    std::memcpy(&state.recordCount, block + 4, 4);
    return state;
}

int32_t DocumentReader::ScanPosition() const { return FilterScanState().position; }

void DocumentReader::SetScanPosition(int32_t position, uint32_t recordCount) {
    if (state_ == State::kClosed) {
        throw DocumentError("the document is not open");
    }
    uint8_t block[8] = {};
    std::memcpy(block, &position, 4);
    std::memcpy(block + 4, &recordCount, 4);
    filter_.entry().setData(block, proc_);
}

ScanEnd DocumentReader::ReadOn(DocumentSink& sink, bool first) {
    Begin(sink, State::kInRecords, first);
    files_.HoldDataFile(true);
    RunScan();
    Finish();
    ScanEnd end = Classify(false);
    if (end.kind != ScanEndKind::kStoppedByHost) {
        files_.HoldDataFile(false);
    }
    SurveyAfter(end);
    return end;
}

void DocumentReader::EndSteps() { files_.HoldDataFile(false); }

ScanEnd DocumentReader::Classify(bool single) const {
    ScanEnd end;
    end.records = counts_.records;
    end.skipped = counts_.skipped;
    end.valuesInRecord = counts_.values;
    end.dataSize = files_.dataSize();
    const ScanState filterState = FilterScanState();
    end.stopPosition = filterState.position;
    end.filterRecordCount = filterState.recordCount;
    if (state_ == State::kAtBlankSlot) {
        end.stopPosition = static_cast<int32_t>(counts_.blankAt);
    }
    end.damage = damage_;
    end.recordsAfterDamage = damage_.empty() ? 0 : counts_.records - recordsAtDamage_;
    end.lengthUnknown = lengthUnknown_;
    end.salvaged = mode_ == ScanMode::kKeepGoing && salvage_;
    const DataFileRead& lastRead = files_.lastDataRead();
    end.endLoadShort = lastRead.any && lastRead.position == end.stopPosition &&
                       lastRead.count < lastRead.asked;

    if (files_.ioFailed()) {
        end.kind = ScanEndKind::kReadError;
        end.detail = files_.ioErrorMessage();
    } else if (state_ == State::kBrokenRecord) {
        end.kind = ScanEndKind::kStoppedInRecord;
        end.valuesInRecord = counts_.lostField;
        end.stopPosition = counts_.brokenPosition;
    } else if (state_ == State::kStoppedByHost) {
        end.kind = ScanEndKind::kStoppedByHost;
    } else if (single && counts_.records > 0) {
        end.kind = ScanEndKind::kRecordRead;
    } else if (counts_.values > 0) {
        end.kind = ScanEndKind::kStoppedInRecord;
    } else if (DataFileLost()) {
        end.kind = ScanEndKind::kDataFileLost;
        end.detail = files_.lastOpenError();
    } else if (single) {
        end.kind = ScanEndKind::kNoRecord;
    } else if (end.dataSize < 0 || end.stopPosition >= end.dataSize) {
        end.kind = ScanEndKind::kEndOfData;
    } else {
        // Bytes are left behind the scan.
        EndBeforeData(end, counts_.steps.SmallestTo(end.stopPosition));
        if (end.kind == ScanEndKind::kEndMarker && salvageLength_ > 0) {
            // The slots after it are cut at the record length (SurveyAfter):
            // the salvage's when it learned one.
            end.recordStride = salvageLength_;
        }
    }
    return end;
}

void EndBeforeData(ScanEnd& end, int64_t stride) {
    const int64_t stop = end.stopPosition;
    end.recordStride = std::max<int64_t>(stride, 0);
    if (end.endLoadShort && stride > 0 && end.dataSize - stop < stride) {
        end.kind = ScanEndKind::kTruncated;
        end.recordStride = 0;
    } else if (AtPositionLimit(stop, stride)) {
        end.kind = ScanEndKind::kPositionLimit;
    } else {
        end.kind = ScanEndKind::kEndMarker;
    }
}

}  // namespace libde4
