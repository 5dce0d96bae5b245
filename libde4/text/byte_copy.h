// Copies of the short texts that values mostly are, inline and without a
// library call: a few loads and stores of whole words, some of which
// overlap. No load reaches outside the source bytes and no store outside
// the destination bytes, so either may end anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace libde4 {

inline uint64_t LoadWord(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline void StoreWord(char* p, uint64_t w) { std::memcpy(p, &w, 8); }

// CopyBytesOr for more than 16 bytes.
inline uint64_t CopyLongBytesOr(char* dst, const char* src, size_t n) {
    uint64_t any = 0;
    size_t i = 0;
    for (; n - i > 8; i += 8) {
        const uint64_t w = LoadWord(src + i);
        StoreWord(dst + i, w);
        any |= w;
    }
    const uint64_t w = LoadWord(src + n - 8);
    StoreWord(dst + n - 8, w);
    return any | w;
}

// Copies `n` bytes and answers the OR of the words it loaded: every source
// byte is in it (at some byte place), and no other byte, so that the high
// bits tell whether any byte is above 127.
inline uint64_t CopyBytesOr(char* dst, const char* src, size_t n) {
    if (n >= 8) {
        if (n > 16) {
            return CopyLongBytesOr(dst, src, n);
        }
        const uint64_t a = LoadWord(src);
        const uint64_t b = LoadWord(src + n - 8);
        StoreWord(dst, a);
        StoreWord(dst + n - 8, b);
        return a | b;
    }
    if (n >= 4) {
        uint32_t a;
        uint32_t b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
        return a | b;
    }
    if (n == 0) {
        return 0;
    }
    const auto a = static_cast<uint8_t>(src[0]);
    const auto b = static_cast<uint8_t>(src[n / 2]);
    const auto c = static_cast<uint8_t>(src[n - 1]);
    dst[0] = static_cast<char>(a);
    dst[n / 2] = static_cast<char>(b);
    dst[n - 1] = static_cast<char>(c);
    return a | b | c;
}

inline char* CopyBytes(char* dst, const char* src, size_t n) {
    CopyBytesOr(dst, src, n);
    return dst + n;
}

}  // namespace libde4
