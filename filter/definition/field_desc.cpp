#include "definition/field_desc.h"

int32_t FieldDescReadSlow(BufStream* s, int32_t pos, int32_t* lastPos, FieldDesc* desc) {
    // The stream already stands at pos.
    uint8_t bytes[kDescriptorSize];
    bool whole = true;
    for (int i = 0; i < kDescriptorSize; ++i) {
        const uint16_t b = BufStreamGetByte(s);
        if (b == kEndMarker) {
            whole = false;
            break;
        }
        bytes[i] = static_cast<uint8_t>(b);
    }
    *lastPos = static_cast<int32_t>(static_cast<uint32_t>(pos) + kDescriptorSize);
    if (!whole) {
        return -1;
    }
    FieldDescParse(bytes, desc);
    return 0;
}
