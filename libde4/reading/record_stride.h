// Where records start and how long they are, learned from the positions
// the filter reports rather than from the files. Every record position is
// a multiple of the record length, so the greatest common divisor of
// reported positions is a multiple of it too, and each of its multiples is
// a record's start (RecordStride). The smallest step between neighbouring
// records read in order bounds the length from above, and is the length
// itself where no deleted record came between (RecordSteps).
//
//   RecordSteps steps;
//   for (int64_t position : positions) steps.Add(position);
//   int64_t stride = steps.SmallestTo(stop);  // -1: no step seen
#pragma once

#include <cstdint>
#include <numeric>

namespace libde4 {

class RecordStride {
public:
    void Note(int64_t position) {
        if (position > 0) {
            stride_ = std::gcd(stride_, position);
        }
    }
    // 0 until a position above 0 was noted.
    int64_t stride() const { return stride_; }

private:
    int64_t stride_ = 0;
};

class RecordSteps {
public:
    // The next record's position, in the order the scan read them.
    void Add(int64_t position) {
        if (last_ >= 0 && position > last_) {
            const int64_t step = position - last_;
            if (smallest_ < 0 || step < smallest_) {
                smallest_ = step;
            }
        }
        last_ = position;
    }
    // The smallest step seen, counting the one from the last record to
    // `stop` (where the scan stopped) too; -1 when there is none.
    int64_t SmallestTo(int64_t stop) const {
        int64_t stride = smallest_;
        if (last_ >= 0 && stop > last_ && (stride < 0 || stop - last_ < stride)) {
            stride = stop - last_;
        }
        return stride;
    }

private:
    int64_t last_ = -1;
    int64_t smallest_ = -1;
};

// The positions of the records of a scan read in pieces (ranges joined in
// order), as a single scan's reader would have seen them: the steps
// between them, and where the filter stood after the last one.
class PositionTrail {
public:
    // A record whose break reported `tag` and left the filter at `after`.
    void Add(int64_t tag, int64_t after) {
        steps_.Add(tag);
        lastAfter_ = after;
    }
    // -1 before the first record.
    int64_t lastAfter() const { return lastAfter_; }
    const RecordSteps& steps() const { return steps_; }

private:
    RecordSteps steps_;
    int64_t lastAfter_ = -1;
};

}  // namespace libde4
