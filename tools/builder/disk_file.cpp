/*
 * Moves whole files between disk and byte vectors in binary mode, so that no byte is translated on
 * the way.
 */
#include "disk_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace de4test {

Bytes ReadDiskFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteDiskFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this one test covers the open and the
    // write.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace de4test
