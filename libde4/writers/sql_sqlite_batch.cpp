#include "writers/sql_sqlite_batch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "error.h"

namespace libde4 {
namespace {

// A chunk is a run of frames: a kind byte, the 8-byte length of what
// follows, and that many bytes: encoded rows, or the image of a part's
// database (SqlitePart) whose rows come next.
enum : char { kRowsFrame = 'R', kPartFrame = 'P' };
constexpr size_t kFrameHead = 9;

std::string FrameHead(char kind, uint64_t length) {
    std::string head(kFrameHead, kind);
    std::memcpy(head.data() + 1, &length, 8);
    return head;
}

// Opens a frame at the end of `chunk`; its length is filled in by
// CloseFrame(chunk, at) with `at` as answered here.
size_t OpenFrame(std::string& chunk, char kind) {
    const size_t at = chunk.size();
    chunk += FrameHead(kind, 0);
    return at;
}

void CloseFrame(std::string& chunk, size_t at) {
    const uint64_t n = chunk.size() - at - kFrameHead;
    std::memcpy(chunk.data() + at + 1, &n, 8);
}

void EncodeRow(std::string& chunk, const std::vector<Column>& columns, const RecordView& record) {
    for (const Column& c : columns) {
        EncodeSqlValue(chunk, SqlValueOf(record, record.cell(c.cell)));
    }
}

// Rows a part takes at a time.
constexpr size_t kPartRows = 256;

// The parts of one document's ranges: a part written out is emptied and
// kept for the next range, so that its database and statements are set
// up once per thread rather than once per range.
class PartPool {
public:
    explicit PartPool(bool rawNumbers) : rawNumbers_(rawNumbers) {}

    std::unique_ptr<SqlitePart> Take(const TableHeader& table) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!idle_.empty()) {
                std::unique_ptr<SqlitePart> part = std::move(idle_.back());
                idle_.pop_back();
                return part;
            }
        }
        return std::make_unique<SqlitePart>(SqlTableSpecOf(table, rawNumbers_));
    }

    void Give(std::unique_ptr<SqlitePart> part) {
        std::lock_guard<std::mutex> guard(lock_);
        idle_.push_back(std::move(part));
    }

private:
    bool rawNumbers_;
    std::mutex lock_;
    std::vector<std::unique_ptr<SqlitePart>> idle_;
};

// The writer of one range of a document read on several threads: the
// range's first record as a row (the join leaves it out when the range
// before took it already), the others into a part database, whose image
// is written at the range's end.
class PartWriter : public Writer {
public:
    PartWriter(PartPool& pool, OutputBuffer& out) : pool_(pool), out_(out) {}

    void Begin(const TableHeader& table) override {
        columns_ = table.columns;
        part_ = pool_.Take(table);
    }

    void Record(const RecordView& record) override {
        if (!firstWritten_) {
            firstWritten_ = true;
            std::string frame;
            const size_t at = OpenFrame(frame, kRowsFrame);
            EncodeRow(frame, columns_, record);
            CloseFrame(frame, at);
            out_.Append(frame);
            return;
        }
        EncodeRow(rows_, columns_, record);
        if (++pending_ == kPartRows) {
            InsertPending();
        }
    }

    void EndRange() override {
        if (!part_) {
            return;
        }
        InsertPending();
        if (part_->rows() > 0) {
            const std::string_view image = part_->Image();
            out_.Append(FrameHead(kPartFrame, image.size()));
            out_.Append(image);
        }
        // A part that cannot be emptied is not used again.
        if (part_->Clear()) {
            pool_.Give(std::move(part_));
        }
        part_.reset();
    }

    void End() override { EndRange(); }

private:
    void InsertPending() {
        part_->InsertEncoded(rows_.data(), rows_.data() + rows_.size());
        rows_.clear();
        pending_ = 0;
    }

    PartPool& pool_;
    OutputBuffer& out_;
    std::vector<Column> columns_;
    std::unique_ptr<SqlitePart> part_;
    bool firstWritten_ = false;  // as a row of its own
    std::string rows_;  // encoded, not in the part yet
    size_t pending_ = 0;
};

}  // namespace

class SqliteBatchLoad::DocumentWriter : public Writer, public RangeJoin {
public:
    DocumentWriter(SqliteBatchLoad& load, size_t index)
        : load_(load), index_(index), parts_(load.options_.rawNumbers) {}
    ~DocumentWriter() override {
        if (!ended_) {
            load_.Abandon(index_);
        }
    }

    void Begin(const TableHeader& table) override {
        columns_ = table.columns;
        load_.Begin(index_, SqlTableSpecOf(table, load_.options_.rawNumbers));
        // No room reserved yet: most tables are small, and what a chunk
        // holds ahead is counted by its bytes.
    }

    void Record(const RecordView& record) override {
        if (chunk_.empty()) {
            frame_ = OpenFrame(chunk_, kRowsFrame);
        }
        EncodeRow(chunk_, columns_, record);
        if (chunk_.size() >= kChunkBytes) {
            PushRows();
            chunk_.reserve(kChunkBytes + 4096);
        }
    }

    void End() override {
        PushRows();
        load_.End(index_);
        ended_ = true;
    }

    // A document alone in the load may be read in ranges: its tree is
    // built apart on the ranges' threads.
    RangeJoin* rangeJoin() override { return load_.slots_.size() == 1 ? this : nullptr; }

    std::unique_ptr<Writer> RangeWriter(OutputBuffer& out) override {
        return std::make_unique<PartWriter>(parts_, out);
    }

    void Joined(std::string& chunk) override {
        PushRows();  // the rows before
        load_.Push(index_, std::move(chunk));
    }

private:
    void PushRows() {
        if (chunk_.empty()) {
            return;
        }
        CloseFrame(chunk_, frame_);
        load_.Push(index_, std::move(chunk_));
        chunk_ = std::string();
    }

    SqliteBatchLoad& load_;
    size_t index_;
    std::vector<Column> columns_;
    std::string chunk_;
    size_t frame_ = 0;  // where chunk_'s frame begins
    bool ended_ = false;
    PartPool parts_;  // of the ranges' writers
};

SqliteBatchLoad::SqliteBatchLoad(const std::string& path, size_t documents,
                                 const WriterOptions& options, WrittenFn written)
    : path_(path), options_(options), written_(std::move(written)), slots_(documents) {
    db_.emplace(path_, documents > 1 ? SqliteDatabase::kManyTables : SqliteDatabase::kOneTable);
    if (documents == 1) {
        db_->AttachParts();
    }
    thread_ = std::thread([this] { WriteAll(); });
}

SqliteBatchLoad::~SqliteBatchLoad() { Finish(); }

std::unique_ptr<Writer> SqliteBatchLoad::WriterFor(size_t index) {
    return std::make_unique<DocumentWriter>(*this, index);
}

void SqliteBatchLoad::Finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (Slot& s : slots_) {
            if (s.state == State::kWaiting) {
                s.state = State::kPassedOver;
            }
        }
    }
    produced_.notify_all();
    thread_.join();
    db_.reset();
}

void SqliteBatchLoad::Begin(size_t index, SqlTableSpec table) {
    std::lock_guard<std::mutex> guard(lock_);
    Slot& s = slots_[index];
    s.table = std::move(table);
    s.state = State::kBegun;
    produced_.notify_all();
}

void SqliteBatchLoad::Push(size_t index, std::string chunk) {
    std::unique_lock<std::mutex> guard(lock_);
    Slot& s = slots_[index];
    // The limit is tested before the chunk is added, so a document can pass it by one chunk: with
    // chunks of exactly 256 KB, the 16th is accepted at 3.75 MB and the 17th waits. The current
    // document is exempt from the shared limit; otherwise documents ahead could fill the room
    // while the writing thread waits for the one that cannot push.
    s.room.wait(guard, [&] {
        return s.refused ||
               (s.bytes < kDocumentBytes &&
                (index == current_ ||
                 (buffered_ < kAheadBytes && index < current_ + kAheadDocuments)));
    });
    if (s.refused) {
        throw OutputError(s.refusal);
    }
    s.bytes += chunk.size();
    buffered_ += chunk.size();
    // Taken chunks stay in the vector as moved-from strings; once all are taken, it restarts from
    // the front and keeps its capacity.
    if (s.taken == s.chunks.size()) {
        s.chunks.clear();
        s.taken = 0;
    }
    s.chunks.push_back(std::move(chunk));
    produced_.notify_all();
}

void SqliteBatchLoad::End(size_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    Slot& s = slots_[index];
    if (s.refused) {
        throw OutputError(s.refusal);
    }
    s.state = State::kEnded;
    produced_.notify_all();
}

void SqliteBatchLoad::Abandon(size_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    State& state = slots_[index].state;
    state = state == State::kWaiting ? State::kPassedOver : State::kAbandoned;
    produced_.notify_all();
}

void SqliteBatchLoad::Refuse(size_t index, const std::string& why) {
    std::lock_guard<std::mutex> guard(lock_);
    Slot& s = slots_[index];
    s.refused = true;
    s.refusal = why;
    // WakeLocked needs the total from before the queued chunks are dropped, to see whether it fell
    // below the shared limit.
    const size_t before = buffered_;
    buffered_ -= s.bytes;
    s.bytes = 0;
    s.chunks = {};
    s.taken = 0;
    WakeLocked(index, before);
}

void SqliteBatchLoad::WakeLocked(size_t index, size_t bufferedBefore) {
    slots_[index].room.notify_all();
    // Threads ahead are woken only when the total crosses the limit downwards, since above it none
    // could go on and below it none was held back by it.
    if (bufferedBefore >= kAheadBytes && buffered_ < kAheadBytes) {
        const size_t end = std::min(slots_.size(), current_ + kAheadDocuments);
        for (size_t i = current_ + 1; i < end; ++i) {
            slots_[i].room.notify_all();
        }
    }
}

void SqliteBatchLoad::WriteAll() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            current_ = i;
            // Its thread may go on now, and the one that comes into the
            // documents that may wait ahead.
            slots_[i].room.notify_all();
            // Moving to document i admits exactly one more: with i = 10, document 73 is the new
            // last one allowed to push.
            if (i + kAheadDocuments - 1 < slots_.size()) {
                slots_[i + kAheadDocuments - 1].room.notify_all();
            }
        }
        WriteDocument(i);
        if (group_.size() >= kGroupTables || groupBytes_ >= kGroupBytes) {
            CommitGroup();
        }
    }
    CommitGroup();
}

void SqliteBatchLoad::CommitGroup() {
    if (!db_->inTransaction()) {
        if (!group_.empty()) {
            LoseGroup("the transaction ended before its commit");
        }
        return;
    }
    std::vector<size_t> group;
    group.swap(group_);
    groupBytes_ = 0;
    try {
        db_->Commit();
        // A transaction in which every table was rolled back is still committed to close it, but
        // not noted, so a file created by this load is removed when the database closes.
        if (!group.empty()) {
            db_->NoteCommitted();
        }
    } catch (const std::exception& e) {
        for (const size_t index : group) {
            written_(index, false, path_ + ": " + e.what());
        }
        return;
    }
    for (const size_t index : group) {
        written_(index, true, "");
    }
}

void SqliteBatchLoad::LoseGroup(const std::string& why) {
    std::vector<size_t> group;
    group.swap(group_);
    groupBytes_ = 0;
    for (const size_t index : group) {
        written_(index, false, path_ + ": the table was lost with its transaction: " + why);
    }
}

void SqliteBatchLoad::WriteDocument(size_t index) {
    std::optional<SqlTableSpec> table = TakeTable(index);
    if (!table) {
        written_(index, false, "");
        return;
    }
    std::optional<SqliteTableLoad> load;
    bool ended = false;
    try {
        if (!db_->inTransaction()) {
            db_->FitCache();
            db_->Begin();
        }
        load.emplace(*db_, *table, options_.replaceTables, SqliteTableLoad::kSavepoint);
        ended = WriteChunks(index, *load);
        if (ended) {
            load->Commit();
        }
    } catch (const std::exception& e) {
        load.reset();
        const std::string why = path_ + ": " + e.what();
        Refuse(index, why);
        DropTable(index, load, why, e.what());
        return;
    }
    if (!ended) {
        DropTable(index, load, "", "the rollback of a later table ended it");
        return;
    }
    group_.push_back(index);
}

bool SqliteBatchLoad::WriteChunks(size_t index, SqliteTableLoad& load) {
    for (;;) {
        State state = State::kBegun;
        const std::string chunk = TakeChunk(index, state);
        if (chunk.empty()) {
            return state != State::kAbandoned;
        }
        groupBytes_ += chunk.size();
        ApplyFrames(load, chunk);
    }
}

std::optional<SqlTableSpec> SqliteBatchLoad::TakeTable(size_t index) {
    Slot& s = slots_[index];
    std::unique_lock<std::mutex> guard(lock_);
    produced_.wait(guard, [&] { return s.state != State::kWaiting; });
    if (s.state == State::kPassedOver) {
        return std::nullopt;
    }
    return std::move(s.table);
}

std::string SqliteBatchLoad::TakeChunk(size_t index, State& state) {
    Slot& s = slots_[index];
    std::unique_lock<std::mutex> guard(lock_);
    produced_.wait(guard, [&] { return s.taken < s.chunks.size() || s.state != State::kBegun; });
    state = s.state;
    if (s.taken == s.chunks.size()) {
        return {};
    }
    std::string chunk = std::move(s.chunks[s.taken++]);
    const size_t before = buffered_;
    s.bytes -= chunk.size();
    buffered_ -= chunk.size();
    WakeLocked(index, before);
    return chunk;
}

void SqliteBatchLoad::ApplyFrames(SqliteTableLoad& load, const std::string& chunk) {
    const char* p = chunk.data();
    const char* end = p + chunk.size();
    while (p < end) {
        const char kind = *p;
        uint64_t n;
        std::memcpy(&n, p + 1, 8);
        const char* body = p + kFrameHead;
        p = body + n;
        if (kind == kPartFrame) {
            load.Transfer(std::string_view(body, n));
        } else {
            load.InsertEncoded(body, p);
        }
    }
}

void SqliteBatchLoad::DropTable(size_t index, std::optional<SqliteTableLoad>& load,
                                const std::string& why, const std::string& lostWhy) {
    // The table is dropped unwritten (its savepoint rolls back). An error
    // after which SQLite rolled the whole transaction back takes the
    // tables before it in the transaction along.
    load.reset();
    written_(index, false, why);
    if (!db_->inTransaction() && !group_.empty()) {
        LoseGroup(lostWhy);
    }
}

}  // namespace libde4
