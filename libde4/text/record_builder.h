// Collects the values of one record as the filter hands them over, each
// formatted once into an arena that is reused from record to record, so
// that a record costs no allocation once the arena has grown to size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/value_text.h"

namespace libde4 {

// One record, valid until the builder starts the next one. Cells are
// addressed by field index; the cell after the last field holds the
// record's position.
class RecordView {
public:
    RecordView(const std::string& arena, const std::vector<Cell>& cells, int32_t position)
        : RecordView(arena, arena.size(), cells, position) {}
    // A record whose texts lie in the first `textBytes` of `arena`.
    RecordView(const std::string& arena, size_t textBytes, const std::vector<Cell>& cells,
               int32_t position)
        : arena_(arena), textBytes_(textBytes), cells_(cells), position_(position) {}

    int32_t position() const { return position_; }
    size_t size() const { return cells_.size(); }
    const Cell& cell(size_t index) const { return cells_[index]; }
    // Every cell, and the arena their texts lie in, for loops over all.
    const Cell* cells() const { return cells_.data(); }
    const char* arena() const { return arena_.data(); }
    // The arena's readable bytes: those of the texts and any after them (a
    // builder's record keeps ValueArena::kSlack of them after the last).
    size_t arenaSize() const { return arena_.size(); }
    // The bytes of the texts: no cell's text ends after them.
    size_t textBytes() const { return textBytes_; }
    std::string_view text(size_t index) const { return Text(cells_[index]); }
    std::string_view Text(const Cell& c) const {
        return std::string_view(arena_).substr(c.offset, c.length);
    }

private:
    const std::string& arena_;
    size_t textBytes_;
    const std::vector<Cell>& cells_;
    int32_t position_;
};

class RecordBuilder {
public:
    RecordBuilder(ValueFormatter& formatter, size_t fieldCount);

    // Cell index of the record's position.
    size_t positionIndex() const { return fieldCount_; }
    // Whether the position cell gets its text (it always has its number):
    // an output without the position column need not make it per record.
    void WritePositionText(bool write) { positionText_ = write; }
    // Values handed over in the record so far.
    size_t pending() const { return pending_; }

    // Inline: the filter hands over every value through here.
    void Add(size_t index, const FieldInfo* field, const void* data) {
        // The first value of a record, and one beyond the schema, out of
        // line: the common case is then a jump to the formatter.
        if (finished_ || index >= fieldCount_) {
            AddFirstOrBeyond(index, field, data);
            return;
        }
        ++pending_;
        formatter_.Format(field, data, arena_, cells_[index]);
    }
    // The record is complete; the view lasts until the next Add.
    RecordView Finish(int32_t position);
    // The values added since the last record go; the next Add starts afresh.
    void Discard() { finished_ = true; }

private:
    void Clear();
    void AddFirstOrBeyond(size_t index, const FieldInfo* field, const void* data);

    ValueFormatter& formatter_;
    size_t fieldCount_;
    ValueArena arena_;
    std::vector<Cell> cells_;
    size_t pending_ = 0;
    bool finished_ = false;
    bool positionText_ = true;
};

}  // namespace libde4
