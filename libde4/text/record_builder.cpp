/*
 * Keeps one record's texts in a single arena with a cell per field, and closes the record by
 * adding its position as one more cell.
 */
#include "libde4/text/record_builder.h"

#include <charconv>

namespace de4host {

RecordBuilder::RecordBuilder(ValueFormatter& formatter, size_t fieldCount)
    : formatter_(formatter), fieldCount_(fieldCount), cells_(fieldCount + 1) {
    arena_.reserve(4096);
}

void RecordBuilder::Clear() {
    arena_.clear();
    for (Cell& c : cells_) {
        c = Cell{};
    }
    pending_ = 0;
    finished_ = false;
}

void RecordBuilder::AddBeyond(const void* data) {
    // Format still counts a value that is not null as unreadable; the cell is dropped.
    Cell ignored;
    formatter_.Format(nullptr, data, arena_, ignored);
}

RecordView RecordBuilder::Finish(int32_t position) {
    // Without an Add since the last record, its old values must not show up in this one.
    if (finished_) {
        Clear();
    }
    Cell& p = cells_[fieldCount_];
    p = Cell{};
    p.type = CellType::kInteger;
    p.jsonNumber = true;
    p.integer = position;
    p.offset = static_cast<uint32_t>(arena_.size());
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, position);
    arena_.append(buf, r.ptr);
    p.length = static_cast<uint32_t>(arena_.size() - p.offset);
    finished_ = true;
    pending_ = 0;
    return RecordView(arena_, cells_, position);
}

}  // namespace de4host
