/*
 * Lets several threads convert documents at once while the sheets are added to the one shared
 * workbook strictly by document index. Each writer turns records into cells and encodes them into
 * a private spool, which needs no lock. In End it rewinds that spool, waits until current_ reaches
 * its index, decodes the rows into the workbook and passes the turn on. The turn, not lock_, keeps
 * the workbook to one thread at a time; lock_ guards the turn's bookkeeping and broken_. Finish
 * comes last and either commits the book or discards it.
 */
#include "writers/xlsx_batch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "error.h"
#include "system/files.h"
#include "system/paths.h"

namespace libde4 {
namespace {

// A cell in a spool: a kind byte, then 8 bytes of number or a 4-byte length
// and the text's bytes. The spool never leaves the process, so numbers go
// in the machine's own byte order. A chunk is its 4-byte length and whole
// rows.
void Encode(std::string& chunk, const SheetValue& v) {
    chunk += static_cast<char>(v.kind);
    char word[8];
    switch (v.kind) {
        case SheetValue::kEmpty: return;
        case SheetValue::kNumber:
        case SheetValue::kDate:
        case SheetValue::kTime:
        case SheetValue::kShortDate:
            std::memcpy(word, &v.number, 8);
            chunk.append(word, 8);
            return;
        // The text is copied because its view points into the record, which does not outlast the
        // call. "abc" takes 8 bytes: kind, four of length, three of text.
        case SheetValue::kText: {
            const auto n = static_cast<uint32_t>(v.text.size());
            std::memcpy(word, &n, 4);
            chunk.append(word, 4);
            chunk.append(v.text);
            return;
        }
    }
}

const char* Decode(const char* p, SheetValue& v) {
    // The reset keeps a number or text of the previous row from lingering in a reused cell.
    v = SheetValue{};
    v.kind = static_cast<SheetValue::Kind>(*p++);
    switch (v.kind) {
        case SheetValue::kEmpty: return p;
        case SheetValue::kNumber:
        case SheetValue::kDate:
        case SheetValue::kTime:
        case SheetValue::kShortDate: std::memcpy(&v.number, p, 8); return p + 8;
        case SheetValue::kText: {
            uint32_t n;
            std::memcpy(&n, p, 4);
            // A view into the chunk's buffer, not a copy: the row must be handed on before the
            // next chunk is read over it.
            v.text = std::string_view(p + 4, n);
            return p + 4 + n;
        }
    }
    return p;
}

std::string Why(const char* what, int error) {
    return std::string(what) + ": " + sys::ErrorText(error);
}

// A temporary file that nobody else can see: created in `dir` and
// unlinked at once.
class Spool {
public:
    explicit Spool(const std::string& dir) {
        // A file without a name, where the file system has them: even a
        // killed process leaves nothing.
        fd_ = sys::CreateAnonymous(dir, 0600, true);
        if (fd_ >= 0) {
            return;
        }
        std::string name = paths::Join(dir, ".de4-spool-XXXXXX");
        fd_ = sys::CreateTemporary(name);
        if (fd_ < 0) {
            throw OutputError(Why("cannot create a temporary file beside the workbook", errno));
        }
        // Open files can be removed on Windows too (they are opened to allow
        // it); the name goes when the file is closed.
        sys::RemoveFile(name);
    }
    ~Spool() { sys::Close(fd_); }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    void Write(const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A write that returns 0 sets no errno, so it is reported as a full disk; a short
            // write just goes round the loop for the rest.
            if (n <= 0) {
                throw OutputError(Why("cannot write a temporary file beside the workbook",
                                      n < 0 ? errno : ENOSPC));
            }
            done += static_cast<size_t>(n);
        }
    }

    void Rewind() {
        if (::lseek(fd_, 0, SEEK_SET) != 0) {
            throw OutputError(Why("cannot read a temporary file beside the workbook", errno));
        }
    }

    // Reads exactly `n` bytes into `out`; false at the end of the spool.
    bool Read(std::string& out, size_t n) {
        out.resize(n);
        for (size_t done = 0; done < n;) {
            const ssize_t got = ::read(fd_, out.data() + done, n - done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                throw OutputError(Why("cannot read a temporary file beside the workbook", errno));
            }
            if (got == 0) {
                // Ending before the first byte is the normal end, as it falls between chunks;
                // ending after some bytes means that a length or a chunk is incomplete.
                if (done == 0) {
                    return false;
                }
                throw OutputError("a temporary file beside the workbook was cut short");
            }
            done += static_cast<size_t>(got);
        }
        return true;
    }

private:
    int fd_ = -1;
};

}  // namespace

class XlsxBatch::DocumentWriter : public Writer {
public:
    DocumentWriter(XlsxBatch& batch, size_t index) : batch_(batch), index_(index) {}
    ~DocumentWriter() override {
        // A writer dropped before its turn, by a failed conversion or a throw from FlushChunk or
        // Rewind, must still be marked done, or the writers after it would wait forever.
        if (!ended_) {
            batch_.Done(index_);
        }
    }

    void Begin(const TableHeader& table) override {
        table_ = table;
        values_.resize(table.columns.size());
        cells_.emplace(table, batch_.options_);
        spool_ = std::make_unique<Spool>(batch_.book_.temporaryDirectory());
        StartChunk();
    }

    void Record(const RecordView& record) override {
        const SheetValue* values = cells_->Of(record);
        for (size_t i = 0; i < table_.columns.size(); ++i) {
            Encode(chunk_, values[i]);
        }
        // Tested only after a whole row, so no row straddles two chunks; a chunk may pass
        // kChunkBytes by up to one row.
        if (chunk_.size() >= kChunkBytes) {
            FlushChunk();
            StartChunk();
        }
    }

    void End() override {
        FlushChunk();
        spool_->Rewind();
        batch_.WaitForTurn(index_);
        // Set only once the turn is held: from here End itself calls Done, and the destructor must
        // not.
        ended_ = true;
        try {
            Copy();
        } catch (const OutputError& e) {
            // The reason is stored before Done passes the turn, so the next writer finds it in
            // Copy and adds no sheet. The guard ends with this block because Done locks the same
            // non-recursive mutex.
            std::lock_guard<std::mutex> guard(batch_.lock_);
            batch_.broken_ = e.what();
        }
        batch_.Done(index_);
        std::lock_guard<std::mutex> guard(batch_.lock_);
        // Also reached by later documents whose own cells were fine: once the workbook is spoiled,
        // each End that follows throws the first reason.
        if (!batch_.broken_.empty()) {
            throw OutputError(batch_.broken_);
        }
    }

    std::vector<std::string> Messages() const override { return messages_; }

private:
    // Four bytes are held free for the length, which is known only when the chunk is full;
    // FlushChunk fills them in and writes everything in one go.
    void StartChunk() { chunk_.assign(4, '\0'); }

    void FlushChunk() {
        // The length leaves out its own four bytes: a row of one number and one empty cell is 9 +
        // 1 bytes, so n is 10 and 14 bytes are written. A chunk without rows is not written.
        const auto n = static_cast<uint32_t>(chunk_.size() - 4);
        if (n == 0) {
            return;
        }
        std::memcpy(chunk_.data(), &n, 4);
        spool_->Write(chunk_);
    }

    // The spool into the document's sheets; the turn is this document's.
    void Copy() {
        {
            // Held only for the look at broken_, so that other threads can still call Done while
            // this sheet is being written.
            std::lock_guard<std::mutex> guard(batch_.lock_);
            if (!batch_.broken_.empty()) {
                return;
            }
        }
        XlsxTable sheet(batch_.book_, table_);
        sheet.Begin();
        std::string bytes;
        while (spool_->Read(bytes, 4)) {
            uint32_t n;
            std::memcpy(&n, bytes.data(), 4);
            spool_->Read(bytes, n);
            const char* p = bytes.data();
            const char* end = p + bytes.size();
            // The spool holds no column count: the size of values_ tells where a row ends. With no
            // columns p would never move, hence the second condition.
            while (p < end && !values_.empty()) {
                for (SheetValue& v : values_) {
                    p = Decode(p, v);
                }
                sheet.Row(values_.data());
            }
        }
        for (std::string message : {cells_->Note(), sheet.End()}) {
            if (!message.empty()) {
                messages_.push_back(std::move(message));
            }
        }
    }

    XlsxBatch& batch_;
    size_t index_;
    TableHeader table_;
    std::vector<SheetValue> values_;
    std::optional<SheetCells> cells_;
    std::unique_ptr<Spool> spool_;
    std::string chunk_;
    std::vector<std::string> messages_;
    bool ended_ = false;
};

XlsxBatch::XlsxBatch(const std::string& path, size_t documents, const WriterOptions& options)
    : book_(path), options_(options), done_(documents, false) {}

// The writer keeps a reference to this batch, which must outlive it; `index` must be below the
// number of documents given to the constructor.
std::unique_ptr<Writer> XlsxBatch::WriterFor(size_t index) {
    return std::make_unique<DocumentWriter>(*this, index);
}

void XlsxBatch::WaitForTurn(size_t index) {
    std::unique_lock<std::mutex> guard(lock_);
    turn_.wait(guard, [&] { return current_ == index; });
}

void XlsxBatch::Done(size_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    done_[index] = true;
    // Documents may finish out of order. If 1 is passed over while 0 is still converting, current_
    // stays at 0; when 0 is done it moves straight to 2.
    while (current_ < done_.size() && done_[current_]) {
        ++current_;
    }
    // Each waiter waits for a different index, so all are woken; waking just one might pick a
    // writer whose turn has not come.
    turn_.notify_all();
}

void XlsxBatch::Finish() {
    // Reads broken_ without the lock, so every writer must have ended or been destroyed before
    // this call.
    if (!broken_.empty() || book_.sheets() == 0) {
        book_.Discard();
        return;
    }
    book_.Commit();
}

}  // namespace libde4
