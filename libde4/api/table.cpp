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

TableValues ValuesOf(int type) {
    switch (type) {
        case DE4_TYPE_INTEGER: return TableValues::kInteger;
        case DE4_TYPE_REAL: return TableValues::kReal;
        default: return TableValues::kText;
    }
}

const ColumnTable& RequireTable(const de4_document& d) {
    if (d.table == nullptr) {
        throw ApiError(DE4_MISUSE, "no table (de4_table_read first)");
    }
    return *d.table;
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
        auto table = std::make_unique<ColumnTable>();
        const ExportResult result = ReadTable(e, values, settings, *table);
        KeepEnd(d, result, options.keepGoing);
        if (!d.endError.empty()) {
            throw ApiError(DE4_READ_FAILED, d.endError);
        }
        d.table = std::move(table);
        *rows = d.table->rows;
        return DE4_OK;
    });
}

int de4_table_column_get(de4_document* doc, size_t field, de4_column* out) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        RequireStruct(out, "out");
        const ColumnTable& t = RequireTable(d);
        if (field >= t.columns.size()) {
            throw ApiError(DE4_RANGE, "no field " + std::to_string(field) + " (the document has " +
                                          std::to_string(t.columns.size()) + ", from 0)");
        }
        const TableColumn& c = t.columns[field];
        const FieldInfo& f = d.reader->schema()[field];
        de4_column full{};
        full.type = c.values == TableValues::kInteger ? DE4_TYPE_INTEGER
                    : c.values == TableValues::kReal  ? DE4_TYPE_REAL
                                                      : DE4_TYPE_TEXT;
        full.places = full.type == DE4_TYPE_REAL && f.places ? *f.places : -1;
        full.nulls = c.nulls.data();
        full.integers = c.values == TableValues::kInteger ? c.integers.data() : nullptr;
        full.reals = c.values == TableValues::kReal ? c.reals.data() : nullptr;
        const bool texts = c.values != TableValues::kInteger;
        full.text_offsets = texts ? c.offsets.data() : nullptr;
        full.text_lengths = texts ? c.lengths.data() : nullptr;
        full.text = texts ? c.text.data() : nullptr;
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

int de4_table_clear(de4_document* doc) {
    return Guard(doc, [&](de4_document& d) {
        RequireOpen(d);
        d.table.reset();
        return DE4_OK;
    });
}

}  // extern "C"
