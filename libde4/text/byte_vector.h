// Sixteen bytes of text looked at as one vector, for the short texts that
// values mostly are: what is in them is told by a few vector operations
// instead of a loop or a library call per text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace libde4 {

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

// Bit i set where the high bit of byte i of `v` is: for the answer of a
// comparison (every byte 0 or 0xff), where it holds.
inline uint32_t LaneBits(ByteVector v) {
#if defined(__SSE2__)
    return static_cast<uint32_t>(
        __builtin_ia32_pmovmskb128(reinterpret_cast<__attribute__((vector_size(16))) char>(v)));
#else
    uint64_t halves[2];
    std::memcpy(halves, &v, 16);
    uint32_t bits = 0;
    for (int h = 0; h < 2; ++h) {
        for (int i = 0; i < 8; ++i) {
            bits |= static_cast<uint32_t>((halves[h] >> (8 * i + 7)) & 1) << (8 * h + i);
        }
    }
    return bits;
#endif
}

// A zero-ended text that ends within its first 16 bytes, loaded with them
// in one go: `length` is where its zero is, `bytes` the 16 bytes (those
// after the zero of no meaning). False, with nothing told, for a longer
// text or one whose 16 bytes would reach into the next page of memory;
// such a text needs strlen.
//
// The load may read bytes after the zero, but never beyond the page the
// text starts in, which is as readable as the text is (page sizes are
// multiples of 4096 bytes); the library's own strlen reads the same way.
// Under the sanitizers, which would take those bytes for an overrun (or,
// where they belong to another thread's block, for a race), the answer is
// always false.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DE4_LOADS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define DE4_LOADS_CHECKED 1
#endif
#endif
#ifndef DE4_LOADS_CHECKED
#define DE4_LOADS_CHECKED 0
#endif
struct ShortText {
    ByteVector bytes;
    size_t length;
};
inline bool LoadShortText(const char* text, ShortText& out) {
#if DE4_LOADS_CHECKED
    (void)text;
    (void)out;
    return false;
#else
    constexpr uintptr_t kPage = 4096;
    if ((reinterpret_cast<uintptr_t>(text) & (kPage - 1)) > kPage - 16) {
        return false;
    }
    const ByteVector v = LoadVector(text);
    const uint32_t zeros = LaneBits(reinterpret_cast<ByteVector>(v == ByteVector{}));
    if (zeros == 0) {
        return false;
    }
    out.bytes = v;
    out.length = static_cast<size_t>(std::countr_zero(zeros));
    return true;
#endif
}

}  // namespace libde4
