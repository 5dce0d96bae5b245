#include "definition/field_defs.h"

#include <cstring>

#include "interface/output_routines.h"

namespace {

// Number kinds with decimal places.
bool HasPlaces(uint8_t subKind) { return subKind == 1 || subKind == 2; }

void NumberWords(const FieldDesc& desc, FieldDefRecord* def) {
    def->numberFlags = 8;
    def->displayCode = 2;
    if (desc.subKind == 0) {
        def->valueForm = desc.size == 8 ? DE4_VALUE_RAW8 : DE4_VALUE_INT32;
        return;
    }
    if (!HasPlaces(desc.subKind)) {
        def->valueForm = DE4_VALUE_INT32;
        return;
    }
    def->valueForm = desc.size == 8 ? DE4_VALUE_RAW8 : DE4_VALUE_RAW4;
    def->numberStyle = 4;
    const int length = desc.width - desc.places - 1;
    def->valueLength = length > 0 ? static_cast<uint32_t>(length) : 0;
    if (desc.subKind == 2) {
        def->displayCode = 1;
    }
}

uint32_t NumStringLength(const FieldDesc& desc) {
    switch (desc.format) {
        case 3: return desc.width + 2u;
        case 4: return desc.width + 4u;
        case 127: return desc.size;
        default: return desc.width;
    }
}

}  // namespace

void FieldDefWords(const FieldDesc& desc, FieldDefRecord* def) {
    def->valueForm = DE4_VALUE_TEXT;
    def->numberStyle = 0;
    def->numberFlags = 0;
    def->displayCode = 1;
    switch (desc.fieldType) {
        case kFieldNumber:
            def->valueLength = 0;
            NumberWords(desc, def);
            break;
        case kFieldNumString:
            def->valueLength = NumStringLength(desc);
            break;
        case kFieldChoice:
            def->valueLength = desc.width;
            break;
        case kFieldDate:
        case kFieldTime:
            // Handed over as eight characters: two separators inserted.
            def->valueLength = 8;
            break;
        default:
            def->valueLength = desc.size;
            break;
    }
}

int32_t FieldDefsEmit(FilterProc* proc) {
    BufStream* s = proc->defStream;
    const int32_t before = BufStreamTell(s);
    SOBeginFieldDefsCall(proc);

    int32_t tablePos = proc->fieldTablePos;
    int32_t lastPos = tablePos;
    proc->curDesc = nullptr;
    FieldDefRecord def;
    FieldDesc desc;
    for (int i = 0; i < proc->fieldCount; ++i) {
        std::memset(&def, 0, sizeof def);
        def.structSize = sizeof(FieldDefRecord);
        if (BufStreamSeek(s, tablePos) != 0) {
            return -1;
        }
        lastPos = tablePos;
        const int32_t read = FieldDescRead(s, tablePos, &lastPos, &desc);
        tablePos = lastPos;
        if (read != 0) {
            proc->curDesc = nullptr;
            break;
        }
        proc->curDesc = &desc;
        if (desc.fieldType > kFieldTypeMax) {
            proc->curDesc = nullptr;
            break;
        }
        if (BufStreamSeek(s, proc->nameBase + desc.nameOffset) != 0) {
            return -1;
        }
        // At most 39 characters; an end marker is kept as the byte 255.
        int n = 0;
        for (;;) {
            const auto c = static_cast<char>(BufStreamGetByte(s) & 0xFF);
            def.fieldName[n++] = c;
            if (c == 0 || n == DE4_FIELD_NAME_SIZE - 1) {
                break;
            }
        }
        def.fieldName[n] = 0;
        def.displayWidth = desc.width;
        FieldDefWords(desc, &def);
        SOEmitFieldDefCall(proc, &def);
    }

    SOEndFieldDefsCall(proc);
    BufStreamSeek(s, before);
    return 0;
}

extern "C" uint32_t VwStreamSection(BufStream* stream, FilterProc* proc) {
    proc->defStream = stream;
    SODeclareSectionCall(proc);
    FieldDefsEmit(proc);
    SOSetSectionParamCall(proc);
    return 0;
}
