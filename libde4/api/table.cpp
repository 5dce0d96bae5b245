// Every record at once into columns (de4_table_read): the document read on
// a filter instance of its own per thread, as an export reads it, the
// sequential scan left where it stands.
#include <algorithm>
#include <thread>

#include "api/handle.h"

using namespace libde4;

namespace de4api {
namespace {

// More threads than this gain a table of any size nothing: the joined
// blocks and the copies after them are the rest of the time.
constexpr unsigned kMostThreads = 64;
constexpr unsigned kDefaultThreads = 8;
constexpr size_t kChunkBytes = 256 << 10;

TableValues ValuesOf(int type) {
    switch (type) {
        case DE4_TYPE_INTEGER: return TableValues::kInteger;
        case DE4_TYPE_REAL: return TableValues::kReal;
        default: return TableValues::kText;
    }
}

void RequireRead(const de4_document& d) {
    if (d.table == nullptr && d.tableParts == nullptr) {
        throw ApiError(DE4_MISUSE, "no table (de4_table_read first)");
    }
}

// The table put together, from its parts the first time.
const ColumnTable& RequireTable(de4_document& d) {
    RequireRead(d);
    if (d.table == nullptr) {
        auto table = std::make_unique<ColumnTable>();
        d.tableParts->Assemble(d.tableThreads, *table);
        d.table = std::move(table);
        d.tableParts.reset();
    }
    return *d.table;
}

void RequireField(const de4_document& d, size_t field) {
    const size_t fields = d.reader->schema().size();
    if (field >= fields) {
        throw ApiError(DE4_RANGE, "no field " + std::to_string(field) + " (the document has " +
                                      std::to_string(fields) + ", from 0)");
    }
}

// A table put together is one part, or none when it has no rows.
size_t PartCount(const de4_document& d) {
    if (d.table != nullptr) {
        return d.table->rows > 0 ? 1 : 0;
    }
    return d.tableParts->count();
}

void RequirePart(const de4_document& d, size_t part) {
    RequireRead(d);
    const size_t parts = PartCount(d);
    if (part >= parts) {
        throw ApiError(DE4_RANGE, "no part " + std::to_string(part) + " (the table has " +
                                      std::to_string(parts) + ", from 0)");
    }
}

// A column as the C API gives it: `view` of field `field`, held as `values`.
de4_column ColumnOf(const de4_document& d, size_t field, TableValues values,
                    const ColumnView& view) {
    const FieldInfo& f = d.reader->schema()[field];
    de4_column c{};
    c.type = values == TableValues::kInteger ? DE4_TYPE_INTEGER
             : values == TableValues::kReal  ? DE4_TYPE_REAL
                                             : DE4_TYPE_TEXT;
    c.places = c.type == DE4_TYPE_REAL && f.places ? *f.places : -1;
    c.nulls = view.nulls;
    c.integers = view.integers;
    c.reals = view.reals;
    c.text_lengths = view.lengths;
    c.text = view.text;
    return c;
}

}  // namespace
}  // namespace de4api

using namespace de4api;

extern "C" {

int de4_table_read(de4_document* doc, unsigned threads, size_t* rows) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(rows, "rows");
        *rows = 0;
        d.table.reset();
        d.tableParts.reset();
        ExportOptions options = d.options.exportOptions;
        options.columns.clear();  // every field, and no position column
        options.withPosition = false;
        const BufferOption buffer(d.options);
        DocumentExport e(*d.filter, *d.codePage, d.path, options);
        try {
            e.Prepare();
        } catch (const DocumentError& error) {
            // The document was read when the handle opened it: it has changed.
            throw ApiError(DE4_CANNOT_OPEN, error.what());
        }
        std::vector<TableValues> values;
        for (const FieldInfo& f : e.reader().schema()) {
            values.push_back(ValuesOf(ColumnType(f, options.values)));
        }
        ParallelSettings settings;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        settings.workers = threads == 0 ? std::min(cores, kDefaultThreads)
                                        : std::min(threads, kMostThreads);
        settings.bufferKb = d.options.bufferKb;
        // Pieces and blocks of more records than an export's: a caller
        // that reads the parts pays per part.
        settings.chunkBytes = kChunkBytes;
        auto parts = std::make_unique<TableParts>(std::move(values));
        const ExportResult result = ReadTable(e, settings, *parts);
        KeepEnd(d, result, options.keepGoing);
        if (!d.endError.empty()) {
            throw ApiError(DE4_READ_FAILED, d.endError);
        }
        *rows = parts->rows();
        d.tableParts = std::move(parts);
        d.tableThreads = settings.workers;
        return DE4_OK;
    });
}

int de4_table_column_get(de4_document* doc, size_t field, de4_column* out) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequireStruct(out, "out");
        RequireRead(d);
        RequireField(d, field);
        const ColumnTable& t = RequireTable(d);
        const TableColumn& c = t.columns[field];
        de4_column full = ColumnOf(d, field, c.values, WholeColumn(t, field));
        full.text_offsets = c.values != TableValues::kInteger ? c.offsets.data() : nullptr;
        CopyOut(out, full);
        return DE4_OK;
    });
}

int de4_table_positions(de4_document* doc, const int64_t** positions) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(positions, "positions");
        *positions = RequireTable(d).positions.data();
        return DE4_OK;
    });
}

int de4_table_part_count(de4_document* doc, size_t* parts) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(parts, "parts");
        RequireRead(d);
        *parts = PartCount(d);
        return DE4_OK;
    });
}

int de4_table_part_positions(de4_document* doc, size_t part, size_t* rows,
                             const int64_t** positions) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequirePointer(rows, "rows");
        RequirePointer(positions, "positions");
        RequirePart(d, part);
        if (d.table != nullptr) {
            *rows = d.table->rows;
            *positions = d.table->positions.data();
        } else {
            *rows = d.tableParts->Rows(part);
            *positions = d.tableParts->Positions(part);
        }
        return DE4_OK;
    });
}

int de4_table_part_column_get(de4_document* doc, size_t part, size_t field, de4_column* out) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequireStruct(out, "out");
        RequirePart(d, part);
        RequireField(d, field);
        if (d.table != nullptr) {
            CopyOut(out, ColumnOf(d, field, d.table->columns[field].values,
                                  WholeColumn(*d.table, field)));
        } else {
            const TableParts& p = *d.tableParts;
            CopyOut(out, ColumnOf(d, field, p.values()[field], p.Column(part, field)));
        }
        return DE4_OK;
    });
}

int de4_table_clear(de4_document* doc) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        d.table.reset();
        d.tableParts.reset();
        return DE4_OK;
    });
}

}  // extern "C"
