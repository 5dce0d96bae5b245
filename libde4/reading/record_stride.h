// Where records start, learned from the positions the filter reports
// rather than from the files: every record position is a multiple of the
// record length, so the greatest common divisor of reported positions is
// a multiple of it too, and each of its multiples is a record's start.
// With two neighbouring live records among the positions it is the
// record length itself.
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
    // The record start at or below `position`.
    int64_t StartAtOrBelow(int64_t position) const {
        return stride_ > 0 ? position - position % stride_ : 0;
    }

private:
    int64_t stride_ = 0;
};

}  // namespace libde4
