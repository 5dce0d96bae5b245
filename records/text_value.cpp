// Text, date and time values.
#include "interface/output_routines.h"
#include "records/converters.h"

// Formats a field's bytes into proc->valueText and emits that buffer. Text stops at a zero byte
// and loses blanks at both ends; a date or time gets separators between its pairs of characters,
// and a zero byte among its six makes the value null. The emitters return nonzero and emit nothing
// when the fetch fails.
bool TextValueFormat(FieldBytes field, char* out) {
    int n = 0;
    bool leading = true;
    for (unsigned k = 0; k < field.size; ++k) {
        const uint8_t b = field[k];
        if (b == 0) {
            break;
        }
        if (leading && b == ' ') {
            continue;
        }
        leading = false;
        out[n++] = static_cast<char>(b);
    }
    while (n > 0 && out[n - 1] == ' ') {
        --n;
    }
    out[n] = 0;
    return true;
}

bool DateTimeValueFormat(FieldBytes field, char separator, char* out) {
    unsigned k = 0;
    for (int j = 0; j < 8;) {
        // j counts output places and k stored bytes: 031487 with '/' becomes 03/14/87, as places 2
        // and 5 use up no stored byte.
        if (j == 2 || j == 5) {
            out[j++] = separator;
        }
        const uint8_t b = field[k];
        if (b == 0) {
            out[j] = 0;
            return false;
        }
        out[j++] = static_cast<char>(b);
        ++k;
    }
    out[8] = 0;
    return true;
}

int32_t TextValueEmit(const FieldDesc& desc, FilterProc* proc) {
    FieldBytes field;
    if (!FieldBytesFetch(proc, desc, &field)) {
        return -1;
    }
    TextValueFormat(field, proc->valueText);
    SOEmitFieldCall(proc, proc->valueText);
    return 0;
}

int32_t DateTimeValueEmit(const FieldDesc& desc, char separator, FilterProc* proc) {
    if (desc.width != 8) {
        return 1;
    }
    FieldBytes field;
    if (!FieldBytesFetch(proc, desc, &field)) {
        return 1;
    }
    const bool value = DateTimeValueFormat(field, separator, proc->valueText);
    SOEmitFieldCall(proc, value ? proc->valueText : nullptr);
    return 0;
}
