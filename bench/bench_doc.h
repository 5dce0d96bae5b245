// A document over memory for the benchmarks: a definition file and its
// data file behind bare IOHandles that log nothing and inject nothing, and
// output routines that do nothing, so that the figures show the filter and
// not the harness.
//
//   de4bench::MemoryDocument doc(db.Build());
//   doc.Open();              // VwAllocProc ... VwStreamSection
//   doc.ReadAll();           // VwStreamRead from the first record
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "de4filter.h"
#include "interface/filter_proc.h"
#include "de_builder.h"

namespace de4bench {

// One file in memory; `pos` is the handle's own position.
struct MemFile {
    IOHandle io;
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t pos = 0;
    MemFile* companion = nullptr;  // what `open` of this handle answers
};

namespace detail {

inline MemFile* Self(IOHandle* h) { return reinterpret_cast<MemFile*>(h); }

inline uint32_t Read(IOHandle* h, void* buffer, uint32_t size, uint32_t* count) {
    MemFile* m = Self(h);
    const int64_t left = m->pos < m->size ? m->size - m->pos : 0;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(left, size));
    if (n != 0) {
        std::memcpy(buffer, m->data + m->pos, n);
    }
    m->pos += n;
    *count = n;
    return 0;
}
inline uint32_t Seek(IOHandle* h, uint32_t, int32_t position) {
    Self(h)->pos = position;
    return 0;
}
inline uint32_t Tell(IOHandle* h, uint32_t* position) {
    *position = static_cast<uint32_t>(Self(h)->pos);
    return 0;
}
inline uint32_t GetInfo(IOHandle*, uint32_t id, void* answer) {
    if (id == IO_INFO_NAME_WIDTH && answer != nullptr) {
        const uint32_t narrow = 1;
        std::memcpy(answer, &narrow, sizeof narrow);
        return 0;
    }
    return id == IO_INFO_HAS_64BIT ? 0 : 1;
}
inline uint32_t Seek64(IOHandle* h, uint32_t, int64_t position) {
    Self(h)->pos = position;
    return 0;
}
inline uint32_t Tell64(IOHandle* h, int64_t* position) {
    *position = Self(h)->pos;
    return 0;
}
inline uint32_t Nothing(IOHandle*) { return 0; }
uint32_t Open(IOHandle** out, uint32_t kind, const void* target, uint32_t flags);

}  // namespace detail

// The handle the filter opens lives in the document: open hands out the
// one data handle (the filter holds at most one at a time) from the start.
inline uint32_t detail::Open(IOHandle** out, uint32_t kind, const void* target, uint32_t) {
    if (kind != IO_OPEN_RELATIVE) {
        return 1;
    }
    MemFile* ref = Self(static_cast<const RelativeSpec*>(target)->reference);
    if (ref->companion == nullptr) {
        return 1;
    }
    ref->companion->pos = 0;
    *out = &ref->companion->io;
    return 0;
}

inline MemFile MakeMemFile(const de4test::Bytes& bytes) {
    MemFile m;
    m.io = IOHandle{detail::Nothing, detail::Read,    detail::Nothing,
                    detail::Seek,    detail::Tell,    detail::GetInfo,
                    detail::Open,    detail::Seek64,  detail::Tell64};
    m.data = bytes.data();
    m.size = static_cast<int64_t>(bytes.size());
    return m;
}

// Output routines that do nothing but count, and answer 1 to the end
// break (which VwStreamRead needs to stop).
struct Counts {
    uint64_t values = 0;
    uint64_t records = 0;
};

namespace detail {
inline Counts* CountsOf(uint64_t user1) {
    return reinterpret_cast<Counts*>(static_cast<uintptr_t>(user1));
}
inline uint32_t EmitField(const void*, uint64_t user1, uint64_t) {
    ++CountsOf(user1)->values;
    return 0;
}
inline uint32_t EmitBreak(uint32_t kind, uint32_t, uint64_t user1, uint64_t) {
    if (kind != SO_BREAK_RECORD) {
        return 1;
    }
    ++CountsOf(user1)->records;
    return 0;
}
}  // namespace detail

class MemoryDocument {
public:
    explicit MemoryDocument(de4test::BuiltDatabase built) : built_(std::move(built)) {
        definition_ = MakeMemFile(built_.definition);
        data_ = MakeMemFile(built_.data);
        definition_.companion = &data_;
    }
    MemoryDocument(const MemoryDocument&) = delete;
    MemoryDocument& operator=(const MemoryDocument&) = delete;
    ~MemoryDocument() {
        if (proc_ != nullptr) {
            IOHandle* io = nullptr;
            VwLocalDown(stream_, &io);
            VwFreeProc(proc_);
        }
    }

    // VwStreamOpen's status; the field definitions are read too on 0.
    uint32_t Open() {
        proc_ = VwAllocProc();
        VwLocalUp(&definition_.io, &stream_, proc_);
        VwSetSoRtn(SO_EMIT_FIELD, reinterpret_cast<VwRoutine>(&detail::EmitField), proc_);
        VwSetSoRtn(SO_EMIT_BREAK, reinterpret_cast<VwRoutine>(&detail::EmitBreak), proc_);
        VwSetUser(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&counts_)), 0, proc_);
        FileInfoRecord info{};
        const uint32_t status = VwStreamOpen(stream_, 0, "BENCH.DBD", &info, proc_);
        if (status == 0) {
            VwStreamSection(stream_, proc_);
        }
        return status;
    }

    // Every record from the first.
    void ReadAll() {
        const uint8_t start[8] = {};
        VwSetData(start, proc_);
        VwStreamRead(stream_, proc_);
    }

    FilterProc* proc() { return proc_; }
    BufStream* stream() { return stream_; }
    const de4test::BuiltDatabase& built() const { return built_; }
    Counts& counts() { return counts_; }

private:
    de4test::BuiltDatabase built_;
    MemFile definition_;
    MemFile data_;
    FilterProc* proc_ = nullptr;
    BufStream* stream_ = nullptr;
    Counts counts_;
};

}  // namespace de4bench
