#include "conversion/parallel_export.h"

#include "reading/buffer_option.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "conversion/document_export.h"
#include "error.h"
#include "reading/record_stride.h"
#include "text/record_builder.h"

namespace libde4 {
namespace {

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();
// The filter's positions are 32-bit signed numbers: no record starts at
// or past this, however long the data file is, and a single scan ends
// before it. Ranges start below it; the last one reads on to that end.
constexpr int64_t kPositionsEnd = int64_t{std::numeric_limits<int32_t>::max()} + 1;
constexpr uint64_t kRecordsPerReport = 1024;

class NoSink : public DocumentSink {};

// What the records a sink wrote counted. A range's first record may be
// the one the range before it joined last, found again from this range's
// start, and is left out then (Join): its share is kept apart.
struct WrittenCounts {
    std::vector<int64_t> tags;    // per record written
    std::vector<int64_t> afters;  // the filter's position after each
    uint64_t invalidDates = 0;
    uint64_t unreadableValues = 0;
    int64_t firstInvalidDatePosition = -1;
    // The formatter's text counts as of the last record written (a record
    // beyond the range's end is formatted, not written); once the scan is
    // done, the rest of its tally too.
    TextTally texts;
    int32_t firstTextPosition = -1;
    bool atEdge = false;  // stopped at the range's end: the records go on
    // Of them, the first record's.
    struct First {
        uint64_t invalidDates = 0;
        uint64_t unreadableValues = 0;
        uint64_t textValues = 0;
        uint64_t textBytes = 0;
        uint64_t ambiguousValues = 0;
    } first;
};

// One range of the data file and what its thread made of it.
struct Range {
    int64_t start = 0;
    int64_t limit = kNoLimit;  // records whose position lies here or beyond are the next range's

    // Filled by the thread, under the run's lock.
    // Pushed by the thread, taken in order by the joiner.
    std::vector<std::string> chunks;
    size_t chunksTaken = 0;
    bool HasChunk() const { return chunksTaken < chunks.size(); }
    size_t buffered = 0;
    bool firstChunkHoldsFirstRecord = false;
    int64_t firstAfter = -1;
    bool taken = false;       // the joiner took the first chunk
    bool done = false;

    // Known once done.
    WrittenCounts written;
    WriterNotes notes;            // the range's writer's, at its end
    TableFacts facts;             // and what it saw of the values
    ScanEnd end;
    std::exception_ptr error;
};

}  // namespace

class DocumentExport::Parallel {
public:
    Parallel(DocumentExport& doc, WriterTarget& target, const ParallelSettings& settings,
             ScanObserver* observer)
        : doc_(doc), target_(target), settings_(settings), observer_(observer) {}

    ExportResult Run(Writer& writer);

private:
    // The sink of the document's own reader and of every range's.
    class Sink;

    void Split(int64_t from, int64_t dataSize, int64_t stride);
    void Work();
    // What a thread keeps from range to range: its reader (a filter
    // instance) and the buffer its writers write into.
    struct Worker {
        std::unique_ptr<DocumentReader> reader;
        std::string chunk;
        std::unique_ptr<OutputBuffer> out;
    };
    void ReadRange(Worker& worker, size_t index);
    // Hands a chunk of range `index` to the joiner; `firstAfter` >= 0 marks
    // the chunk of the range's first record and is its position-after.
    void Push(size_t index, std::string& chunk, int64_t firstAfter);
    // An empty chunk with room for a full one. Buffers go round between
    // the threads rather than being made anew per chunk (and grown as
    // they fill), so that freed pieces do not pile up in the threads'
    // heaps as the document goes on.
    std::string TakeChunk() {
        std::lock_guard<std::mutex> hold(lock_);
        return TakeChunkLocked();
    }
    std::string TakeChunkLocked() {
        std::string chunk;
        if (!spare_.empty()) {
            chunk.swap(spare_.back());
            spare_.pop_back();
        }
        // A chunk the joined output took has left an empty string behind.
        if (chunk.capacity() < 2 * settings_.chunkBytes) {
            chunk.reserve(2 * settings_.chunkBytes);
        }
        return chunk;
    }
    // Chunks of the range being joined that wake the joiner (Push).
    static constexpr size_t kChunksPerWake = 8;

    bool Cancelled(size_t index) const { return index >= cancelFrom_.load(); }
    void LowerCancel(size_t index);
    void CancelFrom(size_t index);
    // The ranges' output in order, and their counts, to the end of the
    // records: in steps, the chunks of range `index` (answers whether its
    // first record was left out: the one joined last, `lastAfter` being
    // where the filter stood after it), its counts into `result` and
    // `trail`, and the single scan's end where its records end.
    void Join(ExportResult& result, PositionTrail& trail);
    bool JoinChunks(size_t index, int64_t lastAfter);
    void AddRange(ExportResult& result, Range& range, bool dropFirst, PositionTrail& trail);
    ScanEnd EndOfScan(const Range& range, const ExportResult& result, const PositionTrail& trail);
    void Stop(std::vector<std::thread>& pool);

    DocumentExport& doc_;
    WriterTarget& target_;
    const ParallelSettings& settings_;
    ScanObserver* observer_;
    Writer* writer_ = nullptr;   // the document's
    RangeJoin* join_ = nullptr;  // the document writer's, or null: the target stream
    std::vector<Range> ranges_;
    int64_t stride_ = 0;  // the record length's multiple the ranges are cut at

    std::mutex lock_;
    // Each side is woken only when the other has something for it: the
    // joiner by a chunk or the end of a range, the range threads by room
    // in a full buffer or by the joiner moving on.
    std::condition_variable forJoiner_;
    std::condition_variable forThreads_;
    size_t next_ = 0;     // the next range to take
    size_t joining_ = 0;  // the range the joiner is at
    size_t inFlight_ = 0;  // output bytes the ranges hold, all together
    std::vector<std::string> spare_;  // emptied chunks, to be filled again
    std::atomic<size_t> cancelFrom_{std::numeric_limits<size_t>::max()};
};

class DocumentExport::Parallel::Sink : public DocumentSink {
public:
    Sink(RecordBuilder& records, Writer& writer, DocumentReader& reader,
         const ValueFormatter& formatter)
        : records_(records),
          writer_(writer),
          reader_(reader),
          formatter_(formatter),
          // A thread's reader goes on from range to range: only what it
          // reads from here on is this range's.
          reportedBytes_(reader.files().dataBytesRead()) {}

    // Stops the scan after this many records (the probe), or at the first
    // record whose position is at `limit` or beyond (a range's end).
    uint64_t stopAfter = std::numeric_limits<uint64_t>::max();
    int64_t limit = kNoLimit;
    // Called after each record written; false stops the scan.
    std::function<bool(bool first)> written;
    ScanObserver* observer = nullptr;
    // A range's records are told by the joiner as it joins them (a range
    // may read a record that the one before it joins, or read on past the
    // end): its thread tells only the bytes it read.
    bool tellsRecords = true;

    WrittenCounts counts;

    void Value(size_t index, const FieldInfo* field, const void* data) override {
        records_.Add(index, field, data);
    }
    RecordBuilder* ValueBuilder() override { return &records_; }
    bool RecordEnd(int32_t position) override {
        WrittenCounts& c = counts;
        if (position >= limit) {
            c.atEdge = true;
            return false;
        }
        c.tags.push_back(position);
        c.afters.push_back(reader_.ScanPosition());
        writer_.Record(records_.Finish(position));
        c.invalidDates = formatter_.invalidDates();
        c.unreadableValues = formatter_.unreadableValues();
        if (c.firstInvalidDatePosition < 0 && c.invalidDates > 0) {
            c.firstInvalidDatePosition = position;
        }
        if (const TextTally& texts = formatter_.texts(); texts.values != c.texts.values) {
            c.firstTextPosition = c.firstTextPosition < 0 ? position : c.firstTextPosition;
            c.texts.values = texts.values;
            c.texts.bytes = texts.bytes;
        }
        const bool first = c.tags.size() == 1;
        if (first) {
            c.first.invalidDates = c.invalidDates;
            c.first.unreadableValues = c.unreadableValues;
            c.first.textValues = c.texts.values;
            c.first.textBytes = c.texts.bytes;
            c.first.ambiguousValues = writer_.notes().ambiguousValues;
        }
        if (observer != nullptr && ++pending_ >= kRecordsPerReport) {
            Report();
        }
        if (written && !written(first)) {
            return false;
        }
        return c.tags.size() < stopAfter;
    }
    void Report() {
        if (observer == nullptr) {
            return;
        }
        const uint64_t bytes = reader_.files().dataBytesRead();
        observer->Progress(tellsRecords ? pending_ : 0, bytes - reportedBytes_);
        reportedBytes_ = bytes;
        pending_ = 0;
    }

private:
    RecordBuilder& records_;
    Writer& writer_;
    DocumentReader& reader_;
    const ValueFormatter& formatter_;
    uint64_t pending_ = 0;
    uint64_t reportedBytes_ = 0;
};

void DocumentExport::Parallel::Split(int64_t from, int64_t end, int64_t stride) {
    stride_ = stride;
    const int64_t step = std::max(stride, settings_.rangeBytes - settings_.rangeBytes % stride);
    for (int64_t start = from; start < end; start += step) {
        Range r;
        r.start = start;
        ranges_.push_back(std::move(r));
    }
    for (size_t i = 0; i + 1 < ranges_.size(); ++i) {
        ranges_[i].limit = ranges_[i + 1].start;
    }
}

void DocumentExport::Parallel::LowerCancel(size_t index) {
    size_t now = cancelFrom_.load();
    while (index < now && !cancelFrom_.compare_exchange_weak(now, index)) {
    }
}

void DocumentExport::Parallel::CancelFrom(size_t index) {
    LowerCancel(index);
    std::lock_guard<std::mutex> hold(lock_);
    forThreads_.notify_all();
    forJoiner_.notify_all();
}

void DocumentExport::Parallel::Push(size_t index, std::string& chunk, int64_t firstAfter) {
    Range& r = ranges_[index];
    std::unique_lock<std::mutex> hold(lock_);
    // The range the joiner is at is held back by nothing but its own
    // bound, so that the joiner always has something to take.
    forThreads_.wait(hold, [&] {
        return (r.buffered < settings_.rangeBuffer &&
                (index == joining_ || inFlight_ < settings_.outputBudget)) ||
               Cancelled(index);
    });
    if (firstAfter >= 0) {
        r.firstChunkHoldsFirstRecord = true;
        r.firstAfter = firstAfter;
    }
    r.buffered += chunk.size();
    inFlight_ += chunk.size();
    r.chunks.push_back(std::move(chunk));
    chunk = TakeChunkLocked();
    // The joiner, mostly waiting for the range it is at, is woken for
    // several chunks at once rather than for each: a wake-up costs both
    // threads a system call and more than joining a chunk does. It is
    // woken at once when this thread may wait next for the joiner.
    if (index == joining_ && (r.chunks.size() - r.chunksTaken >= kChunksPerWake ||
                              r.buffered >= settings_.rangeBuffer)) {
        forJoiner_.notify_one();
    }
}

void DocumentExport::Parallel::ReadRange(Worker& worker, size_t index) {
    Range& range = ranges_[index];
    std::unique_ptr<DocumentReader>& reader = worker.reader;
    if (!reader) {
        reader = std::make_unique<DocumentReader>(doc_.reader_.filter(), doc_.reader_.path(),
                                                  &doc_.reader_.listings());
        reader->Open();
        NoSink none;
        if (reader->ReadSchema(none).size() != doc_.reader_.schema().size()) {
            throw DocumentError("the filter reported other fields on a second reading");
        }
    }
    if (!worker.out) {
        worker.chunk = TakeChunk();
        worker.out = std::make_unique<OutputBuffer>(&worker.chunk, settings_.chunkBytes);
    }
    std::string& chunk = worker.chunk;
    OutputBuffer& out = *worker.out;
    std::unique_ptr<Writer> writer;
    if (join_ != nullptr) {
        writer = join_->RangeWriter(out);
    } else {
        WriterTarget target{&out, target_.path};
        writer = FindWriterFormat(doc_.options_.format)->create(doc_.options_.writer, target);
    }
    writer->Begin(doc_.table_);  // the header is the document writer's
    out.Flush();
    chunk.clear();
    writer->FollowOthers();

    ValueFormatter formatter(doc_.codePage_, doc_.options_.values);
    RecordBuilder records(formatter, reader->schema().size());
    Sink sink(records, *writer, *reader, formatter);
    sink.limit = range.limit;
    sink.observer = observer_;
    sink.tellsRecords = false;
    if (range.limit != kNoLimit && stride_ > 0) {
        // At most a record per stride; deleted ones take their share.
        const size_t most = static_cast<size_t>((range.limit - range.start) / stride_ + 1);
        sink.counts.tags.reserve(most);
        sink.counts.afters.reserve(most);
    }
    uint64_t handed = 0;
    sink.written = [&](bool first) {
        if (Cancelled(index)) {
            return false;
        }
        if (first || out.bytes() - handed >= settings_.chunkBytes) {
            out.Flush();
            handed = out.bytes();
            Push(index, chunk, first ? sink.counts.afters.front() : -1);
        }
        return true;
    };
    reader->SetScanPosition(static_cast<int32_t>(range.start), 0);
    const ScanEnd end = reader->ReadAll(sink);
    sink.Report();
    writer->EndRange();
    out.Flush();
    if (!chunk.empty()) {
        Push(index, chunk, -1);
    }
    TextTally texts = formatter.texts();
    texts.values = sink.counts.texts.values;
    texts.bytes = sink.counts.texts.bytes;
    sink.counts.texts = texts;
    std::lock_guard<std::mutex> hold(lock_);
    range.written = std::move(sink.counts);
    range.notes = writer->notes();
    range.facts = writer->facts();
    range.end = end;
}

void DocumentExport::Parallel::Work() {
    const ThreadBufferOption buffer(settings_.bufferKb);
    Worker worker;
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock<std::mutex> hold(lock_);
            // Up to two ranges a thread ahead of the joiner: a thread done
            // with its range while the joiner waits for a slower one goes
            // on with another rather than idling.
            forThreads_.wait(hold, [&] {
                return next_ >= ranges_.size() || Cancelled(next_) ||
                       next_ <= joining_ + 2 * settings_.workers;
            });
            if (next_ >= ranges_.size() || Cancelled(next_)) {
                return;
            }
            index = next_++;
        }
        std::exception_ptr error;
        try {
            ReadRange(worker, index);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> hold(lock_);
        Range& range = ranges_[index];
        range.error = error;
        range.done = true;
        // Where the records end, or fail, nothing after matters.
        if (error || !range.written.atEdge) {
            LowerCancel(index + 1);
        }
        if (error) {
            // A reader that failed is not used again, nor what its
            // writer left in the buffer.
            worker.reader.reset();
            worker.out.reset();
            worker.chunk.clear();
        }
        if (index == joining_) {
            forJoiner_.notify_one();
        }
    }
}

void DocumentExport::Parallel::Join(ExportResult& result, PositionTrail& trail) {
    for (size_t index = 0; index < ranges_.size(); ++index) {
        Range& range = ranges_[index];
        const bool dropFirst = JoinChunks(index, trail.lastAfter());
        if (range.error) {
            std::rethrow_exception(range.error);
        }
        AddRange(result, range, dropFirst, trail);
        if (!range.written.atEdge) {
            // The records end here (or reading failed here): this is the
            // single scan's end.
            result.end = EndOfScan(range, result, trail);
            return;
        }
    }
}

bool DocumentExport::Parallel::JoinChunks(size_t index, int64_t lastAfter) {
    Range& range = ranges_[index];
    bool dropFirst = false;
    std::unique_lock<std::mutex> hold(lock_);
    joining_ = index;
    forThreads_.notify_all();  // one more range may be taken
    for (;;) {
        forJoiner_.wait(hold, [&] { return range.HasChunk() || range.done; });
        if (!range.HasChunk()) {
            return dropFirst;
        }
        std::string chunk = std::move(range.chunks[range.chunksTaken++]);
        if (!range.HasChunk()) {
            range.chunks.clear();
            range.chunksTaken = 0;
        }
        // The threads waiting in Push may go on once their bound has
        // room again: this range's own thread on the range's bound
        // (the budget does not hold it back), the others on the budget
        // (and their ranges' bounds, which only joining them frees).
        const bool rangeWasFull = range.buffered >= settings_.rangeBuffer;
        const bool budgetWasFull = inFlight_ >= settings_.outputBudget;
        range.buffered -= chunk.size();
        inFlight_ -= chunk.size();
        const bool first = !range.taken && range.firstChunkHoldsFirstRecord;
        range.taken = true;
        if (first) {
            // The record joined last, found again from this range's start.
            dropFirst = range.firstAfter <= lastAfter;
        }
        if ((rangeWasFull && range.buffered < settings_.rangeBuffer) ||
            (budgetWasFull && inFlight_ < settings_.outputBudget)) {
            forThreads_.notify_all();
        }
        hold.unlock();
        if (!(first && dropFirst)) {
            if (join_ != nullptr) {
                join_->Joined(chunk);
            } else {
                target_.stream->Append(chunk);
            }
        }
        chunk.clear();
        hold.lock();
        spare_.push_back(std::move(chunk));
    }
}

void DocumentExport::Parallel::AddRange(ExportResult& result, Range& range, bool dropFirst,
                                        PositionTrail& trail) {
    const WrittenCounts& w = range.written;
    const size_t skip = dropFirst ? 1 : 0;
    for (size_t i = skip; i < w.tags.size(); ++i) {
        trail.Add(w.tags[i], w.afters[i]);
    }
    result.records += w.tags.size() - skip;
    if (observer_ != nullptr) {
        observer_->Progress(w.tags.size() - skip, 0);
    }
    result.invalidDates += w.invalidDates - (dropFirst ? w.first.invalidDates : 0);
    result.unreadableValues += w.unreadableValues - (dropFirst ? w.first.unreadableValues : 0);
    // A first record left out is the last one joined, at the same
    // position: its first-of positions are never earlier than those
    // already taken.
    if (result.firstInvalidDatePosition < 0) {
        // A record position, which the filter gives in 32 bits.
        result.firstInvalidDatePosition = static_cast<int32_t>(w.firstInvalidDatePosition);
    }
    TextTally texts = w.texts;
    texts.values -= dropFirst ? w.first.textValues : 0;
    texts.bytes -= dropFirst ? w.first.textBytes : 0;
    result.texts.Add(texts);
    if (result.firstTextPosition < 0) {
        result.firstTextPosition = w.firstTextPosition;
    }
    const uint64_t ambiguous =
        range.notes.ambiguousValues - (dropFirst ? w.first.ambiguousValues : 0);
    if (ambiguous > 0 && result.writerNotes.firstAmbiguousPosition < 0) {
        result.writerNotes.firstAmbiguousPosition = range.notes.firstAmbiguousPosition;
    }
    result.writerNotes.ambiguousValues += ambiguous;
    // Only the ranges joined are the table's: none after its end.
    writer_->AddFacts(range.facts);
    // What a joined range kept is let go, so that memory does not grow
    // with the document's records.
    std::vector<int64_t>().swap(range.written.tags);
    std::vector<int64_t>().swap(range.written.afters);
    std::vector<std::string>().swap(range.chunks);
}

ScanEnd DocumentExport::Parallel::EndOfScan(const Range& range, const ExportResult& result,
                                            const PositionTrail& trail) {
    ScanEnd end = range.end;
    end.records = result.records;
    end.filterRecordCount = static_cast<uint32_t>(result.records);
    if (EndedBeforeData(end.kind)) {
        // Judged by the positions of every range's records, not only this one's.
        EndBeforeData(end, trail.steps().SmallestTo(end.stopPosition));
        doc_.reader_.SurveyAfter(end);
    }
    return end;
}

void DocumentExport::Parallel::Stop(std::vector<std::thread>& pool) {
    CancelFrom(0);
    for (std::thread& t : pool) {
        t.join();
    }
    pool.clear();
}

ExportResult DocumentExport::Parallel::Run(Writer& writer) {
    DocumentReader& reader = doc_.reader_;
    ValueFormatter formatter(doc_.codePage_, doc_.options_.values);
    RecordBuilder records(formatter, reader.schema().size());
    Sink probe(records, writer, reader, formatter);
    probe.stopAfter = settings_.probeRecords;
    probe.observer = observer_;

    writer_ = &writer;
    join_ = writer.rangeJoin();
    writer.Begin(doc_.table_);
    ExportResult result;
    result.fields = reader.schema().size();
    result.end = reader.ReadAll(probe);
    probe.Report();
    result.records = result.end.records;
    result.invalidDates = probe.counts.invalidDates;
    result.unreadableValues = probe.counts.unreadableValues;
    result.firstInvalidDatePosition = probe.counts.firstInvalidDatePosition;
    result.texts = formatter.texts();
    result.firstTextPosition = probe.counts.firstTextPosition;
    result.writerNotes = writer.notes();
    if (result.end.kind != ScanEndKind::kStoppedByHost) {
        return result;  // the document is read
    }
    PositionTrail trail;
    RecordStride stride;
    for (size_t i = 0; i < probe.counts.tags.size(); ++i) {
        trail.Add(probe.counts.tags[i], probe.counts.afters[i]);
        stride.Note(probe.counts.afters[i]);
    }
    // The rest of the records, from where the probe stopped to the data
    // file's end or the filter's last position, whichever comes first.
    const int64_t from = reader.ScanPosition();
    const int64_t end = std::min(result.end.dataSize, kPositionsEnd);
    // Too little left to be worth splitting, or positions that show no
    // record length to cut at (the records may also have ended with the
    // probe's last one): the rest is one range, read on from where the
    // probe stopped, as the single scan reads it.
    const bool one = from >= end || end - from < settings_.minBytes || settings_.workers <= 1 ||
                     stride.stride() <= 0 || from != trail.lastAfter();
    if (one) {
        ranges_.push_back(Range{});
        ranges_.back().start = from;
    } else {
        Split(from, end, stride.stride());
    }
    const unsigned threads =
        std::max(1u, std::min<unsigned>(settings_.workers, static_cast<unsigned>(ranges_.size())));
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([this] { Work(); });
        }
        Join(result, trail);
    } catch (...) {
        Stop(pool);
        throw;
    }
    Stop(pool);
    return result;
}

ExportResult DocumentExport::ScanParallel(Writer& writer, WriterTarget& target,
                                          const ParallelSettings& settings,
                                          ScanObserver* observer) {
    const WriterFormat* format = FindWriterFormat(options_.format);
    // Salvage passes over broken records one by one: a single scan.
    const bool joined = writer.rangeJoin() != nullptr ||
                        (target.stream != nullptr && format != nullptr && format->streams);
    if (settings.workers <= 1 || !joined || options_.keepGoing) {
        return Scan(writer, {}, observer);
    }
    // A document too small to be split would be read as one range, whose
    // records a writer that joins ranges of its own kind would only put
    // apart to copy them after: its own writer takes them as they are read.
    if (writer.rangeJoin() != nullptr && reader_.files().dataSize() < settings.minBytes) {
        return Scan(writer, {}, observer);
    }
    Parallel run(*this, target, settings, observer);
    ExportResult result = run.Run(writer);
    DescribeTexts(result);
    return result;
}

}  // namespace libde4
