#include "reading/document_reader.h"

#include "text/record_builder.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "error.h"
#include "text/text_util.h"

namespace libde4 {

namespace {

enum : uint32_t {
    kOpened = 0,
    kNotDefinition = 9,
    kUnreadable = 10,
    kNoDataFile = 12,
};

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

std::string NamesList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) {
        list += (list.empty() ? "" : ", ") + n;
    }
    return list;
}

// A data file given where its definition file belongs: the name to give.
std::string DefinitionHint(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash + 2) ||
        !EqualsIgnoreAsciiCase(std::string_view(path).substr(dot), ".dbm")) {
        return {};
    }
    const std::string stem = path.substr(0, dot);
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string wanted = path.substr(slash == std::string::npos ? 0 : slash + 1,
                                           dot - (slash == std::string::npos ? 0 : slash + 1)) +
                               ".dbd";
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (EqualsIgnoreAsciiCase(e->d_name, wanted)) {
                found = slash == std::string::npos ? std::string(e->d_name)
                                                   : dir + "/" + e->d_name;
            }
        }
        closedir(d);
    }
    return found.empty() ? " (it looks like a data file: give its definition file, " + stem +
                               ".DBD, which is not there)"
                         : " (it looks like a data file: give its definition file, " + found +
                               ")";
}

const char* const kCountWords[] = {"no", "one", "two", "three", "four", "five", "six"};

// From "SALES.dbm (sales.dbm, Sales.dbm)", what the lookup noted for a name
// that several files match ignoring case.
std::string CandidatesMessage(const std::string& noted) {
    const size_t open = noted.find(" (");
    std::string list = open == std::string::npos ? noted : noted.substr(open + 2);
    if (!list.empty() && list.back() == ')') {
        list.pop_back();
    }
    size_t count = 1;
    for (size_t at = list.find(", "); at != std::string::npos; at = list.find(", ", at + 2)) {
        ++count;
    }
    const std::string howMany = count < std::size(kCountWords) ? kCountWords[count]
                                                               : std::to_string(count);
    return howMany + " files could be the data file: " + list + "; rename one";
}

}  // namespace

// The output routines the filter calls. user1 carries the reader.
struct DocumentReader::Routines {
    static DocumentReader* Reader(uint64_t user1) {
        return reinterpret_cast<DocumentReader*>(static_cast<uintptr_t>(user1));
    }

    // Runs a sink call; a sink's exception is kept for after the filter
    // returns, and the sink hears nothing more of this scan.
    template <typename Call>
    static void Guarded(DocumentReader* r, Call call) {
        if (r->failure_ || r->sink_ == nullptr) {
            return;
        }
        try {
            call(*r->sink_);
        } catch (...) {
            r->failure_ = std::current_exception();
        }
    }

    static uint32_t DeclareSection(uint32_t kind, uint32_t a, uint64_t b, uint64_t user1,
                                   uint64_t) {
        Guarded(Reader(user1), [&](DocumentSink& s) { s.SectionDeclared(kind, a, b); });
        return 0;
    }
    static uint32_t BeginFieldDefs(uint64_t user1, uint64_t) {
        DocumentReader* r = Reader(user1);
        r->schema_.clear();
        Guarded(r, [&](DocumentSink& s) { s.FieldDefsBegin(); });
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
        Guarded(r, [&](DocumentSink& s) { s.FieldDef(*def, r->schema_.back()); });
        return 0;
    }
    static uint32_t EndFieldDefs(uint64_t user1, uint64_t) {
        Guarded(Reader(user1), [&](DocumentSink& s) { s.FieldDefsEnd(); });
        return 0;
    }
    static uint32_t SetSectionParam(uint32_t param, uint32_t value, uint64_t c, uint64_t d,
                                    uint64_t user1, uint64_t) {
        Guarded(Reader(user1), [&](DocumentSink& s) { s.SectionParam(param, value, c, d); });
        return 0;
    }
    static uint32_t EmitField(const void* value, uint64_t user1, uint64_t) {
        DocumentReader* r = Reader(user1);
        r->progressed_ = true;
        if (r->skipping_) {
            return 0;  // the rest of a record that is passed over
        }
        const size_t index = r->valueIndex_++;
        const FieldInfo* field = index < r->schema_.size() ? &r->schema_[index] : nullptr;
        if (RecordBuilder* builder = r->builder_) {
            Guarded(r, [&](DocumentSink&) { builder->Add(index, field, value); });
            return 0;
        }
        Guarded(r, [&](DocumentSink& s) { s.Value(index, field, value); });
        return 0;
    }
    static uint32_t EmitBreak(uint32_t kind, uint32_t tag, uint64_t user1, uint64_t) {
        DocumentReader* r = Reader(user1);
        if (kind != SO_BREAK_RECORD && r->MayGoOnAfterEnd()) {
            // A value that could not be converted, or the end: going on
            // shows which. Either the filter finishes the record (and it is
            // passed over), or it ends again at once.
            if (!r->skipping_) {
                r->skipping_ = true;
                r->skipField_ = r->valueIndex_;
            }
            r->progressed_ = false;
            ++r->goOnsInRecord_;
            return kGoOn;
        }
        if (kind != SO_BREAK_RECORD) {
            r->endBreak_ = true;
            Guarded(r, [&](DocumentSink& s) { s.EndBreak(kind, tag); });
            return kStop;
        }
        const auto position = static_cast<int32_t>(tag);
        r->progressed_ = true;
        r->goOnsInRecord_ = 0;
        if (r->skipping_ && r->mode_ != ScanMode::kKeepGoing) {
            r->skipping_ = false;
            r->brokenRecord_ = true;
            r->brokenPosition_ = position;
            return kStop;
        }
        if (r->skipping_) {
            r->skipping_ = false;
            r->valueIndex_ = 0;
            ++r->skipped_;
            if (r->salvage_) {
                r->NotePositions(position, r->ScanPosition());
            }
            Guarded(r, [&](DocumentSink& s) { s.RecordSkipped(position, r->skipField_); });
            return r->failure_ ? kStop : kGoOn;
        }
        if (r->mode_ == ScanMode::kKeepGoing && r->salvage_) {
            // Salvage: every position is a multiple of the record length,
            // and a record of zero bytes is space, not a record.
            const int64_t after = r->ScanPosition();
            r->NotePositions(position, after);
            if (r->BlankRecord(position, after)) {
                r->valueIndex_ = 0;
                Guarded(r, [&](DocumentSink& s) { s.RecordDropped(position); });
                r->blankStop_ = true;
                return kStop;
            }
        }
        ++r->records_;
        r->valueIndex_ = 0;
        // Record positions step by whole records; the smallest step seen
        // bounds the record length from above.
        if (r->lastTag_ >= 0 && position > r->lastTag_) {
            const int64_t stride = position - r->lastTag_;
            if (r->minStride_ < 0 || stride < r->minStride_) {
                r->minStride_ = stride;
            }
        }
        r->lastTag_ = position;
        bool goOn = true;
        Guarded(r, [&](DocumentSink& s) { goOn = s.RecordEnd(position); });
        if (r->failure_) {
            return kStop;
        }
        if (!goOn) {
            r->stoppedByHost_ = true;
            return kStop;
        }
        return kGoOn;
    }
};

DocumentReader::DocumentReader(const FilterLibrary& filter, std::string path,
                               FolderListings* listings)
    : filter_(filter), files_(std::move(path), listings) {}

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

    const uint32_t status =
        vw.streamOpen(stream_, 0, files_.filterName().c_str(), &info_, proc_);
    openStatus_ = status;
    switch (status) {
        case kOpened:
            opened_ = true;
            openFailuresBefore_ = files_.dataOpenFailures();
            return;
        case kNotDefinition:
            if (files_.ioFailed()) {
                throw DocumentError("cannot be read: " + files_.ioErrorMessage());
            }
            throw DocumentError("not a DataEase 4.x definition file" +
                                DefinitionHint(files_.documentPath()));
        case kUnreadable:
            if (files_.ioFailed()) {
                throw DocumentError("cannot be read: " + files_.ioErrorMessage());
            }
            throw DocumentError(
                "cannot be read: too short to be a DataEase 4.x definition file");
        case kNoDataFile: {
            if (!files_.ambiguous().empty()) {
                throw DocumentError(CandidatesMessage(files_.ambiguous().front()));
            }
            std::string message = "no data file found";
            if (!files_.namesAsked().empty()) {
                message += " (looked for " + NamesList(files_.namesAsked()) + " in " +
                           files_.directory() + ", ignoring case)";
            }
            if (!files_.lastOpenError().empty()) {
                message += "; " + files_.lastOpenError();
            }
            throw DocumentError(message);
        }
        default:
            throw DocumentError("the filter refused the document (status " +
                                std::to_string(status) + ")");
    }
}

std::string DocumentReader::FormatName() const {
    return std::string(info_.formatName, strnlen(info_.formatName, sizeof info_.formatName));
}

void DocumentReader::Begin(DocumentSink& sink, bool fresh) {
    if (!opened_) {
        throw DocumentError("the document is not open");
    }
    sink_ = &sink;
    builder_ = sink.ValueBuilder();
    failure_ = nullptr;
    valueIndex_ = 0;
    scanningAll_ = false;
    skipping_ = false;
    skipField_ = 0;
    progressed_ = true;
    goOnsInRecord_ = 0;
    endBreak_ = false;
    stoppedByHost_ = false;
    if (fresh) {
        records_ = 0;
        skipped_ = 0;
        brokenRecord_ = false;
        brokenPosition_ = 0;
        lastTag_ = -1;
        minStride_ = -1;
        positionGcd_ = 0;
        salvageLength_ = 0;
        damage_.clear();
        recordsAtDamage_ = 0;
        lengthUnknown_ = false;
        blankStop_ = false;
        blankAt_ = 0;
        slots_.reset();  // the file is read afresh by each scan
    }
}

bool DocumentReader::MayGoOnAfterEnd() const {
    const bool mode = mode_ == ScanMode::kKeepGoing ||
                      (mode_ == ScanMode::kChecked && valueIndex_ == 0 && !skipping_);
    // Each failure the filter can pass moves it on by a field at least, so
    // a record fails at most once per field; more is a failure it repeats
    // (a descriptor it cannot read hands the value before it over again).
    return mode && scanningAll_ && progressed_ && goOnsInRecord_ <= schema_.size() &&
           !failure_ && !stoppedByHost_ && !files_.ioFailed() &&
           files_.dataOpenFailures() == openFailuresBefore_;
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
    Begin(sink);
    filter_.entry().streamSection(stream_, proc_);
    Finish();
    if (files_.ioFailed()) {
        throw DocumentError("cannot be read: " + files_.ioErrorMessage());
    }
    return schema_;
}

ScanEnd DocumentReader::ReadAll(DocumentSink& sink) {
    Begin(sink);
    scanningAll_ = true;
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
        blankAt_ = tag;
        return true;
    }
    // Deleted records before it: its own slot is the last stride's.
    const int64_t length = positionGcd_;
    if (length > 0 && after - length > tag && slots.AllZero(after - length, after)) {
        blankAt_ = after - length;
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
    int64_t length = 0;
    int breaks = 0;

private:
    static constexpr int kBreaks = 16;
    void Note(int32_t position) {
        length = std::gcd(length, int64_t{reader_.ScanPosition()} - position);
    }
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
        length = advances.length;
    }
    return length;
}

int64_t DocumentReader::SalvageLength(int64_t stop) {
    if (positionGcd_ == 0 && salvageLength_ == 0) {
        // No record read yet, so no position shows the length.
        salvageLength_ = ProbeLength(stop);
    }
    // Every one of these is a multiple of the record length, and so is
    // their divisor: its steps from `stop`, a record's start, land on
    // record starts only.
    salvageLength_ = std::gcd(std::gcd(positionGcd_, stop), salvageLength_);
    return salvageLength_;
}

bool DocumentReader::SalvageOn() {
    if (mode_ != ScanMode::kKeepGoing || !salvage_ || failure_ || stoppedByHost_ ||
        brokenRecord_ || files_.ioFailed() || files_.dataOpenFailures() != openFailuresBefore_) {
        return false;
    }
    // The records ended cleanly: at a blank record, or at a record the
    // filter read as the end (told to go on, it ended again at once or
    // stopped, having moved nothing), not inside a record whose values
    // kept failing.
    if (!blankStop_ && (valueIndex_ > 0 || goOnsInRecord_ > 1 || (!endBreak_ && progressed_))) {
        return false;
    }
    const int64_t size = files_.dataSize();
    const int64_t stop = blankStop_ ? blankAt_ : int64_t{ScanPosition()};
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
        recordsAtDamage_ = records_;
    }
    DamagedStretch stretch;
    stretch.start = stop;
    stretch.end = next;
    stretch.slots = static_cast<uint64_t>((next - stop) / length);
    stretch.length = length;
    stretch.cause = blankStop_ ? DamageCause::kBlankSlot : DamageCause::kEndMark;
    stretch.status = status;
    damage_.push_back(stretch);

    const uint32_t count = FilterScanState().recordCount;
    skipping_ = false;
    skipField_ = 0;
    progressed_ = true;
    goOnsInRecord_ = 0;
    endBreak_ = false;
    blankStop_ = false;
    valueIndex_ = 0;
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
        survey.length = std::gcd(ProbeLength(from), int64_t{from});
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
    PositionDivisor(int64_t soFar, int64_t wanted) : length(soFar), wanted_(wanted) {}
    bool RecordEnd(int32_t position) override {
        length = std::gcd(length, static_cast<int64_t>(position));
        return wanted_ <= 0 || length <= 0 || wanted_ % length != 0;
    }
    void RecordSkipped(int32_t position, size_t /*field*/) override {
        length = std::gcd(length, static_cast<int64_t>(position));
    }
    int64_t length;

private:
    int64_t wanted_;
};

}  // namespace

void DocumentReader::LearnLengthFor(int64_t position) {
    // A reader of its own: a scan that stops inside a record leaves a
    // filter instance part-way into it, which must not be this one. It
    // passes over records it cannot convert, whose positions count too.
    if (!lengthScan_) {
        lengthScan_ = std::make_unique<DocumentReader>(filter_, files_.documentPath());
        lengthScan_->Open();
        DocumentSink none;
        lengthScan_->ReadSchema(none);
        lengthScan_->SetScanMode(ScanMode::kKeepGoing);
    }
    PositionDivisor positions(lengthSoFar_, position);
    const ScanEnd end = lengthScan_->ReadOn(positions, !lengthStarted_);
    lengthStarted_ = true;
    lengthSoFar_ = positions.length;
    if (end.kind == ScanEndKind::kStoppedByHost) {
        // Paused: the data file is not held meanwhile.
        lengthScan_->EndSteps();
        return;
    }
    // Where the records end is a record's position too.
    if (!end.failed() && end.records + end.skipped > 0) {
        lengthSoFar_ = std::gcd(lengthSoFar_, static_cast<int64_t>(end.stopPosition));
    }
    lengthKnown_ = true;
    lengthScan_.reset();
}

int64_t DocumentReader::RecordLength() {
    while (!lengthKnown_) {
        LearnLengthFor(0);
    }
    return lengthSoFar_;
}

void DocumentReader::CheckRecordStart(int32_t position) {
    if (position == 0) {
        return;
    }
    for (;;) {
        if (lengthSoFar_ > 0 && position % lengthSoFar_ == 0) {
            return;
        }
        if (lengthKnown_) {
            break;
        }
        LearnLengthFor(position);
    }
    const int64_t length = lengthSoFar_;
    std::string where;
    if (length > 0) {
        where = "records start at 0, " + std::to_string(length) + ", " +
                std::to_string(2 * length) + ", \u2026";
    } else {
        where = "the filter reports no record, so only 0 can be one";
    }
    throw PositionError("no record starts at byte " + std::to_string(position) + " (" + where +
                        ")");
}

ScanEnd DocumentReader::ReadRecord(int32_t position, DocumentSink& sink) {
    CheckRecordStart(position);
    Begin(sink);
    {
        const DataFileHold hold(files_);
        filter_.entry().streamReadRecord(stream_, position, proc_);
    }
    Finish();
    return Classify(true);
}

void DocumentReader::NotePositions(int64_t position, int64_t after) {
    positionGcd_ = std::gcd(std::gcd(positionGcd_, position), after);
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
    if (!opened_) {
        throw DocumentError("the document is not open");
    }
    uint8_t block[8] = {};
    std::memcpy(block, &position, 4);
    std::memcpy(block + 4, &recordCount, 4);
    filter_.entry().setData(block, proc_);
}

ScanEnd DocumentReader::ReadOn(DocumentSink& sink, bool first) {
    Begin(sink, first);
    scanningAll_ = true;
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
    end.records = records_;
    end.skipped = skipped_;
    end.valuesInRecord = valueIndex_;
    end.dataSize = files_.dataSize();
    const ScanState state = FilterScanState();
    end.stopPosition = state.position;
    end.filterRecordCount = state.recordCount;
    if (blankStop_) {
        end.stopPosition = static_cast<int32_t>(blankAt_);
    }
    end.damage = damage_;
    end.recordsAfterDamage = damage_.empty() ? 0 : records_ - recordsAtDamage_;
    end.lengthUnknown = lengthUnknown_;
    end.salvaged = mode_ == ScanMode::kKeepGoing && salvage_;
    const DataFileRead& lastRead = files_.lastDataRead();
    end.endLoadShort = lastRead.any && lastRead.position == end.stopPosition &&
                       lastRead.count < lastRead.asked;

    if (files_.ioFailed()) {
        end.kind = ScanEndKind::kReadError;
        end.detail = files_.ioErrorMessage();
        return end;
    }
    if (brokenRecord_) {
        end.kind = ScanEndKind::kStoppedInRecord;
        end.valuesInRecord = skipField_;
        end.stopPosition = brokenPosition_;
        return end;
    }
    if (stoppedByHost_) {
        end.kind = ScanEndKind::kStoppedByHost;
        return end;
    }
    if (single && records_ > 0) {
        end.kind = ScanEndKind::kRecordRead;
        return end;
    }
    if (valueIndex_ > 0) {
        end.kind = ScanEndKind::kStoppedInRecord;
        return end;
    }
    if (files_.dataOpenFailures() > openFailuresBefore_) {
        end.kind = ScanEndKind::kDataFileLost;
        end.detail = files_.lastOpenError();
        return end;
    }
    if (single) {
        end.kind = ScanEndKind::kNoRecord;
        return end;
    }
    const int64_t stop = end.stopPosition;
    if (end.dataSize < 0 || stop >= end.dataSize) {
        end.kind = ScanEndKind::kEndOfData;
        return end;
    }
    // Bytes are left behind the scan. The filter gives up on a record it
    // cannot fetch whole; that shows as a window load at the record's own
    // position that ran into the end of the file, leaving fewer bytes than
    // a record takes. A record read as the end of the records is fetched
    // whole.
    const int64_t remaining = end.dataSize - stop;
    int64_t stride = minStride_;
    if (lastTag_ >= 0 && stop > lastTag_ && (stride < 0 || stop - lastTag_ < stride)) {
        stride = stop - lastTag_;
    }
    if (end.endLoadShort && stride > 0 && remaining < stride) {
        end.kind = ScanEndKind::kTruncated;
        return end;
    }
    if (AtPositionLimit(stop, stride)) {
        end.kind = ScanEndKind::kPositionLimit;
        end.recordStride = std::max<int64_t>(stride, 0);
        return end;
    }
    end.kind = ScanEndKind::kEndMarker;
    // The slots after it are cut at the record length (SurveyAfter): the
    // salvage's when it learned one, else as the positions show it.
    end.recordStride = salvageLength_ > 0 ? salvageLength_ : std::max<int64_t>(stride, 0);
    return end;
}

}  // namespace libde4
