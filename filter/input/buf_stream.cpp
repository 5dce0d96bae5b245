#include "input/buf_stream.h"

#include <cstring>

#include "interface/platform_heap.h"
#include "vantric.h"

namespace {

constexpr uint32_t kDefaultBufferKb = 2;

uint32_t BufferSizeOption() {
    uint8_t answer[16] = {};
    uint32_t answerSize = sizeof answer;
    uint32_t kb = kDefaultBufferKb;
    if (UTGetGlobalOption(VANTRIC_OPTION_BUFFER_KB, answer, &answerSize) == 0) {
        std::memcpy(&kb, answer, sizeof kb);
    }
    return kb << 10;  // 32-bit unsigned, as the option is defined
}

uint16_t RefillFailed(BufStream* s) {
    s->filled = 0;
    s->avail = 0;
    s->cur = s->buf + 1;
    return kEndMarker;
}

}  // namespace

BufStream* BufStreamCreate(IOHandle* io) {
    const uint32_t size = BufferSizeOption();
    auto* s = static_cast<BufStream*>(ProcessHeapTake(sizeof(BufStream)));
    if (s == nullptr) {
        return nullptr;
    }
    *s = BufStream{};
    s->selfRef = s;
    // Zeroed by the heap, which hands out large blocks as fresh pages: a
    // large buffer then costs nothing until it is read into.
    auto* buf = static_cast<uint8_t*>(ProcessHeapTakeZeroed(size));
    if (buf == nullptr) {
        ProcessHeapGive(s);
        return nullptr;
    }
    s->buf = buf;
    s->bufSize = size;
    s->io = io;
    return s;
}

IOHandle* BufStreamRelease(BufStream* s) {
    IOHandle* io = s->io;
    if (s->buf != nullptr) {
        ProcessHeapGive(s->buf);
    }
    ProcessHeapGive(s->selfRef);
    return io;
}

uint16_t BufStreamRefill(BufStream* s) {
    IOHandle* io = s->io;
    // Asked at every refill: a handle may change its answer.
    const bool wide = io->getInfo(io, IO_INFO_HAS_64BIT, nullptr) == 0 &&
                      io->seek64 != nullptr && io->tell64 != nullptr;
    s->bufPos += s->filled;

    uint32_t status = 0;
    if (wide) {
        int64_t at = 0;
        io->tell64(io, &at);
        if (at != s->bufPos) {
            status = io->seek64(io, IO_SEEK_SET, s->bufPos);
        }
    } else {
        uint32_t at = 0;
        io->tell(io, &at);
        if (s->bufPos != static_cast<int64_t>(at)) {
            status = io->seek(io, IO_SEEK_SET,
                              static_cast<int32_t>(static_cast<uint32_t>(s->bufPos)));
        }
    }
    if (status != 0) {
        return RefillFailed(s);
    }
    if (io->read(io, s->buf, s->bufSize, &s->filled) != 0) {
        return RefillFailed(s);
    }
    // A handle that claims more than it was asked for is not believed
    // beyond the buffer.
    if (s->filled > s->bufSize) {
        s->filled = s->bufSize;
    }
    s->cur = s->buf + 1;
    if (s->filled == 0) {
        s->avail = 0;
        return kEndMarker;
    }
    s->avail = static_cast<int32_t>(s->filled - 1);
    return s->buf[0];
}

uint32_t BufStreamSeekFar(BufStream* s, int32_t pos) {
    const int64_t target = pos;
    s->avail = 0;
    s->filled = 0;
    const uint32_t status = s->io->seek(s->io, IO_SEEK_SET, pos);
    s->bufPos = target;
    return status;
}

int32_t BufStreamTell(BufStream* s) {
    const uint32_t low = static_cast<uint32_t>(s->bufPos);
    return static_cast<int32_t>(low + s->filled - static_cast<uint32_t>(s->avail));
}

bool BufStreamReadWord(BufStream* s, uint16_t* value) {
    const uint16_t first = BufStreamGetByte(s);
    const uint16_t second = BufStreamGetByte(s);
    if (first == kEndMarker || second == kEndMarker) {
        return false;
    }
    *value = static_cast<uint16_t>(second * 256 + first);
    return true;
}
