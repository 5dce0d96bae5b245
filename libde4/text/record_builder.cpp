/*
 * Gathers one record's formatted values in an arena and a row of cells, then hands out a view of
 * them. The view refers to the builder's own storage, so Finish only marks the record as done, and
 * clearing waits for the next value or the next Finish.
 */
#include "text/record_builder.h"

#include <charconv>

namespace libde4 {

RecordBuilder::RecordBuilder(ValueFormatter& formatter, size_t fieldCount)
    : formatter_(formatter), fieldCount_(fieldCount), cells_(fieldCount + 1) {}

void RecordBuilder::Clear() {
    arena_.clear();
    for (Cell& c : cells_) {
        c = Cell{};
    }
    pending_ = 0;
    finished_ = false;
}

void RecordBuilder::AddFirstOrBeyond(size_t index, const FieldInfo* field, const void* data) {
    if (finished_) {
        Clear();
    }
    ++pending_;
    // A value beyond the schema has no column to go to.
    if (index >= fieldCount_) {
        Cell ignored;
        formatter_.Format(nullptr, data, arena_, ignored);
        return;
    }
    formatter_.Format(field, data, arena_, cells_[index]);
}

RecordView RecordBuilder::Finish(int32_t position) {
    // Still set here when the record got no values, or after Discard: the earlier cells must not
    // show in it.
    if (finished_) {
        Clear();
    }
    Cell& p = cells_[fieldCount_];
    p = Cell{};
    p.type = CellType::kInteger;
    p.jsonNumber = true;
    p.integer = position;
    p.offset = static_cast<uint32_t>(arena_.size());
    if (positionText_) {
        char* const out = arena_.Room(16);
        arena_.Commit(std::to_chars(out, out + 16, position).ptr);
    }
    p.length = static_cast<uint32_t>(arena_.size() - p.offset);
    finished_ = true;
    pending_ = 0;
    return RecordView(arena_.bytes(), arena_.size(), cells_, position);
}

}  // namespace libde4
