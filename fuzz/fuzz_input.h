// The layout both fuzz targets read, and fuzz/seeds holds: 16 settings
// bytes (each target says what they mean to it), the definition file's
// length in 16 bits (little-endian), the definition file, the data file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace de4fuzz {

constexpr size_t kSettingsSize = 16;

struct FuzzInput {
    const uint8_t* settings;
    const uint8_t* def;
    size_t defSize;
    const uint8_t* data;
    size_t dataSize;
};

// False for an input too short for the settings and the length.
inline bool SplitInput(const uint8_t* input, size_t size, FuzzInput* out) {
    if (size < kSettingsSize + 2) {
        return false;
    }
    const size_t rest = size - kSettingsSize - 2;
    out->settings = input;
    out->defSize = std::min<size_t>(input[kSettingsSize] | input[kSettingsSize + 1] << 8, rest);
    out->def = input + kSettingsSize + 2;
    out->data = out->def + out->defSize;
    out->dataSize = rest - out->defSize;
    return true;
}

}  // namespace de4fuzz
