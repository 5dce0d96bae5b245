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
// is then left out). The document's writer keeps the blocks as they come,
// in record order, and the table is put together from them at the end,
// on the same threads, each block's piece let go once it is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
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

// Reads every record of `doc` (prepared, its columns every field, without
// the position column) into `table`, a column per field with `values`
// saying what each holds, on up to settings.workers threads. The result
// is the scan's, as ScanParallel's; the table holds the records read, also
// those before a failure (under keepGoing a scan that stopped keeps them;
// otherwise the caller lets them go).
ExportResult ReadTable(DocumentExport& doc, const std::vector<TableValues>& values,
                       const ParallelSettings& settings, ColumnTable& table);

}  // namespace libde4
