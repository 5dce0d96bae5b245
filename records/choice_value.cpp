// Choice values: the stored choice number looked up in the field's choice
// list in the definition file's text pool.
#include "interface/output_routines.h"
#include "records/converters.h"

namespace {

// Turns a field's one-byte choice number into its text and emits it. The field's six-byte entry,
// found from choiceBase and desc.format, holds an offset into the text pool, where a count byte
// comes before zero-terminated texts that are read in turn up to the chosen one. Choice 0 is
// emitted as null. A failed fetch, seek or read returns 1 and emits nothing.
constexpr int kChoiceEntrySize = 6;
constexpr int kChoiceTextMax = 254;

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
    for (uint8_t& b : entry) {
        const uint16_t c = BufStreamGetByte(s);
        if (c == kEndMarker) {
            return 1;
        }
        b = static_cast<uint8_t>(c);
    }
    // Low byte first and signed: bytes 0x10 0x01 give 272, while 0xF0 0xFF give -16, a place
    // before textBase.
    const auto offset = static_cast<int16_t>(entry[4] | entry[5] << 8);
    if (BufStreamSeek(s, proc->textBase + offset) != 0) {
        return 1;
    }
    const uint16_t count = BufStreamGetByte(s);
    if (count == kEndMarker || count < chosen) {
        return 1;
    }

    // Each text overwrites the one before; the chosen one is left.
    char* out = proc->valueText;
    int length = 0;
    for (unsigned i = 1; i <= chosen; ++i) {
        length = 0;
        for (;;) {
            const uint16_t c = BufStreamGetByte(s);
            if (c == kEndMarker) {
                return 1;
            }
            if (c == 0) {
                break;
            }
            if (length < kChoiceTextMax) {
                out[length++] = static_cast<char>(c);
            }
        }
    }
    out[length] = 0;
    SOEmitFieldCall(proc, out);
    return 0;
}
