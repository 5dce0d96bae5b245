// A whole document read into columns in memory: every record's values,
// field by field, as the C API's tables hand them out (de4_table_read).
//
// The records are read as an export reads them (DocumentExport::
// ScanParallel): a large document in ranges on several threads, with the
// same records, positions and report as one scan, and a small one, or one
// read under keepGoing, by one scan. The records go through a writer that
// joins ranges of its own kind (RangeJoin): each range's writer gathers
// its records into columnar blocks and writes each block whole into its
// output, the range's first record as a block of its own (a range may
// find the record the range before it joined last, and that first piece
// is then left out). The document's writer keeps the pieces as they come,
// in record order: the table's parts (TableParts), a block each, which a
// caller may read where they lie. Put together into one column per field
// (ColumnTable), on the same threads, each piece is let go once copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "conversion/document_export.h"

namespace libde4 {

// What a column holds besides its nulls.
enum class TableValues : uint8_t {
    kText,     // texts
    kInteger,  // integers (no texts)
    kReal,     // reals and their texts (as the value options write them)
};

// A vector whose new elements are left unset (they are all written
// before they are read): a table's arrays are not filled twice.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T>
using UnsetVector = std::vector<T, UnsetAllocator<T>>;

// One field's values, a row per record.
struct TableColumn {
    TableValues values = TableValues::kText;
    UnsetVector<uint8_t> nulls;      // 1: no value (number 0, text empty)
    UnsetVector<int64_t> integers;   // kInteger
    UnsetVector<double> reals;       // kReal
    UnsetVector<uint64_t> offsets;   // kText, kReal: row i's text at text[offsets[i]]
    UnsetVector<uint32_t> lengths;   // of lengths[i] bytes
    UnsetVector<char> text;          // the column's texts end to end
};

struct ColumnTable {
    size_t rows = 0;
    UnsetVector<int64_t> positions;
    std::vector<TableColumn> columns;  // one per field of the schema
};

// One field's values in one part of a table, or in a whole one: its
// rows' texts lie end to end from `text`, in row order.
struct ColumnView {
    const uint8_t* nulls = nullptr;
    const int64_t* integers = nullptr;  // kInteger
    const double* reals = nullptr;      // kReal
    const uint32_t* lengths = nullptr;  // kText, kReal
    const char* text = nullptr;         // kText, kReal
};

// A table as read: blocks of consecutive records, in record order, each
// where its range wrote it. A block's arrays are aligned for their types.
class TableParts {
public:
    explicit TableParts(std::vector<TableValues> values) : values_(std::move(values)) {}

    const std::vector<TableValues>& values() const { return values_; }
    size_t count() const { return blocks_.size(); }
    size_t rows() const { return rows_; }
    size_t Rows(size_t part) const { return blocks_[part].rows; }
    const int64_t* Positions(size_t part) const;
    ColumnView Column(size_t part, size_t field) const;

    // Takes `piece`, whole blocks one after the other.
    void Keep(std::string piece);
    // Puts the parts together into `table` on up to `workers` threads,
    // each piece let go once it is copied; no part is left.
    void Assemble(unsigned workers, ColumnTable& table);

private:
    struct BlockRef {
        size_t piece = 0;
        size_t at = 0;  // its first byte in the piece
        size_t rows = 0;
    };
    // Walks block `b`'s columns up to `field` (all: `values_.size()`),
    // answering where that one begins; `texts` (one per column, or null)
    // gets each column's text size.
    size_t Walk(const BlockRef& b, size_t field, uint64_t* texts) const;
    void CopyBlock(size_t b, size_t rowBase, const uint64_t* textBase, ColumnTable& table) const;

    std::vector<TableValues> values_;
    std::vector<std::string> pieces_;
    std::vector<BlockRef> blocks_;
    size_t rows_ = 0;
};

// The whole table's field `field`, as a part's.
ColumnView WholeColumn(const ColumnTable& table, size_t field);

// Reads every record of `doc` (prepared, its columns every field, without
// the position column) into `parts` (made with a TableValues per field),
// on up to settings.workers threads. The result is the scan's, as
// ScanParallel's; the parts hold the records read, also those before a
// failure (under keepGoing a scan that stopped keeps them; otherwise the
// caller lets them go).
ExportResult ReadTable(DocumentExport& doc, const ParallelSettings& settings, TableParts& parts);

}  // namespace libde4
