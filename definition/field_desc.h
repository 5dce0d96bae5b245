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

// Parses one descriptor's bytes.
void FieldDescParse(const uint8_t bytes[kDescriptorSize], FieldDesc* desc);

// Reads the descriptor at pos; positions the stream only when pos differs
// from *lastPos (where the stream is known to stand). 0, or -1 when the
// positioning failed or the descriptor was cut off; *lastPos becomes
// pos + 16 unless the positioning failed, and desc is written only on 0.
int32_t FieldDescRead(BufStream* s, int32_t pos, int32_t* lastPos, FieldDesc* desc);
