// Looking through text eight bytes at a time, for the writers that must
// find the few characters they escape or quote: most values hold none, and
// a word costs a handful of operations instead of eight compares per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/byte_vector.h"

namespace libde4 {

inline constexpr uint64_t kEveryByte = 0x0101010101010101ull;
inline constexpr uint64_t kHighBits = kEveryByte << 7;

// Whether any of the eight bytes of `word` equals the byte repeated in
// `pattern` (kEveryByte * c). Exact: a zero byte of word ^ pattern, and
// only a zero byte, leaves its high bit standing.
inline bool HasByte(uint64_t word, uint64_t pattern) {
    const uint64_t x = word ^ pattern;
    return ((x - kEveryByte) & ~x & kHighBits) != 0;
}

// Whether any byte of `word` is below `limit` (at most 128). Exact too.
inline bool HasByteBelow(uint64_t word, uint8_t limit) {
    return ((word - kEveryByte * limit) & ~word & kHighBits) != 0;
}

}  // namespace libde4
