// Looking through text eight bytes at a time, for the writers that must
// find the few characters they escape or quote: most values hold none, and
// a word costs a handful of operations instead of eight compares per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace de4host {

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

// Sixteen bytes as one vector (the compiler's vector extension: SSE2 or
// NEON where there are, plain words elsewhere), for the look through a
// short text in one go. Comparisons answer 0xff in each byte where they
// hold and 0 elsewhere.
typedef uint8_t ByteVector __attribute__((vector_size(16)));

inline ByteVector LoadVector(const char* p) {
    ByteVector v;
    std::memcpy(&v, p, 16);
    return v;
}
inline ByteVector EveryLane(uint8_t c) { return ByteVector{} + c; }

// The first n lanes of a vector set, for n from 0 to 16.
inline constexpr ByteVector kFirstLanes[17] = {
    {},
    {255},
    {255, 255},
    {255, 255, 255},
    {255, 255, 255, 255},
    {255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
};

// Whether any of the first `n` (at most 16) bytes of `flags` is set.
inline bool AnyInFirst(ByteVector flags, size_t n) {
    const ByteVector hits = flags & kFirstLanes[n];
    uint64_t halves[2];
    std::memcpy(halves, &hits, 16);
    return (halves[0] | halves[1]) != 0;
}

}  // namespace de4host
