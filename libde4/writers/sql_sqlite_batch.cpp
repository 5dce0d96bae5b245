/*
 * Turns rows into tagged byte chunks on the converting threads and replays them as bound inserts
 * on one writing thread. A DocumentWriter moves its slot along through Begin, Push and End, or
 * Abandon, while WriteAll walks the slots in index order and WriteDocument drains each one. lock_
 * guards the slots, current_ and buffered_; while the writing thread runs, the connection, group_
 * and groupBytes_ are its own and need no lock. Producers sleep on their slot's room, the writing
 * thread on produced_. A refusal is stored in the slot and surfaces as OutputError in the
 * producer's next Push or End.
 */
#include "libde4/writers/sql_sqlite_batch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libde4/error.h"

namespace de4host {
namespace {

// A row in a chunk: per column a tag byte, then 8 bytes of integer or
// real, or a 4-byte length and the text's bytes. The chunk never leaves
// the process, so numbers go in the machine's own byte order.
enum : char { kNullTag = 0, kIntegerTag = 1, kRealTag = 2, kTextTag = 3 };

// Decode must mirror this layout exactly, as a chunk carries no row count or column marks. A row
// of an integer, the text "abc" and a null takes 9 + 8 + 1 = 18 bytes.
void Encode(std::string& chunk, const SqlValue& v) {
    char word[8];
    switch (v.type) {
        case CellType::kNull: chunk += kNullTag; return;
        case CellType::kInteger:
            chunk += kIntegerTag;
            std::memcpy(word, &v.integer, 8);
            chunk.append(word, 8);
            return;
        case CellType::kReal:
            // SQLite has no NaN and stores one as NULL, so it is already sent as a null here.
            if (std::isnan(v.real)) {
                chunk += kNullTag;
                return;
            }
            chunk += kRealTag;
            std::memcpy(word, &v.real, 8);
            chunk.append(word, 8);
            return;
        case CellType::kText: {
            chunk += kTextTag;
            const auto n = static_cast<uint32_t>(v.text.size());
            std::memcpy(word, &n, 4);
            chunk.append(word, 4);
            chunk.append(v.text);
            return;
        }
    }
}

// Decodes one value at `p`; answers the position after it.
const char* Decode(const char* p, SqlValue& v) {
    // The caller reuses its row, so the value is cleared first; a null then consumes only its tag
    // byte.
    v = SqlValue{};
    switch (*p++) {
        case kIntegerTag:
            v.type = CellType::kInteger;
            std::memcpy(&v.integer, p, 8);
            return p + 8;
        case kRealTag:
            v.type = CellType::kReal;
            std::memcpy(&v.real, p, 8);
            return p + 8;
        case kTextTag: {
            uint32_t n;
            std::memcpy(&n, p, 4);
            v.type = CellType::kText;
            // The text is a view into the chunk, not a copy: the chunk has to stay alive and
            // unmoved until the row is inserted.
            v.text = std::string_view(p + 4, n);
            return p + 4 + n;
        }
        default: return p;
    }
}

}  // namespace

class SqliteBatchLoad::DocumentWriter : public Writer {
public:
    DocumentWriter(SqliteBatchLoad& load, size_t index) : load_(load), index_(index) {}
    ~DocumentWriter() override {
        // Also reached when Push or End threw: the slot is then marked abandoned although the
        // writing thread has already left it, which changes nothing.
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
        for (const Column& c : columns_) {
            Encode(chunk_, SqlValueOf(record, record.cell(c.cell)));
        }
        // Tested only after a full row, so a chunk always ends on a row boundary and can be
        // decoded on its own. It may pass kChunkBytes by up to one row, hence the extra 4096 bytes
        // reserved for the next one.
        if (chunk_.size() >= kChunkBytes) {
            load_.Push(index_, std::move(chunk_));
            chunk_ = std::string();
            chunk_.reserve(kChunkBytes + 4096);
        }
    }

    void End() override {
        // The last chunk has to be queued before the state becomes kEnded, or the writing thread
        // could find the slot ended and empty and finish the table without it.
        if (!chunk_.empty()) {
            load_.Push(index_, std::move(chunk_));
        }
        load_.End(index_);
        ended_ = true;
    }

private:
    SqliteBatchLoad& load_;
    size_t index_;
    std::vector<Column> columns_;
    std::string chunk_;
    bool ended_ = false;
};

SqliteBatchLoad::SqliteBatchLoad(const std::string& path, size_t documents,
                                 const WriterOptions& options, WrittenFn written)
    : path_(path), options_(options), written_(std::move(written)), slots_(documents) {
    // Opened before the thread starts, so that a failure reaches the caller with no thread left to
    // join.
    db_.emplace(path_, documents > 1 ? SqliteDatabase::kManyTables : SqliteDatabase::kOneTable);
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
        // Only slots that never began are given up. A begun one keeps its state, so the join below
        // lasts until its writer ends or is destroyed.
        for (Slot& s : slots_) {
            if (s.state == State::kWaiting) {
                s.state = State::kAbandoned;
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
    s.begun = true;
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
    slots_[index].state = State::kAbandoned;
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
    Slot& s = slots_[index];
    SqlTableSpec table;
    {
        std::unique_lock<std::mutex> guard(lock_);
        produced_.wait(guard, [&] { return s.state != State::kWaiting; });
        if (!s.begun) {
            // The callback runs without lock_, so that it cannot hold up the converting threads.
            guard.unlock();
            written_(index, false, "");
            return;
        }
        table = std::move(s.table);
    }
    std::optional<SqliteTableLoad> load;
    // The table is dropped unwritten (its savepoint rolls back). An error
    // after which SQLite rolled the whole transaction back takes the
    // tables before it in the transaction along.
    auto refuse = [&](const std::exception& e) {
        // The rollback comes first, because the test of inTransaction below has to see the state
        // it leaves.
        load.reset();
        const std::string why = path_ + ": " + e.what();
        Refuse(index, why);
        written_(index, false, why);
        if (!db_->inTransaction() && !group_.empty()) {
            LoseGroup(e.what());
        }
    };
    try {
        if (!db_->inTransaction()) {
            db_->Begin();
        }
        load.emplace(*db_, table, options_.replaceTables, SqliteTableLoad::kSavepoint);
    } catch (const std::exception& e) {
        refuse(e);
        return;
    }
    std::vector<SqlValue> row(table.columns.size());
    for (;;) {
        std::string chunk;
        State state;
        {
            std::unique_lock<std::mutex> guard(lock_);
            produced_.wait(guard, [&] {
                return s.taken < s.chunks.size() || s.state != State::kBegun;
            });
            state = s.state;
            if (s.taken < s.chunks.size()) {
                chunk = std::move(s.chunks[s.taken++]);
                const size_t before = buffered_;
                s.bytes -= chunk.size();
                buffered_ -= chunk.size();
                WakeLocked(index, before);
            }
        }
        // Producers never push an empty chunk, so an empty one here means none was queued. The
        // state was read under the same lock, so no chunk can have slipped in between. Chunks
        // queued before an abandonment are still inserted, then rolled back.
        if (chunk.empty()) {
            if (state == State::kAbandoned) {
                load.reset();
                written_(index, false, "");
                if (!db_->inTransaction() && !group_.empty()) {
                    LoseGroup("the rollback of a later table ended it");
                }
                return;
            }
            break;  // ended, every chunk written
        }
        groupBytes_ += chunk.size();
        try {
            const char* p = chunk.data();
            const char* end = p + chunk.size();
            // Without columns p would never advance, so such a table must not enter the loop.
            while (p < end && !row.empty()) {
                for (size_t c = 0; c < row.size(); ++c) {
                    p = Decode(p, row[c]);
                    load->Bind(static_cast<int>(c), row[c]);
                }
                load->Insert();
            }
        } catch (const std::exception& e) {
            refuse(e);
            return;
        }
    }
    try {
        load->Commit();
    } catch (const std::exception& e) {
        refuse(e);
        return;
    }
    // Releasing the savepoint does not make the table durable; the index waits here until
    // CommitGroup or LoseGroup reports its fate.
    group_.push_back(index);
}

}  // namespace de4host
