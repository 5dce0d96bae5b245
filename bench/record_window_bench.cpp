// RecordWindowFetch: a hit, which must cost two comparisons and no host
// call, against a reload, which reopens the data file (here a bare handle
// over memory, so the figure is the filter's own share of a reload).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_db.h"
#include "bench_doc.h"
#include "input/data_file.h"

namespace {

using de4bench::MemoryDocument;

de4test::BuiltDatabase SmallDatabase(uint64_t records) {
    de4bench::DatabaseBuilder db = de4bench::BenchFields();
    de4bench::Mix mix;
    de4bench::AddBenchRecords(db, 0, records, mix);
    return db.Build();
}

// Records and fields of the window, as the scan asks for them.
void BM_RecordWindowFetchHit(benchmark::State& state) {
    MemoryDocument doc(SmallDatabase(100));
    if (doc.Open() != 0) {
        state.SkipWithError("document does not open");
        return;
    }
    FilterProc* proc = doc.proc();
    const int32_t length = doc.built().recordLength;
    const auto fieldSize = static_cast<int16_t>(state.range(0));
    if (RecordWindowFetch(0, static_cast<int16_t>(length), proc) != 0) {
        state.SkipWithError("window does not load");
        return;
    }
    const int32_t last = proc->windowLen - length;
    int32_t pos = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        sum += RecordWindowFetch(pos, fieldSize, proc);
        pos += length;
        if (pos > last) {
            pos = 0;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    if (proc->windowPos != 0) {
        state.SkipWithError("a hit reloaded the window");
    }
}
BENCHMARK(BM_RecordWindowFetchHit)->Arg(109)->Arg(4)->ArgName("bytes");

// Every fetch outside the window: open, stream creation, seek, 2 KB read,
// release and close.
void BM_RecordWindowFetchReload(benchmark::State& state) {
    MemoryDocument doc(SmallDatabase(1000));
    if (doc.Open() != 0) {
        state.SkipWithError("document does not open");
        return;
    }
    FilterProc* proc = doc.proc();
    const int32_t length = doc.built().recordLength;
    const int32_t far = static_cast<int32_t>(doc.built().data.size()) / 2;
    int32_t pos = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        sum += RecordWindowFetch(pos, static_cast<int16_t>(length), proc);
        pos = pos == 0 ? far : 0;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RecordWindowFetchReload);

}  // namespace
