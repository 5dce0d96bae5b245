// Drives the filter over one document and turns its output routine calls
// into events for a DocumentSink.
//
//   FilterLibrary filter(FilterLibrary::Locate(""));
//   DocumentReader doc(filter, "CUSTOMER.DBD");
//   doc.Open();                      // VwAllocProc ... VwStreamOpen
//   doc.ReadSchema(sink);            // VwStreamSection
//   ScanEnd end = doc.ReadAll(sink); // VwStreamRead
//
// One reader is one filter instance: readers on different threads share
// nothing but the (read-only) FilterLibrary. Exceptions thrown by a sink
// never cross the filter: they are held, the filter is asked to stop, and
// the exception is thrown again once the filter has returned.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "de4filter.h"
#include "reading/field_info.h"
#include "reading/data_slots.h"
#include "reading/filter_library.h"
#include "reading/posix_handle.h"
#include "reading/record_stride.h"

namespace libde4 {

// How a scan ended, as far as the host can tell without reading the
// data file itself.
enum class ScanEndKind : uint8_t {
    kEndOfData,        // the records ran to the end of the data file
    kEndMarker,        // the records ended before the end of the data file,
                       // at a record the filter read as the end
    kTruncated,        // the data file ends inside a record: its bytes were not read
    kPositionLimit,    // the records reached the end of the filter's 32-bit positions
                       // before the end of the data file: the bytes after were not read
    kStoppedByHost,    // the sink asked to stop
    kRecordRead,       // ReadRecord: the record was read
    kNoRecord,         // ReadRecord: there is no record at or after the position
    kStoppedInRecord,  // a value of a record could not be converted
    kDataFileLost,     // the data file could not be opened again
    kReadError,        // a read of the definition or the data file failed
};

// A stretch of the data file that a salvage scan (ScanMode::kKeepGoing)
// passed over: from `start`, where the records stopped, to `end`, the
// next record start at which reading went on.
enum class DamageCause : uint8_t {
    kEndMark,     // a status byte above 15 (`status`) where records go on
    kBlankSlot,   // a record slot of zero bytes, which holds no record
};

struct DamagedStretch {
    int64_t start = 0;
    int64_t end = 0;
    uint64_t slots = 0;  // record slots it covers
    int64_t length = 0;  // of this many bytes each
    DamageCause cause = DamageCause::kEndMark;
    uint8_t status = 0;  // the status byte at `start`
};

// The record slots from where the records ended to the end of the data
// file, as the host's own reading of them shows (data_slots.h).
struct SlotSurvey {
    int64_t length = 0;       // the record length the slots were cut at; 0: not known
    uint64_t slots = 0;       // whole slots
    uint64_t records = 0;     // of them, slots that look like records
    uint64_t endMarks = 0;    // slots whose status byte is above 15
    uint64_t blank = 0;       // slots of zero bytes
    int64_t leftover = 0;     // bytes after the last whole slot
    bool capped = false;      // only the first kSurveyBytes were looked at
};
inline constexpr int64_t kSurveyBytes = int64_t{64} << 20;

struct ScanEnd {
    ScanEndKind kind = ScanEndKind::kEndOfData;
    uint64_t records = 0;        // record breaks in this scan
    uint64_t skipped = 0;        // records passed over (KeepGoing)
    int32_t stopPosition = 0;    // where the filter's scan stands afterwards
    uint32_t filterRecordCount = 0;  // the filter's own count of records completed
    int64_t dataSize = -1;       // size of the data file, -1 when none was opened
    size_t valuesInRecord = 0;   // values of the record at which the scan stopped
    // The last load of the data file, at the position the scan stopped,
    // got fewer bytes than it asked for: the file ends within reach.
    bool endLoadShort = false;
    // kPositionLimit: the record length as the positions show it (a
    // multiple of it), 0 when no two positions showed one.
    int64_t recordStride = 0;
    std::string detail;          // the I/O error, when there was one
    // kEndMarker: what the bytes after the records hold (SurveyAfter).
    SlotSurvey after;
    // kKeepGoing: the stretches passed over to reach the records after
    // them, in file order, and how many of the records came after the
    // first of them. `lengthUnknown`: the records ended before the end of
    // the data file, and no record length could be learned to look on.
    std::vector<DamagedStretch> damage;
    uint64_t recordsAfterDamage = 0;
    bool lengthUnknown = false;
    bool salvaged = false;  // read under kKeepGoing: the bytes after the end were looked at

    // The scan did not read what the data file holds: the document cannot
    // be converted whole.
    bool failed() const {
        return kind == ScanEndKind::kStoppedInRecord || kind == ScanEndKind::kDataFileLost ||
               kind == ScanEndKind::kReadError;
    }
};

// The events of one document, in the order the filter makes them. The raw
// section events are there for the trace; writers need only the schema,
// the values and the breaks.
class RecordBuilder;

class DocumentSink {
public:
    virtual ~DocumentSink() = default;
    virtual void SectionDeclared(uint32_t /*kind*/, uint32_t /*a*/, uint64_t /*b*/) {}
    virtual void FieldDefsBegin() {}
    // The record is valid during the call only; `field` is what the host
    // made of it (also kept in the reader's schema).
    virtual void FieldDef(const FieldDefRecord& /*record*/, const FieldInfo& /*field*/) {}
    virtual void FieldDefsEnd() {}
    virtual void SectionParam(uint32_t /*param*/, uint32_t /*value*/, uint64_t /*c*/,
                              uint64_t /*d*/) {}
    // Value `index` of the current record. `field` is null when the record
    // has more values than the schema has fields. `data` is null for a
    // value without content, else valid during the call only; what it
    // points at depends on field->valueForm.
    virtual void Value(size_t /*index*/, const FieldInfo* /*field*/, const void* /*data*/) {}
    // A sink whose Value does nothing but add the value to a record
    // builder names the builder here, asked once per scan: the reader then
    // adds each value itself, without a call through the sink.
    virtual RecordBuilder* ValueBuilder() { return nullptr; }
    // A live record ended; its position is what ReadRecord takes. Answer
    // false to stop the scan.
    virtual bool RecordEnd(int32_t /*position*/) { return true; }
    // KeepGoing: the record at `position` was passed over, as value
    // `field` (counted from 0) could not be converted. The values of the
    // record handed over so far are to be dropped.
    virtual void RecordSkipped(int32_t /*position*/, size_t /*field*/) {}
    // KeepGoing: the record at `position` is a slot of zero bytes, space
    // never written rather than a record: its values handed over so far
    // are to be dropped. It is told as part of a damaged stretch or of the
    // end (ScanEnd), not here.
    virtual void RecordDropped(int32_t /*position*/) {}
    // The filter's end break (kind 2, tag 0; any break of another kind
    // than a record break counts as one): the records ended or reading
    // failed.
    virtual void EndBreak(uint32_t /*kind*/, uint32_t /*tag*/) {}
};

// The end of the filter's positions: it reads no record that does not end
// by byte 2^31 - 1. A scan that stopped, records not ending, at `stop`
// with records `stride` bytes long (0: not known) stopped at that end; a
// record is at most kLongestRecord bytes long.
inline constexpr int64_t kLastFilterPosition = 2147483647;
inline constexpr int64_t kLongestRecord = 32767 + 3;
inline bool AtPositionLimit(int64_t stop, int64_t stride) {
    return stop + (stride > 0 ? stride : kLongestRecord) > kLastFilterPosition;
}

// Whether a scan of this kind stopped before the end of the data file
// with nothing the host could see going wrong: what EndBeforeData tells
// apart.
inline bool EndedBeforeData(ScanEndKind kind) {
    return kind == ScanEndKind::kEndMarker || kind == ScanEndKind::kTruncated ||
           kind == ScanEndKind::kPositionLimit;
}

// The kind of the end of a scan that stopped at end.stopPosition, before
// end.dataSize, whose records showed `stride` (RecordSteps::SmallestTo;
// -1: no step) as their length or a multiple of it: kTruncated, the file
// ends inside the record there (the filter gives up on a record it cannot
// fetch whole, which shows as a load at the record's own position that ran
// into the end of the file, end.endLoadShort, leaving fewer bytes than a
// record takes); kPositionLimit (AtPositionLimit); else kEndMarker. Sets
// end.kind and end.recordStride.
void EndBeforeData(ScanEnd& end, int64_t stride);

class DocumentReader {
public:
    // `listings`: the run's folder listings, shared with the other
    // documents of the run (see FolderListings); null: the document's own.
    DocumentReader(const FilterLibrary& filter, std::string path,
                   FolderListings* listings = nullptr);
    ~DocumentReader();
    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;

    // Sets the filter instance up over the document and opens it. Throws
    // DocumentError with the cause in words: the file cannot be opened, is
    // not a DataEase 4.x definition file, or has no data file.
    void Open();

    // VwStreamOpen's status (0 open; 9, 10, 12 refused), once Open ran.
    uint32_t openStatus() const { return openStatus_; }
    // What the filter reported in the FileInfoRecord.
    std::string FormatName() const;
    const FilterLibrary& filter() const { return filter_; }
    const DocumentFiles& files() const { return files_; }
    FolderListings& listings() const { return files_.listings(); }
    const std::string& path() const { return files_.documentPath(); }

    // The field definitions (VwStreamSection).
    const Schema& ReadSchema(DocumentSink& sink);
    const Schema& schema() const { return schema_; }

    // Every remaining record (VwStreamRead).
    ScanEnd ReadAll(DocumentSink& sink);
    // What ReadAll makes of the filter's end break. The filter ends the
    // records and a record whose value it cannot convert the same way; told
    // to go on, it finishes such a record (the values after the failed one,
    // then its record break), while at the real end it ends again at once.
    enum class ScanMode : uint8_t {
        // Every end break ends the scan (the trace shows the filter as it is).
        kPlain,
        // An end break before the first value of a record is asked to go on,
        // so that a record whose first value fails is told from the end
        // (kStoppedInRecord), not taken for it.
        kChecked,
        // A record with a value that cannot be converted is passed over
        // (RecordSkipped) and the scan goes on with the next record. And
        // salvage: where the records end before the data file does, the
        // scan goes on at the next record start that looks like a record
        // (data_slots.h), through the filter's own position setting, to
        // the end of the data file; what it passes over is told in
        // ScanEnd::damage. A slot of zero bytes is never a record here.
        kKeepGoing,
    };
    void SetScanMode(ScanMode mode) { mode_ = mode; }
    void KeepGoing(bool on) { mode_ = on ? ScanMode::kKeepGoing : ScanMode::kChecked; }
    // One record by the position a record break reported (VwStreamReadRecord).
    // Throws PositionError when no record starts at `position` (see
    // CheckRecordStart): the filter would read shifted bytes as a record.
    ScanEnd ReadRecord(int32_t position, DocumentSink& sink);

    // The filter's reading position (VwGetData): where its scan goes on,
    // which during a record break is the position after that record.
    int32_t ScanPosition() const;
    // Sets that position (VwSetData): the next ReadAll begins looking for
    // a record there. `position` must be a record's start.
    void SetScanPosition(int32_t position, uint32_t recordCount);
    // The record length as the positions of a whole scan show it: the
    // greatest common divisor of every position it reports (of records
    // read and passed over, and where it ends), read through an instance
    // of its own. Every position is a multiple of the record length, so
    // this is one too; 0 when the filter reports no record.
    int64_t RecordLength();
    // Throws PositionError "no record starts at byte POS (records start at
    // 0, 112, 224, ...)" unless `position` is a multiple of the length the
    // positions show (a position past the records is left to the scan to
    // answer). The scan behind it goes only as far as it must: to the
    // first records whose positions' divisor divides `position`, or to the
    // end for a position that fits none. So every position a scan reports
    // is accepted, from the first records as from the last, and a position
    // off the records' steps is refused.
    void CheckRecordStart(int32_t position);

    // The records in steps, for callers that pull them: a sink's RecordEnd
    // answers false to pause (kStoppedByHost), and the next ReadOn resumes
    // with the record after it, where the filter's scan stands. The first
    // step starts the scan (`first`), the later ones carry its counts on,
    // so that the last step classifies the whole scan as ReadAll would.
    // The data file stays held from the first step to the last (or to
    // EndSteps). No ReadAll or ReadRecord on this reader in between.
    ScanEnd ReadOn(DocumentSink& sink, bool first);
    void EndSteps();

    // Fills end.after from the bytes after end.stopPosition, in slots of
    // end.recordStride bytes (none when that is 0).
    void SurveyAfter(ScanEnd& end);

private:
    struct Routines;
    friend struct Routines;

    // Where the reader stands. A scan (Begin) enters one of the reading
    // states; the filter's calls move it between them, and the answer that
    // stops the filter leaves it in the state that says why, which the
    // scan's end (Classify, SalvageOn) reads. The next scan starts afresh.
    enum class State : uint8_t {
        kClosed,          // Open has not succeeded
        kOpen,            // open, no scan yet
        kReadingSchema,   // ReadSchema
        kReadingRecord,   // ReadRecord: one record, never told to go on
        // Stopped:
        kEnded,           // at the filter's end break
        kBrokenRecord,    // kChecked: a record lost a value (counts_.brokenPosition)
        kAtBlankSlot,     // salvage: at a record of zero bytes (counts_.blankAt)
        kStoppedByHost,   // the sink's RecordEnd answered false
        // ReadAll, ReadOn (the two passing over last, so that one comparison
        // per value tells them):
        kInRecords,       // records handed over, counts_.values of the current one so far
        kPassingOver,     // the current record lost value counts_.lostField: the
                          // rest of it is not handed over
        kWentOn,          // told to go on after an end break, the filter has
                          // handed over nothing since (passing over, too)
    };
    bool Scanning() const { return state_ >= State::kInRecords; }
    bool PassingOver() const { return state_ >= State::kPassingOver; }

    // What a scan counted, and the positions its end is told by. A fresh
    // scan starts from nothing; a later step of one (ReadOn) carries them
    // on but for the current record's.
    struct Counts {
        uint64_t records = 0;       // record breaks handed on
        uint64_t skipped = 0;       // records passed over
        size_t values = 0;          // values of the current record handed over
        size_t lostField = 0;       // kPassingOver: the first value the record lost
        size_t goOnsInRecord = 0;   // end breaks answered with "go on" in this record
        int32_t brokenPosition = 0; // kBrokenRecord: the record's position
        int64_t blankAt = 0;        // kAtBlankSlot: where the blank slot starts
        RecordSteps steps;          // the positions of the records handed on
    };

    // The filter's calls that move the state.
    void OnValue(const void* value);
    uint32_t OnEndBreak(uint32_t kind, uint32_t tag);
    uint32_t OnRecordBreak(int32_t position);
    // Runs a sink call; a sink's exception is kept for after the filter
    // returns, and the sink hears nothing more of this scan.
    template <typename Call>
    void Guarded(Call call);

    void Begin(DocumentSink& sink, State reading, bool fresh = true);
    bool MayGoOnAfterEnd() const;
    bool DataFileLost() const { return files_.dataOpenFailures() != openFailuresBefore_; }
    void Finish();
    // `single`: the scan was ReadRecord's.
    ScanEnd Classify(bool single) const;
    // The filter's scan, then under kKeepGoing the salvage past where it
    // ended, as often as there are records further on.
    void RunScan();
    bool SalvageOn();
    int64_t SalvageLength(int64_t stop);
    // The record length from a scan set to read past `stop`; 0: none read.
    int64_t ProbeLength(int64_t stop);
    DataSlots& Slots();
    // kKeepGoing: whether the record that ended at `after` is a slot of
    // zero bytes.
    bool BlankRecord(int64_t tag, int64_t after);

    const FilterLibrary& filter_;
    DocumentFiles files_;
    PosixHandle* handle_ = nullptr;
    FilterProc* proc_ = nullptr;
    BufStream* stream_ = nullptr;
    FileInfoRecord info_{};
    uint32_t openStatus_ = 0;
    Schema schema_;
    ScanMode mode_ = ScanMode::kChecked;
    bool salvage_ = true;  // off for the probes that learn the length

    // The scan in progress, or the last one.
    State state_ = State::kClosed;
    Counts counts_;
    DocumentSink* sink_ = nullptr;
    RecordBuilder* builder_ = nullptr;  // the sink's ValueBuilder
    std::exception_ptr failure_;
    uint64_t openFailuresBefore_ = 0;
    // The filter's scan state (VwGetData): its position and its count of
    // records completed.
    struct ScanState {
        int32_t position = 0;
        uint32_t recordCount = 0;
    };
    ScanState FilterScanState() const;
    // Salvage: a record's position and where the filter stands after it,
    // both multiples of the record length, into positions_.
    void NotePositions(int64_t position, int64_t after);
    // Salvage (kKeepGoing): the greatest common divisor of the positions
    // so far (0: none), the stretches passed over.
    RecordStride positions_;
    int64_t salvageLength_ = 0;  // the record length salvage steps by
    std::vector<DamagedStretch> damage_;
    uint64_t recordsAtDamage_ = 0;
    bool lengthUnknown_ = false;
    std::unique_ptr<DataSlots> slots_;
    // The positions' divisor, learned as far as CheckRecordStart needed:
    // the scan behind it pauses when it has shown enough, and goes on from
    // there when asked for more. lengthScan_ is made once, and let go
    // when its scan ended and the length is known.
    void LearnLengthFor(int64_t position);
    std::unique_ptr<DocumentReader> lengthScan_;
    RecordStride lengthSoFar_;
    bool lengthKnown_ = false;
};

}  // namespace libde4
