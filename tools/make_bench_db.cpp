// Writes the benchmark database, BENCH.DBD and BENCH.dbm with RECORDS
// records (see bench_db.h), into DIR.
//
//   make_bench_db DIR RECORDS
//
// The records go through the file builder in batches, so that a million
// of them never sit in memory at once. The output depends only on the
// record count.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "bench_db.h"

namespace {

constexpr uint64_t kBatch = 4096;

bool Write(FILE* f, const de4bench::Bytes& bytes) {
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "make_bench_db: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_bench_db DIR RECORDS\n");
        return 2;
    }
    const std::string dir = argv[1];
    const uint64_t records = std::strtoull(argv[2], nullptr, 10);
    try {
        const std::string defPath = dir + "/BENCH.DBD";
        const std::string dataPath = dir + "/BENCH.dbm";
        FILE* def = std::fopen(defPath.c_str(), "wb");
        if (def == nullptr || !Write(def, de4bench::BenchFields().Definition()) ||
            std::fclose(def) != 0) {
            return Fail(defPath);
        }
        FILE* data = std::fopen(dataPath.c_str(), "wb");
        if (data == nullptr) {
            return Fail(dataPath);
        }
        de4bench::Mix mix;
        uint64_t deleted = 0;
        for (uint64_t first = 0; first < records; first += kBatch) {
            de4bench::DatabaseBuilder db = de4bench::BenchFields();
            de4bench::AddBenchRecords(db, first, std::min(kBatch, records - first), mix, &deleted);
            if (!Write(data, db.Data())) {
                return Fail(dataPath);
            }
        }
        if (std::fclose(data) != 0) {
            return Fail(dataPath);
        }
        std::printf("%s: %llu records (%llu deleted) of %d bytes\n", dataPath.c_str(),
                    static_cast<unsigned long long>(records),
                    static_cast<unsigned long long>(deleted),
                    de4bench::BenchFields().RecordLength());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_bench_db: %s\n", e.what());
        return 1;
    }
    return 0;
}
