// Choice values: the stored choice number looked up in the field's choice
// list in the definition file's text pool.
#include <algorithm>
#include <cstring>

#include "interface/output_routines.h"
#include "records/converters.h"

namespace {

constexpr int kChoiceEntrySize = 6;
constexpr int kChoiceTextMax = 254;

// Takes `size` bytes into `out`; false at the end marker. The same takes
// as one BufStreamGetByte per byte; at once when the buffer holds them.
bool TakeBytes(BufStream* s, uint8_t* out, int size) {
    if (s->avail >= size) {
        std::memcpy(out, s->cur, static_cast<size_t>(size));
        s->cur += size;
        s->avail -= size;
        return true;
    }
    for (int k = 0; k < size; ++k) {
        const uint16_t c = BufStreamGetByte(s);
        if (c == kEndMarker) {
            return false;
        }
        out[k] = static_cast<uint8_t>(c);
    }
    return true;
}

// Takes one zero-terminated text, its zero included, keeping its first
// kChoiceTextMax bytes in `out`; the kept length, or -1 at the end marker.
// A text whose zero lies in the buffer is taken at once: a choice value
// walks the list up to the chosen text for every record.
int TakeText(BufStream* s, char* out) {
    if (s->avail > 0) {
        if (const void* zero = FindZeroByte(s->cur, static_cast<size_t>(s->avail))) {
            const auto n = static_cast<int>(static_cast<const uint8_t*>(zero) - s->cur);
            const int kept = std::min(n, kChoiceTextMax);
            std::memcpy(out, s->cur, static_cast<size_t>(kept));
            s->cur += n + 1;
            s->avail -= n + 1;
            return kept;
        }
    }
    int length = 0;
    for (;;) {
        const uint16_t c = BufStreamGetByte(s);
        if (c == kEndMarker) {
            return -1;
        }
        if (c == 0) {
            return length;
        }
        if (length < kChoiceTextMax) {
            out[length++] = static_cast<char>(c);
        }
    }
}

// Takes one zero-terminated text, its zero included, as TakeText does, and
// keeps none of it: false at the end marker. For the texts before the
// chosen one.
bool SkipText(BufStream* s) {
    if (s->avail > 0) {
        if (const void* zero = FindZeroByte(s->cur, static_cast<size_t>(s->avail))) {
            const auto n = static_cast<int>(static_cast<const uint8_t*>(zero) - s->cur);
            s->cur += n + 1;
            s->avail -= n + 1;
            return true;
        }
    }
    for (;;) {
        const uint16_t c = BufStreamGetByte(s);
        if (c == kEndMarker) {
            return false;
        }
        if (c == 0) {
            return true;
        }
    }
}

}  // namespace

int32_t ChoiceValueEmit(const FieldDesc& desc, FilterProc* proc) {
    FieldBytes field;
    if (!FieldBytesFetch(proc, desc, &field)) {
        return 1;
    }
    const unsigned chosen = field[0];
    if (chosen == 0) {
        SOEmitFieldCall(proc, nullptr);
        return 0;
    }

    BufStream* s = proc->defStream;
    if (BufStreamSeek(s, proc->choiceBase + kChoiceEntrySize * desc.format) != 0) {
        return 1;
    }
    uint8_t entry[kChoiceEntrySize];
    if (!TakeBytes(s, entry, kChoiceEntrySize)) {
        return 1;
    }
    const auto offset = static_cast<int16_t>(entry[4] | entry[5] << 8);
    if (BufStreamSeek(s, proc->textBase + offset) != 0) {
        return 1;
    }
    const uint16_t count = BufStreamGetByte(s);
    if (count == kEndMarker || count < chosen) {
        return 1;
    }

    // The texts before the chosen one are passed over; the chosen one is
    // kept.
    for (unsigned i = 1; i < chosen; ++i) {
        if (!SkipText(s)) {
            return 1;
        }
    }
    char* out = proc->valueText;
    const int length = TakeText(s, out);
    if (length < 0) {
        return 1;
    }
    out[length] = 0;
    SOEmitFieldCall(proc, out);
    return 0;
}
