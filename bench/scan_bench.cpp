// A whole scan (VwStreamRead) of an in-memory database of the benchmark's
// kind through output routines that do nothing: the filter's own cost per
// record, window reloads included, with nothing of the host's behind it.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_db.h"
#include "bench_doc.h"

namespace {

void BM_ScanWholeDatabase(benchmark::State& state) {
    const auto records = static_cast<uint64_t>(state.range(0));
    de4bench::DatabaseBuilder db = de4bench::BenchFields();
    de4bench::Mix mix;
    de4bench::AddBenchRecords(db, 0, records, mix);
    de4bench::MemoryDocument doc(db.Build());
    if (doc.Open() != 0) {
        state.SkipWithError("document does not open");
        return;
    }
    uint64_t live = 0;
    for (auto _ : state) {
        doc.counts() = {};
        doc.ReadAll();
        live = doc.counts().records;
    }
    const auto bytes = static_cast<double>(doc.built().data.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * live));
    state.counters["db_bytes_per_second"] =
        benchmark::Counter(bytes * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
    state.counters["live_records"] = static_cast<double>(live);
}
BENCHMARK(BM_ScanWholeDatabase)->Arg(100000)->ArgName("records")->Unit(benchmark::kMillisecond);

}  // namespace
