// The 16-byte field descriptor of the definition file and its parsed form.
#pragma once

#include <cstdint>

#include "input/buf_stream.h"

inline constexpr int32_t kFieldTablePos = 40;
inline constexpr int kDescriptorSize = 16;

enum FieldType : uint8_t {
    kFieldText = 1,
    kFieldNumString = 2,
    kFieldNumber = 3,
    kFieldDate = 4,
    kFieldTime = 5,
    kFieldChoice = 8,
    kFieldTypeMax = 8  // above: the file is rejected
};

struct FieldDesc {
    uint16_t nameOffset;    // from nameBase
    uint8_t fieldType;
    uint8_t width;          // display width
    uint8_t subKind;        // number kind; picture offset of format 127
    uint8_t places;
    uint8_t format;         // numeric-string layout; choice entry index
    uint8_t size;           // stored bytes in a record
    uint8_t attr8;
    uint16_t recordOffset;  // from the start of the record
    uint8_t attr11;
    uint8_t attr12;
    uint8_t attr13;         // 0 to 4
    uint16_t attr14;
};

inline uint16_t FieldDescWord(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// Parses one descriptor's bytes. Built in a local and stored whole: a byte
// stored through desc might alias the bytes still to be read, which would
// hold every load back behind the store before it.
inline void FieldDescParse(const uint8_t bytes[kDescriptorSize], FieldDesc* desc) {
    FieldDesc d;
    d.nameOffset = FieldDescWord(bytes + 0);
    d.fieldType = bytes[2];
    d.width = bytes[3];
    d.subKind = bytes[4];
    d.places = bytes[5];
    d.format = bytes[6];
    d.size = bytes[7];
    d.attr8 = bytes[8];
    d.recordOffset = FieldDescWord(bytes + 9);
    d.attr11 = bytes[11];
    d.attr12 = bytes[12];
    d.attr13 = bytes[13] <= 4 ? bytes[13] : 0;
    d.attr14 = FieldDescWord(bytes + 14);
    *desc = d;
}

// Out of line: FieldDescRead for a descriptor that does not lie whole in
// the buffer, taken byte by byte.
int32_t FieldDescReadSlow(BufStream* s, int32_t pos, int32_t* lastPos, FieldDesc* desc);

// Reads the descriptor at pos; positions the stream only when pos differs
// from *lastPos (where the stream is known to stand). 0, or -1 when the
// positioning failed or the descriptor was cut off; *lastPos becomes
// pos + 16 unless the positioning failed, and desc is written only on 0.
// Inline: descriptors are read for every field of every record, and
// nearly always lie whole in the buffer, where the sixteen takes are one.
inline int32_t FieldDescRead(BufStream* s, int32_t pos, int32_t* lastPos, FieldDesc* desc) {
    if (pos != *lastPos && BufStreamSeek(s, pos) != 0) {
        return -1;
    }
    if (s->avail < kDescriptorSize) {
        return FieldDescReadSlow(s, pos, lastPos, desc);
    }
    const uint8_t* bytes = s->cur;
    s->cur += kDescriptorSize;
    s->avail -= kDescriptorSize;
    FieldDescParse(bytes, desc);
    *lastPos = static_cast<int32_t>(static_cast<uint32_t>(pos) + kDescriptorSize);
    return 0;
}
