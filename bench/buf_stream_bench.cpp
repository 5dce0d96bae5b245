// BufStream's hot path: taking bytes one at a time over a large in-memory
// document, with the default 2 KB buffer and a large one, and moving inside
// the buffer (which must cost no host call) against moving outside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "de4filter.h"
#include "input/buf_stream.h"
#include "vantric.h"

namespace {

// A bare handle over memory: no call log, no fault injection, so that the
// figures show the stream and not the test harness.
struct MemIo {
    IOHandle io;
    const uint8_t* data;
    int64_t size;
    int64_t pos;
};

MemIo* Self(IOHandle* h) { return reinterpret_cast<MemIo*>(h); }

uint32_t MemRead(IOHandle* h, void* buffer, uint32_t size, uint32_t* count) {
    MemIo* m = Self(h);
    const int64_t left = m->pos < m->size ? m->size - m->pos : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(left, size));
    if (n != 0) {
        std::memcpy(buffer, m->data + m->pos, n);
    }
    m->pos += n;
    *count = n;
    return 0;
}
uint32_t MemSeek(IOHandle* h, uint32_t, int32_t position) {
    Self(h)->pos = position;
    return 0;
}
uint32_t MemTell(IOHandle* h, uint32_t* position) {
    *position = static_cast<uint32_t>(Self(h)->pos);
    return 0;
}
uint32_t MemGetInfo(IOHandle*, uint32_t id, void*) { return id == IO_INFO_HAS_64BIT ? 0 : 1; }
uint32_t MemSeek64(IOHandle* h, uint32_t, int64_t position) {
    Self(h)->pos = position;
    return 0;
}
uint32_t MemTell64(IOHandle* h, int64_t* position) {
    *position = Self(h)->pos;
    return 0;
}
uint32_t MemNothing(IOHandle*) { return 0; }
uint32_t MemNoOpen(IOHandle**, uint32_t, const void*, uint32_t) { return 1; }

MemIo MakeMemIo(const std::vector<uint8_t>& bytes) {
    MemIo m{};
    m.io = IOHandle{MemNothing, MemRead,    MemNothing, MemSeek,  MemTell,
                    MemGetInfo, MemNoOpen,  MemSeek64,  MemTell64};
    m.data = bytes.data();
    m.size = static_cast<int64_t>(bytes.size());
    return m;
}

const std::vector<uint8_t>& Document() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(64u << 20);
        for (size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<uint8_t>(i * 131 + 7);
        }
        return b;
    }();
    return bytes;
}

// A stream with the buffer size of option 112 set to `kb`.
BufStream* StreamWithBuffer(IOHandle* io, uint32_t kb) {
    VantricSetOptionU32(VANTRIC_OPTION_BUFFER_KB, kb);
    BufStream* s = BufStreamCreate(io);
    VantricClearOption(VANTRIC_OPTION_BUFFER_KB);
    return s;
}

// The callers' pattern: take bytes until the end marker.
void BM_GetByteWholeDocument(benchmark::State& state) {
    const std::vector<uint8_t>& doc = Document();
    MemIo m = MakeMemIo(doc);
    BufStream* s = StreamWithBuffer(&m.io, static_cast<uint32_t>(state.range(0)));
    if (s == nullptr) {
        state.SkipWithError("no stream");
        return;
    }
    for (auto _ : state) {
        BufStreamSeek(s, 0);
        uint64_t sum = 0;
        for (;;) {
            const uint16_t b = BufStreamGetByte(s);
            if (b == kEndMarker) {
                break;
            }
            sum += b;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
    state.counters["buffer_bytes"] = static_cast<double>(s->bufSize);
    BufStreamRelease(s);
}
BENCHMARK(BM_GetByteWholeDocument)->Arg(2)->Arg(64)->ArgName("kb")->Unit(benchmark::kMillisecond);

// A seek to a position inside the current buffer, then one byte from there.
void BM_SeekInsideBuffer(benchmark::State& state) {
    const std::vector<uint8_t>& doc = Document();
    MemIo m = MakeMemIo(doc);
    BufStream* s = StreamWithBuffer(&m.io, 2);
    BufStreamGetByte(s);  // fills the buffer at position 0
    const int32_t span = static_cast<int32_t>(s->filled);
    int32_t pos = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        pos = (pos + 797) % span;
        benchmark::DoNotOptimize(BufStreamSeek(s, pos));
        sum += BufStreamGetByte(s);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    BufStreamRelease(s);
}
BENCHMARK(BM_SeekInsideBuffer);

// For contrast: a seek outside the buffer, whose next byte costs a host
// seek and a refill of the whole buffer.
void BM_SeekOutsideBuffer(benchmark::State& state) {
    const std::vector<uint8_t>& doc = Document();
    MemIo m = MakeMemIo(doc);
    BufStream* s = StreamWithBuffer(&m.io, 2);
    int32_t pos = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        pos = (pos + 1000003) % (16 << 20);
        benchmark::DoNotOptimize(BufStreamSeek(s, pos));
        sum += BufStreamGetByte(s);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    BufStreamRelease(s);
}
BENCHMARK(BM_SeekOutsideBuffer);

}  // namespace
