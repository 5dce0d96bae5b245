// The host calls of a scan in file order over the benchmark's database
// (109-byte records that do not divide the window, deleted records, choice
// lists read from the definition file): every field of a record is served
// from the record window without a host call, and the window is reloaded
// at most once per record, exactly where a record no longer fits.
// tests/filter/record_scan_test.cpp (WindowReloadsOfSmallRecords and
// WindowReloadsOfRecordsFillingTheWindow) shows the reload positions for
// records that divide the window; this holds the benchmark's own database
// to the same account, record by record.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bench_db.h"
#include "interface/filter_proc.h"
#include "support/memory_handle.h"
#include "support/output_recorder.h"

namespace {

using de4test::CallEntry;
using de4test::IoRoutine;
using de4test::OutputEvent;

constexpr uint64_t kRecords = 3000;

// Where a scan in file order must reload: the window holds 2048 bytes from
// its load position (fewer at the end of the file), a record is fetched
// whole, and the fetch at the end of the file reloads once more and ends.
std::vector<int64_t> ExpectedReloads(int64_t fileSize, int32_t recordLength) {
    std::vector<int64_t> loads;
    int64_t windowPos = 0;
    int64_t windowLen = 0;
    for (int64_t pos = 0;; pos += recordLength) {
        if (windowPos <= pos && pos + recordLength <= windowPos + windowLen) {
            continue;
        }
        loads.push_back(pos);
        windowPos = pos;
        windowLen = std::min<int64_t>(kWindowSize, std::max<int64_t>(0, fileSize - pos));
        if (windowLen < recordLength) {
            return loads;
        }
    }
}

struct Mark {
    bool isBreak;
    size_t calls;  // host calls made before the event
};

TEST(ScanHostCalls, FieldsCostNoCallAndRecordsAtMostOneReload) {
    de4bench::DatabaseBuilder db = de4bench::BenchFields();
    de4bench::Mix mix;
    uint64_t deleted = 0;
    de4bench::AddBenchRecords(db, 0, kRecords, mix, &deleted);
    de4test::MemoryFiles files;
    const de4test::BuiltDatabase built = db.Install(files, "BENCH.DBD", "BENCH.dbm");

    FilterProc* proc = VwAllocProc();
    BufStream* stream = nullptr;
    VwLocalUp(files.Handle("BENCH.DBD")->io_handle(), &stream, proc);
    de4test::OutputRecorder out;
    out.Register(proc);
    FileInfoRecord info{};
    ASSERT_EQ(VwStreamOpen(stream, 0, "BENCH.DBD", &info, proc), 0u);
    VwStreamSection(stream, proc);
    out.ClearEvents();
    files.log.Clear();

    std::vector<Mark> marks;
    out.onEvent = [&](const OutputEvent& e) {
        if (e.kind == OutputEvent::Kind::kField || e.kind == OutputEvent::Kind::kBreak) {
            marks.push_back({e.kind == OutputEvent::Kind::kBreak, files.log.entries.size()});
        }
    };
    VwStreamRead(stream, proc);
    const std::vector<CallEntry> calls = files.log.entries;
    IOHandle* back = nullptr;
    VwLocalDown(stream, &back);
    VwFreeProc(proc);

    // Every record: its ten values and its break with no host call in
    // between; before its first value, at most one reload per record
    // fetched since the last break (the live one and the deleted ones
    // before it).
    std::vector<size_t> fetchedFor;  // per live record
    size_t run = 0;
    for (uint64_t i = 0; i < kRecords; ++i) {
        ++run;
        if (!de4bench::BenchDeleted(i)) {
            fetchedFor.push_back(run);
            run = 0;
        }
    }
    const size_t fields = db.fields().size();
    const size_t perReload = 4;  // open, seek, read, close
    size_t records = 0;
    size_t before = 0;
    for (size_t i = 0; i + fields < marks.size(); i += fields + 1, ++records) {
        const size_t first = marks[i].calls;
        for (size_t k = 1; k <= fields; ++k) {
            ASSERT_EQ(marks[i + k].calls, first) << "record " << records << ", event " << k;
        }
        ASSERT_TRUE(marks[i + fields].isBreak) << "record " << records;
        ASSERT_LT(records, fetchedFor.size());
        EXPECT_LE(first - before, perReload * fetchedFor[records]) << "record " << records;
        before = first;
    }
    EXPECT_EQ(records, kRecords - deleted);

    // Every call of the scan belongs to a reload, all of them on the data
    // file, at the positions the window's size dictates.
    const std::vector<int64_t> expected =
        ExpectedReloads(static_cast<int64_t>(built.data.size()), built.recordLength);
    std::vector<int64_t> seeks;
    for (const CallEntry& e : calls) {
        EXPECT_TRUE(e.routine == IoRoutine::kOpen || e.handle == "BENCH.dbm")
            << de4test::CallLog::Render(e);
        if (e.routine == IoRoutine::kSeek) {
            seeks.push_back(e.position);
        }
    }
    EXPECT_EQ(seeks, expected);
    EXPECT_EQ(calls.size(), perReload * expected.size());
    EXPECT_EQ(files.log.Count(IoRoutine::kOpen), expected.size());
    EXPECT_EQ(files.log.Count(IoRoutine::kRead), expected.size());
    EXPECT_EQ(files.log.Count(IoRoutine::kClose), expected.size());
    EXPECT_LT(expected.size(), kRecords / 10);
    EXPECT_EQ(files.StillOpenCount(), 0u);
}

}  // namespace
