/*
 * Resolves a field's place in the current record to a pointer into the record window, adding in 64
 * bits so that a sum past INT32_MAX is refused.
 */
#include <cstdint>
#include <limits>

#include "input/data_file.h"
#include "records/converters.h"

bool FieldBytesFetch(FilterProc* proc, const FieldDesc& desc, FieldBytes* out) {
    const int64_t at = static_cast<int64_t>(proc->recordPos) + desc.recordOffset;
    if (at > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    const uint16_t index = RecordWindowFetch(static_cast<int32_t>(at), desc.size, proc);
    if (index == kEndMarker) {
        return false;
    }
    out->bytes = proc->window + index;
    out->size = desc.size;
    return true;
}
