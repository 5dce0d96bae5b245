// Number values, handed over in machine form: a signed 32-bit integer for
// the integer kinds, the stored bytes unchanged for the others.
#include <cstring>

#include "interface/output_routines.h"
#include "records/converters.h"

namespace {

// Kind 0 of 1, 2 or 4 bytes: the integer, or false for the null mark
// (the smallest value of the width).
bool IntegerValue(FieldBytes field, int32_t* value) {
    switch (field.size) {
        case 1: {
            const auto v = static_cast<int8_t>(field[0]);
            *value = v;
            return v != INT8_MIN;
        }
        case 2: {
            const auto v = static_cast<int16_t>(field[0] | field[1] << 8);
            *value = v;
            return v != INT16_MIN;
        }
        default: {
            const uint32_t u = static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8 |
                               static_cast<uint32_t>(field[2]) << 16 | static_cast<uint32_t>(field[3]) << 24;
            *value = static_cast<int32_t>(u);
            return u != 0x80000000u;
        }
    }
}

// The stored bytes of kinds 0 (8 bytes), 1 and 2: null when they lie
// beyond the record and cannot be fetched, which does not end the scan.
// Inside a record longer than the window the field is fetched by a reload
// of its own; when that reload fails the record cannot be read, and a null
// would pass the failure off as a stored value.
int32_t RawValueEmit(const FieldDesc& desc, unsigned width, FilterProc* proc) {
    FieldBytes field;
    if (!FieldBytesFetch(proc, desc, &field)) {
        if (desc.recordOffset + desc.size <= RecordLength(proc)) {
            return 1;
        }
        SOEmitFieldCall(proc, nullptr);
        return 0;
    }
    uint8_t raw[8];
    for (unsigned k = 0; k < width; ++k) {
        raw[k] = field[k];
    }
    SOEmitFieldCall(proc, raw);
    return 0;
}

}  // namespace

int32_t NumberValueEmit(const FieldDesc& desc, FilterProc* proc) {
    if (desc.subKind >= 3) {
        const int32_t zero = 0;
        SOEmitFieldCall(proc, &zero);
        return 0;
    }
    if (desc.size == 8) {
        return RawValueEmit(desc, 8, proc);
    }
    if (desc.subKind != 0) {
        return RawValueEmit(desc, 4, proc);
    }
    if (desc.size != 1 && desc.size != 2 && desc.size != 4) {
        return 1;
    }
    FieldBytes field;
    if (!FieldBytesFetch(proc, desc, &field)) {
        return -1;
    }
    int32_t value = 0;
    SOEmitFieldCall(proc, IntegerValue(field, &value) ? &value : nullptr);
    return 0;
}
