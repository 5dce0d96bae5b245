// The host's side of the window loads: during a scan the companion's
// descriptor is opened once and served to every reopen of the filter,
// whose own calls stay one open and one close per window load; between
// scans nothing is held, so that a companion removed after a scan is
// missed by the next one.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "bench_db.h"
#include "reading/document_reader.h"

namespace {

using libde4::DocumentReader;
using libde4::ScanEndKind;

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/de4-hold-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        for (const char* f : {"/BENCH.DBD", "/BENCH.dbm"}) {
            std::remove((path_ + f).c_str());
        }
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const de4test::Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// Descriptors of this process open on `path`.
int DescriptorsOn(const std::string& path) {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (dirent* e = readdir(dir)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, static_cast<size_t>(len)) == path) {
            ++n;
        }
    }
    closedir(dir);
    return n;
}

class CountingSink : public libde4::DocumentSink {
public:
    bool RecordEnd(int32_t) override {
        ++records;
        return true;
    }
    uint64_t records = 0;
};

TEST(DataFileHold, OneDescriptorPerScanUnderEveryWindowLoad) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    de4bench::DatabaseBuilder db = de4bench::BenchFields();
    de4bench::Mix mix;
    uint64_t deleted = 0;
    constexpr uint64_t kRecords = 1000;  // some 50 window loads
    de4bench::AddBenchRecords(db, 0, kRecords, mix, &deleted);
    const de4test::BuiltDatabase built = db.Build();
    WriteFile(dir.path() + "/BENCH.DBD", built.definition);
    const std::string data = dir.path() + "/BENCH.dbm";
    WriteFile(data, built.data);

    const libde4::FilterLibrary filter(DE4_FILTER_LIB);
    DocumentReader reader(filter, dir.path() + "/BENCH.DBD");
    reader.Open();
    EXPECT_EQ(reader.files().dataFileOpens(), 1u);  // the open's check
    CountingSink sink;
    reader.ReadSchema(sink);
    const uint64_t opensBefore = reader.files().dataOpens();

    const libde4::ScanEnd end = reader.ReadAll(sink);
    EXPECT_EQ(end.kind, ScanEndKind::kEndOfData);
    EXPECT_EQ(sink.records, kRecords - deleted);
    const uint64_t loads = reader.files().dataOpens() - opensBefore;
    EXPECT_GT(loads, 40u);
    EXPECT_EQ(reader.files().dataFileOpens(), 2u);
    EXPECT_FALSE(reader.files().holdsDataFile());
    EXPECT_EQ(DescriptorsOn(data), 0);

    // The hold ended with the scan: a companion gone since is missed.
    ASSERT_EQ(std::remove(data.c_str()), 0);
    const libde4::ScanEnd again = reader.ReadRecord(0, sink);
    EXPECT_EQ(again.kind, ScanEndKind::kDataFileLost);
    EXPECT_EQ(reader.files().dataFileOpens(), 2u);
}

}  // namespace
