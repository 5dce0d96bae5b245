/*
 * Turns 16-byte descriptors into FieldDesc values. FieldDescRead gathers the bytes from the
 * stream, tracking its position in *lastPos so that descriptors read in sequence need no seek, and
 * FieldDescParse then splits them into fields.
 */
#include "definition/field_desc.h"

#include <cstring>

namespace {

uint16_t Word(const uint8_t* bytes) {
    // Low byte first, whatever the machine's own order: 0x34 0x12 gives 0x1234.
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace

void FieldDescParse(const uint8_t bytes[kDescriptorSize], FieldDesc* desc) {
    desc->nameOffset = Word(bytes + 0);
    desc->fieldType = bytes[2];
    desc->width = bytes[3];
    desc->subKind = bytes[4];
    desc->places = bytes[5];
    desc->format = bytes[6];
    desc->size = bytes[7];
    desc->attr8 = bytes[8];
    desc->recordOffset = Word(bytes + 9);
    desc->attr11 = bytes[11];
    desc->attr12 = bytes[12];
    // A value above 4 is stored as 0, which keeps the field within 0 to 4.
    desc->attr13 = bytes[13] <= 4 ? bytes[13] : 0;
    desc->attr14 = Word(bytes + 14);
}

int32_t FieldDescRead(BufStream* s, int32_t pos, int32_t* lastPos, FieldDesc* desc) {
    if (pos != *lastPos && BufStreamSeek(s, pos) != 0) {
        return -1;
    }
    uint8_t bytes[kDescriptorSize];
    bool whole = true;
    if (s->avail >= kDescriptorSize) {
        // The whole descriptor is in the buffer: the same as sixteen takes,
        // at once. Descriptors are read for every field of every record.
        std::memcpy(bytes, s->cur, kDescriptorSize);
        s->cur += kDescriptorSize;
        s->avail -= kDescriptorSize;
    } else {
        for (int i = 0; i < kDescriptorSize; ++i) {
            const uint16_t b = BufStreamGetByte(s);
            // The marker is tested while b is still 16 bits wide; after the cast it could pass for
            // data.
            if (b == kEndMarker) {
                whole = false;
                break;
            }
            bytes[i] = static_cast<uint8_t>(b);
        }
    }
    *lastPos = static_cast<int32_t>(static_cast<uint32_t>(pos) + kDescriptorSize);
    if (!whole) {
        return -1;
    }
    FieldDescParse(bytes, desc);
    return 0;
}
