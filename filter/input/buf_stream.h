// BufStream: a small buffered reader over a host IOHandle. Taking a byte is
// the filter's hot path: a decrement, a sign test, a load and a pointer
// step; only an exhausted buffer calls the host (BufStreamRefill).
#pragma once

#include <cstdint>

#include "de4filter.h"

// 16-bit answer of the byte readers for "no byte here"; never a data byte.
inline constexpr uint16_t kEndMarker = 0xFFFF;

struct BufStream {
    int32_t avail;     // bytes not yet taken; negative after a take: exhausted
    uint32_t filled;   // bytes the last fill put into buf
    int64_t bufPos;    // position of buf[0] in the handle's data
    uint8_t* cur;      // next byte, while avail > 0
    IOHandle* io;      // not owned
    void* selfRef;     // the record's own allocation
    uint8_t* buf;      // bufSize bytes, owned
    uint32_t bufSize;
};

// Null when memory runs out. The buffer size comes from global option 112
// (kilobytes), read afresh each time; 2 KB when the option is not set.
BufStream* BufStreamCreate(IOHandle* io);

// Answers the handle, which stays open.
IOHandle* BufStreamRelease(BufStream* s);

// Out of line: fills the buffer from bufPos + filled and answers its first
// byte, or the end marker 0xFFFF.
uint16_t BufStreamRefill(BufStream* s);

inline uint16_t BufStreamGetByte(BufStream* s) {
    if (--s->avail >= 0) {
        return *s->cur++;
    }
    return BufStreamRefill(s);
}

// Out of line: a seek outside the buffer, which empties it and goes to the
// handle.
uint32_t BufStreamSeekFar(BufStream* s, int32_t pos);

// 0, or the handle's nonzero seek result. Inside the buffer: no host call.
// Inline because the record scan seeks back to the field table for every
// field of every record, nearly always inside the buffer.
inline uint32_t BufStreamSeek(BufStream* s, int32_t pos) {
    const int64_t target = pos;
    if (s->bufPos <= target && target < s->bufPos + static_cast<int64_t>(s->filled)) {
        const int64_t offset = target - s->bufPos;
        s->avail = static_cast<int32_t>(s->filled - static_cast<uint32_t>(offset));
        s->cur = s->buf + offset;
        return 0;
    }
    return BufStreamSeekFar(s, pos);
}

// Position of the next byte.
int32_t BufStreamTell(BufStream* s);

// Takes two bytes (the second even after an end marker) and answers false
// when either was missing; otherwise *value = second * 256 + first.
bool BufStreamReadWord(BufStream* s, uint16_t* value);
