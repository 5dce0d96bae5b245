// The block reads behind a held data file deliver what pread delivers, at
// any position and size, through block edges and the end of the file, and
// read the file in few large reads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "reading/data_file_blocks.h"

namespace {

using libde4::DataFileBlocks;

class TempFile {
public:
    explicit TempFile(size_t size) {
        char pattern[] = "/tmp/de4-blocks-XXXXXX";
        fd_ = mkstemp(pattern);
        path_ = pattern;
        bytes_.resize(size);
        for (size_t i = 0; i < size; ++i) {
            bytes_[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        }
        EXPECT_EQ(write(fd_, bytes_.data(), size), static_cast<ssize_t>(size));
    }
    ~TempFile() {
        close(fd_);
        unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const std::vector<char>& bytes() const { return bytes_; }

private:
    int fd_ = -1;
    std::string path_;
    std::vector<char> bytes_;
};

TEST(DataFileBlocks, ReadsWhatPreadReads) {
    constexpr size_t kBlock = DataFileBlocks::kBlockSize;
    const size_t size = 2 * kBlock + 1000;
    TempFile file(size);
    struct Case {
        int64_t position;
        uint32_t size;
    };
    const Case cases[] = {
        {0, 2048},                                    // the first window
        {2000, 2048},                                 // inside the block
        {static_cast<int64_t>(kBlock) - 100, 2048},   // across the block's end
        {100, 2048},                                  // back before the block
        {static_cast<int64_t>(size) - 500, 2048},     // into the end of the file
        {static_cast<int64_t>(size), 2048},           // at the end
        {static_cast<int64_t>(size) + 10, 2048},      // past it
        {static_cast<int64_t>(size) - 500, 100},      // inside the last block again
        {0, static_cast<uint32_t>(kBlock)},           // a whole block
    };
    DataFileBlocks blocks;
    for (const Case& c : cases) {
        std::vector<char> got(c.size, 0);
        std::vector<char> want(c.size, 0);
        uint32_t count = 99;
        ASSERT_TRUE(blocks.Read(file.fd(), c.position, got.data(), c.size, &count))
            << c.position;
        const ssize_t n = pread(file.fd(), want.data(), c.size, c.position);
        ASSERT_EQ(static_cast<ssize_t>(count), n) << c.position;
        EXPECT_EQ(got, want) << c.position;
    }
    // Larger than a block: the caller reads directly.
    std::vector<char> big(kBlock + 1);
    uint32_t count = 0;
    EXPECT_FALSE(blocks.Read(file.fd(), 0, big.data(), static_cast<uint32_t>(big.size()), &count));
}

TEST(DataFileBlocks, AScanFrontToBackReadsInFewLargeReads) {
    const size_t size = 3 * DataFileBlocks::kBlockSize;
    TempFile file(size);
    DataFileBlocks blocks;
    std::vector<char> window(2048);
    for (size_t pos = 0; pos < size; pos += 1962) {  // windows overlap, as the filter's do
        uint32_t count = 0;
        ASSERT_TRUE(blocks.Read(file.fd(), static_cast<int64_t>(pos), window.data(), 2048, &count));
        ASSERT_EQ(count, std::min<size_t>(2048, size - pos));
        ASSERT_EQ(0, memcmp(window.data(), file.bytes().data() + pos, count)) << pos;
    }
    // Blocks grow from small ones to their full size.
    EXPECT_LE(blocks.fills(), 8u);
}

TEST(DataFileBlocks, AnUnreadableFileIsAFailure) {
    DataFileBlocks blocks;
    char window[16];
    uint32_t count = 0;
    EXPECT_FALSE(blocks.Read(-1, 0, window, sizeof window, &count));
}

}  // namespace
