// The value converters: each turns one field's stored bytes into the value
// handed to the host through SOEmitField. Each hands over exactly one value
// (possibly null) and answers 0, or hands over nothing and answers nonzero,
// which ends the scan with an end break.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "definition/field_desc.h"
#include "input/buf_stream.h"
#include "input/data_file.h"
#include "interface/filter_proc.h"
#include "interface/output_routines.h"

// A field's stored bytes as fetched into the record window. Only `size`
// bytes are sure to be present; a byte beyond them reads as zero.
struct FieldBytes {
    const uint8_t* bytes;
    uint8_t size;

    uint8_t operator[](unsigned k) const { return k < size ? bytes[k] : 0; }
};

// Whether any of the first `count` (at most 8) bytes is zero, in one word:
// the converters' fast paths for values without a zero byte.
inline bool AnyZero(const uint8_t* bytes, size_t count) {
    uint64_t word = ~uint64_t{0};
    std::memcpy(&word, bytes, count);
    return ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
}

// The first zero byte among the `count` at `bytes`, or null: what memchr
// answers, found a word at a time without a library call, since the
// stretches looked through here (a field, a choice text) are mostly short.
// A stretch of more than a few words goes to memchr after all. No byte
// outside the `count` is read.
inline const uint8_t* FindZeroByte(const uint8_t* bytes, size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kHighs = 0x8080808080808080ull;
        size_t i = 0;
        for (; count - i >= 8; i += 8) {
            if (i == 64) {
                return static_cast<const uint8_t*>(std::memchr(bytes + i, 0, count - i));
            }
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            // The lowest high bit standing marks the first zero byte.
            if (const uint64_t zeros = (word - kOnes) & ~word & kHighs) {
                return bytes + i + std::countr_zero(zeros) / 8;
            }
        }
        if (i == count) {
            return nullptr;
        }
        if (count >= 8) {
            // The last eight bytes, some of them looked at already and no
            // zero: the first zero among them is the first of all.
            uint64_t word;
            std::memcpy(&word, bytes + count - 8, 8);
            const uint64_t zeros = (word - kOnes) & ~word & kHighs;
            return zeros != 0 ? bytes + count - 8 + std::countr_zero(zeros) / 8 : nullptr;
        }
        for (; i < count; ++i) {
            if (bytes[i] == 0) {
                return bytes + i;
            }
        }
        return nullptr;
    }
    return static_cast<const uint8_t*>(std::memchr(bytes, 0, count));
}

// Fetches the field's `size` bytes at recordPos + recordOffset; false when
// they cannot be had. Inline: every converter starts with it.
inline bool FieldBytesFetch(FilterProc* proc, const FieldDesc& desc, FieldBytes* out) {
    const int64_t at = static_cast<int64_t>(proc->recordPos) + desc.recordOffset;
    if (at > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    const uint16_t index = RecordWindowFetch(static_cast<int32_t>(at), desc.size, proc);
    if (index == kEndMarker) {
        return false;
    }
    out->bytes = proc->window + index;
    out->size = desc.size;
    return true;
}

// The length of every record of the data file, from fieldCount and
// dataLength in 16 bits (below 1 when they wrap).
int32_t RecordLength(const FilterProc* proc);

int32_t TextValueEmit(const FieldDesc& desc, FilterProc* proc);
int32_t DateTimeValueEmit(const FieldDesc& desc, char separator, FilterProc* proc);
int32_t NumStringValueEmit(const FieldDesc& desc, FilterProc* proc);
int32_t NumberValueEmit(const FieldDesc& desc, FilterProc* proc);
int32_t ChoiceValueEmit(const FieldDesc& desc, FilterProc* proc);

// The converter of the field's type; a field of no known type is handed
// over as null. Inlined into the record scan, which calls it for every
// field of every record.
[[gnu::always_inline]] inline int32_t FieldConvert(const FieldDesc& desc, FilterProc* proc) {
    switch (desc.fieldType) {
        case kFieldText: return TextValueEmit(desc, proc);
        case kFieldNumString: return NumStringValueEmit(desc, proc);
        case kFieldNumber: return NumberValueEmit(desc, proc);
        case kFieldDate: return DateTimeValueEmit(desc, '/', proc);
        case kFieldTime: return DateTimeValueEmit(desc, ':', proc);
        case kFieldChoice: return ChoiceValueEmit(desc, proc);
        default: SOEmitFieldCall(proc, nullptr); return 0;
    }
}

// The text builders behind the converters, over the field's bytes alone:
// each writes a zero-terminated text into `out` (room for 260 bytes) and
// answers false when the value is null.
bool TextValueFormat(FieldBytes field, char* out);
bool DateTimeValueFormat(FieldBytes field, char separator, char* out);
bool NumStringLayout(FieldBytes field, uint8_t format, uint8_t width, char* out);
