// Whole files to and from disk, as bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace de4test {

using Bytes = std::vector<uint8_t>;

// Reads a whole file from disk; throws std::runtime_error when it cannot.
Bytes ReadDiskFile(const std::string& path);
// Writes a whole file to disk; throws std::runtime_error when it cannot.
void WriteDiskFile(const std::string& path, const Bytes& bytes);

}  // namespace de4test
