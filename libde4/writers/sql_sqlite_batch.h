// Many documents into one SQLite database, converted on several threads.
//
// One thread owns the connection and writes the tables in the order of the
// documents' indexes, each in a savepoint of its own: a document that
// fails (or is refused: its table exists) leaves the database as it was
// for that table, and the others are kept. The tables share transactions:
// a commit waits for the disk, which costs more than writing a small
// table, so a transaction is committed once it holds kGroupTables tables
// or kGroupBytes of rows, and at the end. A table counts as written once
// its transaction is committed (a crash loses at most one transaction's
// tables, and never leaves half a table). The database file is the same
// whatever the number of converting threads, as the same statements
// reach it in the same order and the commits fall between the same
// tables.
//
// The converting threads do not touch the database. Each document's writer
// encodes its rows into chunks and hands them to the writing thread
// through a buffer of bounded size: a document's own buffer holds at most
// kDocumentBytes, and documents ahead of the one being written share
// kAheadBytes between them, so memory stays bounded however large the
// tables; at most kAheadDocuments documents wait ahead, so that many small
// ones do not fill that room either. A converting thread whose buffer is
// full waits. As threads take
// documents in index order and the writing thread waits only for the
// document whose turn it is, which is being converted or done, nobody
// waits for ever.
//
// A document alone in the load is read in ranges on every thread
// (parallel_export.h, Writer::rangeJoin): each range's rows go into a
// private in-memory database on the range's thread, and the writing thread
// copies those tables into the document's table in record order, as
// SQLite stores them, without decoding a row. The database holds the
// same rows, rowids and schema as when every row is inserted there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "writers/sql_sqlite.h"

namespace libde4 {

class SqliteBatchLoad {
public:
    static constexpr size_t kChunkBytes = 256 * 1024;
    static constexpr size_t kDocumentBytes = 4 * 1024 * 1024;
    static constexpr size_t kAheadBytes = 32 * 1024 * 1024;
    static constexpr size_t kAheadDocuments = 64;
    static constexpr size_t kGroupTables = 100;
    static constexpr size_t kGroupBytes = 4 * 1024 * 1024;

    // Called on the writing thread once per document, in index order,
    // when its table is committed (error empty) or not written: `error`
    // says why when the cause lies with the database (the table exists,
    // SQLite refused), and is empty as well when the document's conversion
    // gave up (its writer was destroyed before End): the conversion says
    // why then.
    using WrittenFn = std::function<void(size_t index, bool committed, const std::string& error)>;

    // Opens the database (throws OutputError) and starts the writing
    // thread. `options`: replaceTables and rawNumbers.
    SqliteBatchLoad(const std::string& path, size_t documents, const WriterOptions& options,
                    WrittenFn written);
    // Finish, when not done yet.
    ~SqliteBatchLoad();
    SqliteBatchLoad(const SqliteBatchLoad&) = delete;
    SqliteBatchLoad& operator=(const SqliteBatchLoad&) = delete;

    // The writer of document `index`, taken once for every document, also
    // for one that fails before its table begins: destroying the writer
    // unended tells the writing thread to pass over the document. Its
    // Record and End throw OutputError once the writing thread refused the
    // table.
    std::unique_ptr<Writer> WriterFor(size_t index);

    // Waits until every document is written or passed over, and closes
    // the database (removing the file when this load created it and no
    // table was committed). Documents whose writers were never taken are
    // passed over.
    void Finish();

    const std::string& path() const { return path_; }

private:
    class DocumentWriter;
    // A document's table: waiting for its writer to begin it, then begun
    // (its chunks coming), and at last ended (every chunk pushed) or
    // abandoned (its writer destroyed unended); passed over when it ended
    // before it began.
    enum class State : uint8_t { kWaiting, kBegun, kEnded, kAbandoned, kPassedOver };
    struct Slot {
        State state = State::kWaiting;
        SqlTableSpec table;
        // Chunks waiting for the writing thread, from `taken` on (no queue
        // that allocates while empty: there is a slot per document).
        std::vector<std::string> chunks;
        size_t taken = 0;
        size_t bytes = 0;
        bool refused = false;
        std::string refusal;
        // Its converting thread waits here for room: woken alone, so that
        // a chunk written wakes no thread that cannot go on.
        std::condition_variable room;
    };

    // For the document writers.
    void Begin(size_t index, SqlTableSpec table);
    void Push(size_t index, std::string chunk);
    void End(size_t index);
    void Abandon(size_t index);

    void WriteAll();
    // Writes the table into the open transaction (begun when none is), in
    // steps: the table's layout once its writer began it (none: passed
    // over), the load begun, then each chunk taken and its frames applied
    // until the writer ended (true) or abandoned (false) the table.
    void WriteDocument(size_t index);
    std::optional<SqlTableSpec> TakeTable(size_t index);
    // Every chunk of the table into `load`: true once its writer ended
    // it, false when the writer abandoned it.
    bool WriteChunks(size_t index, SqliteTableLoad& load);
    // The next chunk of the slot; empty when there is none left and the
    // writer is done, which `state` says how.
    std::string TakeChunk(size_t index, State& state);
    static void ApplyFrames(SqliteTableLoad& load, const std::string& chunk);
    // The table is not written: the load rolled back, and with it the
    // transaction's tables when SQLite ended the transaction.
    void DropTable(size_t index, std::optional<SqliteTableLoad>& load, const std::string& why,
                   const std::string& lostWhy);
    void Refuse(size_t index, const std::string& why);
    // Wakes the thread of document `index`, and those ahead when room
    // ahead was made (buffered_ was `bufferedBefore`). Under lock_.
    void WakeLocked(size_t index, size_t bufferedBefore);
    // Commits the open transaction and tells of its tables.
    void CommitGroup();
    // The open transaction is lost (SQLite rolled it back): its tables
    // were not written.
    void LoseGroup(const std::string& why);

    std::string path_;
    WriterOptions options_;
    WrittenFn written_;
    std::optional<SqliteDatabase> db_;
    // Tables in the open transaction, and the bytes of their rows
    // (writing thread).
    std::vector<size_t> group_;
    size_t groupBytes_ = 0;

    std::mutex lock_;
    std::condition_variable produced_;  // the writing thread waits
    std::vector<Slot> slots_;
    size_t current_ = 0;   // the document being written
    size_t buffered_ = 0;  // bytes in every slot's chunks
    std::thread thread_;
    bool finished_ = false;
};

}  // namespace libde4
