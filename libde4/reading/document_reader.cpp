#include "libde4/reading/document_reader.h"

#include <cstring>

#include "libde4/error.h"

namespace de4host {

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
        const size_t index = r->valueIndex_++;
        const FieldInfo* field = index < r->schema_.size() ? &r->schema_[index] : nullptr;
        Guarded(r, [&](DocumentSink& s) { s.Value(index, field, value); });
        return 0;
    }
    static uint32_t EmitBreak(uint32_t kind, uint32_t tag, uint64_t user1, uint64_t) {
        DocumentReader* r = Reader(user1);
        if (kind != SO_BREAK_RECORD) {
            r->endBreak_ = true;
            Guarded(r, [&](DocumentSink& s) { s.EndBreak(kind, tag); });
            return kStop;
        }
        const auto position = static_cast<int32_t>(tag);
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

DocumentReader::DocumentReader(const FilterLibrary& filter, std::string path)
    : filter_(filter), files_(std::move(path)) {}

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
            throw DocumentError("not a DataEase 4.x definition file");
        case kUnreadable:
            if (files_.ioFailed()) {
                throw DocumentError("cannot be read: " + files_.ioErrorMessage());
            }
            throw DocumentError(
                "cannot be read: too short to be a DataEase 4.x definition file");
        case kNoDataFile: {
            std::string message = "no data file found";
            if (!files_.namesAsked().empty()) {
                message += " (looked for " + NamesList(files_.namesAsked()) + " in " +
                           files_.directory() + ", ignoring case)";
            }
            if (!files_.ambiguous().empty()) {
                message += "; more than one file matches " + NamesList(files_.ambiguous());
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
    failure_ = nullptr;
    valueIndex_ = 0;
    endBreak_ = false;
    stoppedByHost_ = false;
    if (fresh) {
        records_ = 0;
        lastTag_ = -1;
        minStride_ = -1;
    }
}

void DocumentReader::Finish() {
    sink_ = nullptr;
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
    {
        const DataFileHold hold(files_);
        filter_.entry().streamRead(stream_, proc_);
    }
    Finish();
    return Classify(false);
}

ScanEnd DocumentReader::ReadRecord(int32_t position, DocumentSink& sink) {
    Begin(sink);
    {
        const DataFileHold hold(files_);
        filter_.entry().streamReadRecord(stream_, position, proc_);
    }
    Finish();
    return Classify(true);
}

ScanEnd DocumentReader::ReadOn(DocumentSink& sink, bool first) {
    Begin(sink, first);
    files_.HoldDataFile(true);
    filter_.entry().streamRead(stream_, proc_);
    Finish();
    ScanEnd end = Classify(false);
    if (end.kind != ScanEndKind::kStoppedByHost) {
        files_.HoldDataFile(false);
    }
    return end;
}

void DocumentReader::EndSteps() { files_.HoldDataFile(false); }

ScanEnd DocumentReader::Classify(bool single) const {
    ScanEnd end;
    end.records = records_;
    end.valuesInRecord = valueIndex_;
    end.dataSize = files_.dataSize();
    uint8_t block[8] = {};
    filter_.entry().getData(block, proc_);
    std::memcpy(&end.stopPosition, block, 4);
    std::memcpy(&end.filterRecordCount, block + 4, 4);

    if (files_.ioFailed()) {
        end.kind = ScanEndKind::kReadError;
        end.detail = files_.ioErrorMessage();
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
    const DataFileRead& last = files_.lastDataRead();
    const int64_t remaining = end.dataSize - stop;
    int64_t stride = minStride_;
    if (lastTag_ >= 0 && stop > lastTag_ && (stride < 0 || stop - lastTag_ < stride)) {
        stride = stop - lastTag_;
    }
    const bool loadRanOut = last.any && last.position == stop && last.count < last.asked;
    if (loadRanOut && stride > 0 && remaining < stride) {
        end.kind = ScanEndKind::kTruncated;
        return end;
    }
    end.kind = ScanEndKind::kEndMarker;
    return end;
}

}  // namespace de4host
