#include "conversion/table_read.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace libde4 {
namespace {

// A block ends at this many records or once it holds three quarters of
// ParallelSettings::chunkBytes: large enough that a block's bookkeeping
// is nothing beside its values, small enough that two fit in a range's
// output piece (of twice chunkBytes) without the piece growing.
constexpr size_t kBlockRows = 4096;

size_t BlockBytes(const ParallelSettings& settings) {
    return std::max<size_t>(settings.chunkBytes / 4 * 3, 1);
}

// A block as bytes, one column after the other:
//   rows (uint64), positions (int64 each),
//   then per column: integers or reals (8 bytes each) for kInteger,
//   kReal; the texts' size (uint64) and their lengths (uint32 each) for
//   kText, kReal; nulls (a byte each); the texts for kText, kReal; zero
//   bytes to the next multiple of 8.
// A piece starts on an allocation's first byte and every block's size is
// a multiple of 8, so each array is aligned for its type.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= alignof(int64_t));
constexpr size_t kPadTo = sizeof(int64_t);

size_t Padded(size_t n) { return (n + kPadTo - 1) / kPadTo * kPadTo; }

// A column's bytes in a block of `rows` rows with `texts` bytes of texts,
// before its padding.
size_t ColumnSize(TableValues values, size_t rows, uint64_t texts) {
    size_t n = rows;  // nulls
    if (values != TableValues::kText) {
        n += rows * sizeof(int64_t);
    }
    if (values != TableValues::kInteger) {
        n += sizeof(uint64_t) + rows * sizeof(uint32_t) + texts;
    }
    return n;
}

class BlockBuilder {
public:
    BlockBuilder(const std::vector<TableValues>& values, size_t most)
        : values_(values), columns_(values.size()), most_(most) {
        perRecord_ = sizeof(int64_t);
        for (TableValues v : values) {
            perRecord_ += 1 + (v != TableValues::kText ? sizeof(int64_t) : 0) +
                          (v != TableValues::kInteger ? sizeof(uint32_t) : 0);
        }
    }

    size_t rows() const { return positions_.size(); }
    bool full() const { return rows() >= kBlockRows || bytes_ >= most_; }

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
        static constexpr char kZeros[kPadTo] = {};
        const uint64_t n = rows();
        put(&n, sizeof n);
        put(positions_.data(), n * sizeof(int64_t));
        for (size_t i = 0; i < values_.size(); ++i) {
            Pending& p = columns_[i];
            if (values_[i] != TableValues::kText) {
                put(p.numbers.data(), n * sizeof(int64_t));
            }
            if (values_[i] != TableValues::kInteger) {
                const uint64_t bytes = p.text.size();
                put(&bytes, sizeof bytes);
                put(p.lengths.data(), n * sizeof(uint32_t));
            }
            put(p.nulls.data(), n);
            if (values_[i] != TableValues::kInteger) {
                put(p.text.data(), p.text.size());
            }
            const size_t size = ColumnSize(values_[i], n, p.text.size());
            put(kZeros, Padded(size) - size);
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
    size_t most_;           // bytes a block is sealed at
    size_t perRecord_ = 0;  // bytes of a record's fixed part
    size_t bytes_ = 0;      // of the block so far, about
};

// A range's writer: its records in blocks into the range's output, the
// first record alone (see the top of table_read.h).
class RangeTableWriter : public Writer {
public:
    RangeTableWriter(const std::vector<TableValues>& values, size_t blockBytes, OutputBuffer& out)
        : block_(values, blockBytes), out_(out) {}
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

// The document's writer: the blocks in record order, the records of the
// document's own reader (the first stretch, or all of a single scan) and
// the ranges' pieces as the joiner hands them on.
class TableWriter : public Writer, public RangeJoin {
public:
    TableWriter(TableParts& parts, size_t blockBytes)
        : parts_(parts), blockBytes_(blockBytes), block_(parts.values(), blockBytes) {}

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
        return std::make_unique<RangeTableWriter>(parts_.values(), blockBytes_, out);
    }
    void Joined(std::string& chunk) override {
        Seal();  // the records before the ranges' come first
        // A piece that holds little of what it has room for (a range's
        // first record) is kept at its size.
        if (chunk.capacity() > 2 * chunk.size()) {
            parts_.Keep(std::string(chunk));
        } else {
            parts_.Keep(std::move(chunk));
        }
    }
    void Seal() {
        if (block_.rows() == 0) {
            return;
        }
        std::string piece;
        block_.Emit([&](const void* data, size_t size) {
            piece.append(static_cast<const char*>(data), size);
        });
        parts_.Keep(std::move(piece));
    }

private:
    TableParts& parts_;
    size_t blockBytes_;
    BlockBuilder block_;
};

template <typename T>
T ReadAt(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

void TableParts::Keep(std::string piece) {
    pieces_.push_back(std::move(piece));
    const std::string& kept = pieces_.back();
    size_t at = 0;
    while (at < kept.size()) {
        BlockRef ref{pieces_.size() - 1, at,
                     static_cast<size_t>(ReadAt<uint64_t>(kept.data() + at))};
        blocks_.push_back(ref);
        rows_ += ref.rows;
        at = Walk(ref, values_.size(), nullptr);
    }
}

size_t TableParts::Walk(const BlockRef& b, size_t field, uint64_t* texts) const {
    const char* base = pieces_[b.piece].data();
    size_t at = b.at + sizeof(uint64_t) + b.rows * sizeof(int64_t);
    for (size_t i = 0; i < field; ++i) {
        uint64_t bytes = 0;
        if (values_[i] != TableValues::kInteger) {
            const size_t sizeAt =
                at + (values_[i] == TableValues::kReal ? b.rows * sizeof(int64_t) : 0);
            bytes = ReadAt<uint64_t>(base + sizeAt);
            if (texts != nullptr) {
                texts[i] = bytes;
            }
        }
        at += Padded(ColumnSize(values_[i], b.rows, bytes));
    }
    return at;
}

const int64_t* TableParts::Positions(size_t part) const {
    const BlockRef& b = blocks_[part];
    return reinterpret_cast<const int64_t*>(pieces_[b.piece].data() + b.at + sizeof(uint64_t));
}

ColumnView TableParts::Column(size_t part, size_t field) const {
    const BlockRef& b = blocks_[part];
    const char* p = pieces_[b.piece].data() + Walk(b, field, nullptr);
    const size_t n = b.rows;
    ColumnView v;
    if (values_[field] == TableValues::kInteger) {
        v.integers = reinterpret_cast<const int64_t*>(p);
        p += n * sizeof(int64_t);
    } else if (values_[field] == TableValues::kReal) {
        v.reals = reinterpret_cast<const double*>(p);
        p += n * sizeof(double);
    }
    if (values_[field] != TableValues::kInteger) {
        p += sizeof(uint64_t);
        v.lengths = reinterpret_cast<const uint32_t*>(p);
        p += n * sizeof(uint32_t);
    }
    v.nulls = reinterpret_cast<const uint8_t*>(p);
    p += n;
    if (values_[field] != TableValues::kInteger) {
        v.text = p;
    }
    return v;
}

void TableParts::CopyBlock(size_t b, size_t rowBase, const uint64_t* textBase,
                           ColumnTable& table) const {
    const size_t n = blocks_[b].rows;
    std::memcpy(table.positions.data() + rowBase, Positions(b), n * sizeof(int64_t));
    for (size_t i = 0; i < values_.size(); ++i) {
        TableColumn& c = table.columns[i];
        const ColumnView v = Column(b, i);
        std::memcpy(c.nulls.data() + rowBase, v.nulls, n);
        if (values_[i] == TableValues::kInteger) {
            std::memcpy(c.integers.data() + rowBase, v.integers, n * sizeof(int64_t));
            continue;
        }
        if (values_[i] == TableValues::kReal) {
            std::memcpy(c.reals.data() + rowBase, v.reals, n * sizeof(double));
        }
        uint32_t* lengths = c.lengths.data() + rowBase;
        std::memcpy(lengths, v.lengths, n * sizeof(uint32_t));
        uint64_t* offsets = c.offsets.data() + rowBase;
        uint64_t at = textBase[i];
        for (size_t r = 0; r < n; ++r) {
            offsets[r] = at;
            at += lengths[r];
        }
        std::memcpy(c.text.data() + textBase[i], v.text, at - textBase[i]);
    }
}

void TableParts::Assemble(unsigned workers, ColumnTable& table) {
    const size_t fields = values_.size();
    // Where each block's rows and texts go: rows of the blocks before it,
    // and per column the texts of the blocks before it.
    std::vector<size_t> rowBase(blocks_.size() + 1, 0);
    std::vector<uint64_t> textBase((blocks_.size() + 1) * fields, 0);
    std::vector<uint64_t> bytes(fields, 0);
    for (size_t b = 0; b < blocks_.size(); ++b) {
        Walk(blocks_[b], fields, bytes.data());
        rowBase[b + 1] = rowBase[b] + blocks_[b].rows;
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
    rows_ = 0;
}

ColumnView WholeColumn(const ColumnTable& table, size_t field) {
    const TableColumn& c = table.columns[field];
    ColumnView v;
    v.nulls = c.nulls.data();
    if (c.values == TableValues::kInteger) {
        v.integers = c.integers.data();
        return v;
    }
    if (c.values == TableValues::kReal) {
        v.reals = c.reals.data();
    }
    v.lengths = c.lengths.data();
    v.text = c.text.data();
    return v;
}

ExportResult ReadTable(DocumentExport& doc, const ParallelSettings& settings, TableParts& parts) {
    TableWriter writer(parts, BlockBytes(settings));
    WriterTarget target;
    ExportResult result = doc.ScanParallel(writer, target, settings);
    writer.Seal();
    return result;
}

}  // namespace libde4
