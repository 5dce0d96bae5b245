#include "libde4/writers/sql_sqlite_batch.h"

#include <cmath>
#include <cstring>

#include "libde4/error.h"

namespace de4host {
namespace {

// A row in a chunk: per column a tag byte, then 8 bytes of integer or
// real, or a 4-byte length and the text's bytes. The chunk never leaves
// the process, so numbers go in the machine's own byte order.
enum : char { kNullTag = 0, kIntegerTag = 1, kRealTag = 2, kTextTag = 3 };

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
        if (!ended_) {
            load_.Abandon(index_);
        }
    }

    void Begin(const TableHeader& table) override {
        columns_ = table.columns;
        load_.Begin(index_, SqlTableSpecOf(table, load_.options_.rawNumbers));
        chunk_.reserve(kChunkBytes + 4096);
    }

    void Record(const RecordView& record) override {
        for (const Column& c : columns_) {
            Encode(chunk_, SqlValueOf(record, record.cell(c.cell)));
        }
        if (chunk_.size() >= kChunkBytes) {
            load_.Push(index_, std::move(chunk_));
            chunk_ = std::string();
            chunk_.reserve(kChunkBytes + 4096);
        }
    }

    void End() override {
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
    db_.emplace(path_);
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
    consumed_.wait(guard, [&] {
        return s.refused ||
               (s.bytes < kDocumentBytes && (index == current_ || buffered_ < kAheadBytes));
    });
    if (s.refused) {
        throw OutputError(s.refusal);
    }
    s.bytes += chunk.size();
    buffered_ += chunk.size();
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
    buffered_ -= s.bytes;
    s.bytes = 0;
    s.chunks.clear();
    consumed_.notify_all();
}

void SqliteBatchLoad::WriteAll() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            current_ = i;
        }
        // Converting threads waiting for room ahead may go on now.
        consumed_.notify_all();
        WriteDocument(i);
    }
}

void SqliteBatchLoad::WriteDocument(size_t index) {
    Slot& s = slots_[index];
    SqlTableSpec table;
    {
        std::unique_lock<std::mutex> guard(lock_);
        produced_.wait(guard, [&] { return s.state != State::kWaiting; });
        if (!s.begun) {
            guard.unlock();
            written_(index, false, "");
            return;
        }
        table = s.table;
    }
    std::optional<SqliteTableLoad> load;
    // The table is dropped unwritten (its transaction rolls back).
    auto refuse = [&](const std::exception& e) {
        load.reset();
        const std::string why = path_ + ": " + e.what();
        Refuse(index, why);
        written_(index, false, why);
    };
    try {
        load.emplace(*db_, table, options_.replaceTables);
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
            produced_.wait(guard, [&] { return !s.chunks.empty() || s.state != State::kBegun; });
            state = s.state;
            if (!s.chunks.empty()) {
                chunk = std::move(s.chunks.front());
                s.chunks.pop_front();
                s.bytes -= chunk.size();
                buffered_ -= chunk.size();
            }
        }
        consumed_.notify_all();
        if (chunk.empty()) {
            if (state == State::kAbandoned) {
                load.reset();
                written_(index, false, "");
                return;
            }
            break;  // ended, every chunk written
        }
        try {
            const char* p = chunk.data();
            const char* end = p + chunk.size();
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
    written_(index, true, "");
}

}  // namespace de4host
