// A float or double from the low bits of a random word, for tests that
// sweep the whole range of numbers (std::bit_cast, which emscripten's C++
// library lacks).
#pragma once

#include <cstdint>
#include <cstring>

namespace de4test {

template <typename T>
T FromBits(uint64_t bits) {
    T v;
    if constexpr (sizeof(T) == 4) {
        const auto b = static_cast<uint32_t>(bits);
        std::memcpy(&v, &b, 4);
    } else {
        std::memcpy(&v, &bits, 8);
    }
    return v;
}

}  // namespace de4test
