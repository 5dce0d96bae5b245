// The record scan: every live record of the data file handed over as one
// value per field and a record break; the end break when no record is left
// or reading fails.
#include <algorithm>
#include <limits>

#include "input/data_file.h"
#include "interface/output_routines.h"
#include "records/converters.h"

namespace {

constexpr uint8_t kLastStatus = 15;  // status bytes above it end the records

uint16_t EndBreak(FilterProc* proc, bool* ended) {
    *ended = true;
    return SOEmitBreakCall(proc, SO_BREAK_END, 0);
}

// Positions the definition stream at the descriptor and reads it there.
[[gnu::always_inline]] inline bool DescriptorRead(FilterProc* proc, int32_t pos, FieldDesc* desc) {
    if (BufStreamSeek(proc->defStream, pos) != 0) {
        return false;
    }
    int32_t lastPos = pos;
    if (FieldDescRead(proc->defStream, pos, &lastPos, desc) != 0) {
        return false;
    }
    proc->curDesc = desc;
    return true;
}

// One record from pos (or from recordPos while reading all); *ended tells
// whether the call made the end break.
uint16_t RecordRead(BufStream* stream, int32_t pos, FilterProc* proc, bool* ended) {
    *ended = false;
    proc->defStream = stream;
    if (proc->readingAll == 0) {
        proc->recordPos = pos;
    }
    const int32_t recordLength = RecordLength(proc);
    // A wrapped length would never move the scan on.
    if (recordLength < 1) {
        return EndBreak(proc, ended);
    }
    // As much of the record as the window holds: the status byte at least,
    // and every field of a record that fits.
    const auto fetchLength = static_cast<int16_t>(std::min(recordLength, kWindowSize));
    for (;;) {
        const uint16_t index = RecordWindowFetch(proc->recordPos, fetchLength, proc);
        if (index == kEndMarker) {
            return EndBreak(proc, ended);
        }
        const uint8_t status = proc->window[index];
        if (status > kLastStatus) {
            return EndBreak(proc, ended);
        }
        // The record after this one must have a position.
        if (static_cast<int64_t>(proc->recordPos) + recordLength >
            std::numeric_limits<int32_t>::max()) {
            return EndBreak(proc, ended);
        }
        if ((status & 1) == 0) {
            break;
        }
        proc->recordPos += recordLength;
    }

    FieldDesc desc;
    int32_t descPos = proc->fieldTablePos + kDescriptorSize * proc->fieldIndex;
    if (static_cast<int16_t>(proc->fieldIndex) < proc->fieldCount &&
        !DescriptorRead(proc, descPos, &desc)) {
        return EndBreak(proc, ended);
    }
    while (static_cast<int16_t>(proc->fieldIndex) < proc->fieldCount) {
        const int32_t result = FieldConvert(desc, proc);
        if (static_cast<int16_t>(proc->fieldIndex) < proc->fieldCount - 1) {
            descPos += kDescriptorSize;
            if (!DescriptorRead(proc, descPos, &desc)) {
                return EndBreak(proc, ended);
            }
        }
        ++proc->fieldIndex;
        if (result != 0) {
            return EndBreak(proc, ended);
        }
    }

    ++proc->recordCount;
    proc->fieldIndex = 0;
    proc->recordPos += recordLength;
    return SOEmitBreakCall(proc, SO_BREAK_RECORD, pos);
}

}  // namespace

// The status byte, then one bit per field rounded up to bytes, then the data.
int32_t RecordLength(const FilterProc* proc) {
    const auto head = static_cast<int16_t>((proc->fieldCount - 1) / 8 + proc->dataLength);
    return head + 3;
}

extern "C" uint32_t VwStreamReadRecord(BufStream* stream, int32_t position, FilterProc* proc) {
    bool ended = false;
    return RecordRead(stream, position, proc, &ended);
}

extern "C" uint32_t VwStreamRead(BufStream* stream, FilterProc* proc) {
    proc->defStream = stream;
    proc->readingAll = 1;
    for (;;) {
        const int32_t startPos = proc->recordPos;
        const uint16_t startField = proc->fieldIndex;
        bool ended = false;
        RecordRead(stream, proc->recordPos, proc, &ended);
        if (proc->breakResult != 0) {
            break;
        }
        // An end break that moved nothing would come again at once, however
        // the host answers it.
        if (ended && proc->recordPos == startPos && proc->fieldIndex == startField) {
            break;
        }
    }
    proc->readingAll = 0;
    return 0;
}
