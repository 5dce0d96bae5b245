#include "conversion/table_read.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace libde4 {
namespace {

// A block ends at this many records or once it holds this many bytes:
// large enough that a block's bookkeeping is nothing beside its values,
// small enough that two fit in a range's output piece (ParallelSettings::
// chunkBytes, of twice that room) without the piece growing.
constexpr size_t kBlockRows = 1024;
constexpr size_t kBlockBytes = 24 << 10;

// A block as bytes, one column after the other:
//   rows (uint64), positions (int64 each),
//   then per column: nulls (a byte each); integers or reals (8 bytes
//   each) for kInteger, kReal; text lengths (uint32 each), the texts'
//   size (uint64) and the texts for kText, kReal.
// Read with memcpy: nothing in it is aligned.
class BlockBuilder {
public:
    explicit BlockBuilder(const std::vector<TableValues>& values)
        : values_(values), columns_(values.size()) {
        perRecord_ = sizeof(int64_t);
        for (TableValues v : values) {
            perRecord_ += 1 + (v != TableValues::kText ? sizeof(int64_t) : 0) +
                          (v != TableValues::kInteger ? sizeof(uint32_t) : 0);
        }
    }

    size_t rows() const { return positions_.size(); }
    bool full() const { return rows() >= kBlockRows || bytes_ >= kBlockBytes; }

    void Add(const RecordView& record) {
        positions_.push_back(record.position());
        bytes_ += perRecord_;
        for (size_t i = 0; i < values_.size(); ++i) {
            const Cell& cell = record.cell(i);
            Pending& p = columns_[i];
            switch (values_[i]) {
                case TableValues::kInteger: {
                    const bool null = cell.type != CellType::kInteger;
                    p.nulls.push_back(null ? 1 : 0);
                    p.numbers.push_back(null ? 0 : cell.integer);
                    break;
                }
                case TableValues::kReal: {
                    const bool null = cell.type != CellType::kReal;
                    p.nulls.push_back(null ? 1 : 0);
                    double real = null ? 0 : cell.real;
                    int64_t bits;
                    std::memcpy(&bits, &real, sizeof bits);
                    p.numbers.push_back(bits);
                    AddText(p, record, cell, null);
                    break;
                }
                case TableValues::kText: {
                    const bool null = cell.type == CellType::kNull;
                    p.nulls.push_back(null ? 1 : 0);
                    AddText(p, record, cell, null);
                    break;
                }
            }
        }
    }

    // The block's bytes through `put(data, size)`; the builder is empty after.
    template <typename Put>
    void Emit(Put&& put) {
        const uint64_t n = rows();
        put(&n, sizeof n);
        put(positions_.data(), n * sizeof(int64_t));
        for (size_t i = 0; i < values_.size(); ++i) {
            Pending& p = columns_[i];
            put(p.nulls.data(), n);
            if (values_[i] != TableValues::kText) {
                put(p.numbers.data(), n * sizeof(int64_t));
            }
            if (values_[i] != TableValues::kInteger) {
                put(p.lengths.data(), n * sizeof(uint32_t));
                const uint64_t bytes = p.text.size();
                put(&bytes, sizeof bytes);
                put(p.text.data(), p.text.size());
            }
            p.nulls.clear();
            p.numbers.clear();
            p.lengths.clear();
            p.text.clear();
        }
        positions_.clear();
        bytes_ = 0;
    }

private:
    struct Pending {
        std::vector<uint8_t> nulls;
        std::vector<int64_t> numbers;
        std::vector<uint32_t> lengths;
        std::string text;
    };
    void AddText(Pending& p, const RecordView& record, const Cell& cell, bool null) {
        if (null) {
            p.lengths.push_back(0);
            return;
        }
        p.lengths.push_back(cell.length);
        p.text.append(record.arena() + cell.offset, cell.length);
        bytes_ += cell.length;
    }

    const std::vector<TableValues>& values_;
    std::vector<int64_t> positions_;
    std::vector<Pending> columns_;
    size_t perRecord_ = 0;  // bytes of a record's fixed part
    size_t bytes_ = 0;      // of the block so far, about
};

// A range's writer: its records in blocks into the range's output, the
// first record alone (see the top of table_read.h).
class RangeTableWriter : public Writer {
public:
    RangeTableWriter(const std::vector<TableValues>& values, OutputBuffer& out)
        : block_(values), out_(out) {}
    void Begin(const TableHeader&) override {}
    void Record(const RecordView& record) override {
        block_.Add(record);
        if (!wroteFirst_ || block_.full()) {
            Write();
            wroteFirst_ = true;
        }
    }
    void EndRange() override {
        if (block_.rows() > 0) {
            Write();
        }
    }
    void End() override { EndRange(); }

private:
    void Write() {
        block_.Emit([this](const void* data, size_t size) {
            out_.Append(std::string_view(static_cast<const char*>(data), size));
        });
    }
    BlockBuilder block_;
    OutputBuffer& out_;
    bool wroteFirst_ = false;
};

// Where a block lies in the pieces kept.
struct BlockRef {
    size_t piece = 0;
    size_t at = 0;  // its first byte in the piece
    size_t rows = 0;
};

// The document's writer: the blocks in record order, the records of the
// document's own reader (the first stretch, or all of a single scan) and
// the ranges' pieces as the joiner hands them on.
class TableWriter : public Writer, public RangeJoin {
public:
    explicit TableWriter(const std::vector<TableValues>& values)
        : values_(values), block_(values) {}

    void Begin(const TableHeader&) override {}
    void Record(const RecordView& record) override {
        block_.Add(record);
        if (block_.full()) {
            Seal();
        }
    }
    void End() override { Seal(); }
    RangeJoin* rangeJoin() override { return this; }
    std::unique_ptr<Writer> RangeWriter(OutputBuffer& out) override {
        return std::make_unique<RangeTableWriter>(values_, out);
    }
    void Joined(std::string& chunk) override {
        Seal();  // the records before the ranges' come first
        // A piece that holds little of what it has room for (a range's
        // first record) is kept at its size.
        if (chunk.capacity() > 2 * chunk.size()) {
            Keep(std::string(chunk));
        } else {
            Keep(std::move(chunk));
        }
    }

    // Puts the table together from the blocks on up to `workers` threads.
    void Assemble(unsigned workers, ColumnTable& table);

private:
    void Seal() {
        if (block_.rows() == 0) {
            return;
        }
        std::string piece;
        block_.Emit([&](const void* data, size_t size) {
            piece.append(static_cast<const char*>(data), size);
        });
        Keep(std::move(piece));
    }
    void Keep(std::string piece) {
        size_t at = 0;
        while (at < piece.size()) {
            BlockRef ref{pieces_.size(), at, static_cast<size_t>(Read<uint64_t>(piece, at))};
            at = Skip(piece, at, ref.rows, nullptr);
            blocks_.push_back(ref);
        }
        pieces_.push_back(std::move(piece));
    }
    template <typename T>
    static T Read(const std::string& piece, size_t at) {
        T v;
        std::memcpy(&v, piece.data() + at, sizeof v);
        return v;
    }
    // The end of the block at `at` of `rows` rows; `textBytes` (one per
    // column) gets each column's text size when not null.
    size_t Skip(const std::string& piece, size_t at, size_t rows, uint64_t* textBytes) const {
        at += sizeof(uint64_t) + rows * sizeof(int64_t);
        for (size_t i = 0; i < values_.size(); ++i) {
            at += rows;
            if (values_[i] != TableValues::kText) {
                at += rows * sizeof(int64_t);
            }
            if (values_[i] != TableValues::kInteger) {
                at += rows * sizeof(uint32_t);
                const uint64_t bytes = Read<uint64_t>(piece, at);
                if (textBytes != nullptr) {
                    textBytes[i] = bytes;
                }
                at += sizeof(uint64_t) + bytes;
            }
        }
        return at;
    }
    void CopyBlock(size_t b, size_t rowBase, const uint64_t* textBase, ColumnTable& table) const;

    const std::vector<TableValues>& values_;
    BlockBuilder block_;
    std::vector<std::string> pieces_;
    std::vector<BlockRef> blocks_;
};

void TableWriter::CopyBlock(size_t b, size_t rowBase, const uint64_t* textBase,
                            ColumnTable& table) const {
    const BlockRef& ref = blocks_[b];
    const char* p = pieces_[ref.piece].data() + ref.at + sizeof(uint64_t);
    const size_t n = ref.rows;
    std::memcpy(table.positions.data() + rowBase, p, n * sizeof(int64_t));
    p += n * sizeof(int64_t);
    for (size_t i = 0; i < values_.size(); ++i) {
        TableColumn& c = table.columns[i];
        std::memcpy(c.nulls.data() + rowBase, p, n);
        p += n;
        if (values_[i] == TableValues::kInteger) {
            std::memcpy(c.integers.data() + rowBase, p, n * sizeof(int64_t));
            p += n * sizeof(int64_t);
        } else if (values_[i] == TableValues::kReal) {
            std::memcpy(c.reals.data() + rowBase, p, n * sizeof(double));
            p += n * sizeof(double);
        }
        if (values_[i] != TableValues::kInteger) {
            uint32_t* lengths = c.lengths.data() + rowBase;
            std::memcpy(lengths, p, n * sizeof(uint32_t));
            p += n * sizeof(uint32_t);
            uint64_t bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            p += sizeof bytes;
            std::memcpy(c.text.data() + textBase[i], p, bytes);
            p += bytes;
            uint64_t* offsets = c.offsets.data() + rowBase;
            uint64_t at = textBase[i];
            for (size_t r = 0; r < n; ++r) {
                offsets[r] = at;
                at += lengths[r];
            }
        }
    }
}

void TableWriter::Assemble(unsigned workers, ColumnTable& table) {
    Seal();
    const size_t fields = values_.size();
    // Where each block's rows and texts go: rows of the blocks before it,
    // and per column the texts of the blocks before it.
    std::vector<size_t> rowBase(blocks_.size() + 1, 0);
    std::vector<uint64_t> textBase((blocks_.size() + 1) * fields, 0);
    std::vector<uint64_t> bytes(fields, 0);
    for (size_t b = 0; b < blocks_.size(); ++b) {
        const BlockRef& ref = blocks_[b];
        Skip(pieces_[ref.piece], ref.at, ref.rows, bytes.data());
        rowBase[b + 1] = rowBase[b] + ref.rows;
        for (size_t i = 0; i < fields; ++i) {
            textBase[(b + 1) * fields + i] =
                textBase[b * fields + i] + (values_[i] == TableValues::kInteger ? 0 : bytes[i]);
        }
    }
    const size_t rows = rowBase.back();
    table.rows = rows;
    table.positions.resize(rows);
    table.columns.assign(fields, TableColumn{});
    for (size_t i = 0; i < fields; ++i) {
        TableColumn& c = table.columns[i];
        c.values = values_[i];
        c.nulls.resize(rows);
        if (values_[i] == TableValues::kInteger) {
            c.integers.resize(rows);
        } else {
            if (values_[i] == TableValues::kReal) {
                c.reals.resize(rows);
            }
            c.offsets.resize(rows);
            c.lengths.resize(rows);
            c.text.resize(textBase[blocks_.size() * fields + i]);
        }
    }
    // A piece goes once its last block is copied.
    std::vector<std::atomic<size_t>> left(pieces_.size());
    for (const BlockRef& ref : blocks_) {
        left[ref.piece].fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t b; (b = next.fetch_add(1)) < blocks_.size();) {
            CopyBlock(b, rowBase[b], &textBase[b * fields], table);
            if (left[blocks_[b].piece].fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::string().swap(pieces_[blocks_[b].piece]);
            }
        }
    };
    const unsigned threads =
        static_cast<unsigned>(std::min<size_t>(std::max(1u, workers), blocks_.size() / 16 + 1));
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads; ++t) {
            pool.emplace_back(work);
        }
    } catch (...) {
        // Fewer threads, the same copies.
    }
    work();
    for (std::thread& t : pool) {
        t.join();
    }
    pieces_.clear();
    blocks_.clear();
}

}  // namespace

ExportResult ReadTable(DocumentExport& doc, const std::vector<TableValues>& values,
                       const ParallelSettings& settings, ColumnTable& table) {
    table = ColumnTable{};
    TableWriter writer(values);
    WriterTarget target;
    ExportResult result = doc.ScanParallel(writer, target, settings);
    writer.Assemble(settings.workers, table);
    return result;
}

}  // namespace libde4
