// Opening a document: the format is reported, the instance's state is
// cleared, the chain of length words is walked, every descriptor checked,
// and the companion data file's name formed and proved to open.
#include <cstring>

#include "definition/field_desc.h"
#include "input/data_file.h"

namespace {

enum OpenStatus : uint32_t {
    kOpenOk = 0,
    kOpenBadLayout = 9,
    kOpenUnreadable = 10,
    kOpenNoDataFile = 12,
};

// Positions the stream and reads a signed length word there.
bool ReadLengthAt(BufStream* s, int32_t pos, int32_t* length) {
    uint16_t word = 0;
    if (BufStreamSeek(s, pos) != 0 || !BufStreamReadWord(s, &word)) {
        return false;
    }
    *length = static_cast<int16_t>(word);
    return true;
}

void FillFileInfo(FileInfoRecord* info) {
    info->infoKind = DE4_INFO_KIND;
    info->infoVersion = DE4_INFO_VERSION;
    std::memcpy(info->formatName, DE4_FORMAT_NAME, sizeof DE4_FORMAT_NAME);
}

// Index of the last dot at index 1 or more, or -1.
int LastDot(const char* name) {
    for (int i = static_cast<int>(std::strlen(name)) - 1; i >= 1; --i) {
        if (name[i] == '.') {
            return i;
        }
    }
    return -1;
}

void SetExtension(char* name, int dot, const char ext[3]) {
    name[dot + 1] = ext[0];
    name[dot + 2] = ext[1];
    name[dot + 3] = ext[2];
}

}  // namespace

extern "C" uint32_t VwStreamOpen(BufStream* stream, uint64_t hostValue,
                                 const char* name, FileInfoRecord* info,
                                 FilterProc* proc) {
    (void)hostValue;
    std::memset(proc, 0, kStateRegionSize);
    FillFileInfo(info);
    proc->defStream = stream;
    proc->windowPos = 0;
    proc->windowLen = 0;
    if (stream == nullptr) {
        return kOpenUnreadable;
    }

    // The name and the data file's name formed from it must fit docName;
    // a longer one is kept cut off and refused when the name is formed.
    if (name == nullptr) {
        name = "";
    }
    const size_t docNameLength = strnlen(name, kDocNameSize);
    const bool nameFits = docNameLength < kDocNameSize;
    const size_t kept = nameFits ? docNameLength : kDocNameSize - 1;
    std::memcpy(proc->docName, name, kept);
    proc->docName[kept] = 0;

    int32_t firstLength = 0;
    if (!ReadLengthAt(stream, 0, &firstLength)) {
        return kOpenUnreadable;
    }
    int32_t secondLength = 0;
    if (!ReadLengthAt(stream, firstLength + 2, &secondLength)) {
        return kOpenBadLayout;
    }
    int32_t tableLength = 0;
    if (!ReadLengthAt(stream, firstLength + 2 + 2 + secondLength, &tableLength)) {
        return kOpenBadLayout;
    }
    proc->fieldTablePos = kFieldTablePos;
    proc->fieldCount = static_cast<int16_t>(tableLength / kDescriptorSize);
    if (BufStreamSeek(stream, kFieldTablePos) != 0) {
        return kOpenBadLayout;
    }

    int32_t lastPos = kFieldTablePos;
    proc->curDesc = nullptr;
    proc->dataLength = 0;
    if (proc->fieldCount < 1) {
        return kOpenBadLayout;
    }
    FieldDesc scratch;
    for (int i = 0; i < proc->fieldCount; ++i) {
        if (FieldDescRead(stream, lastPos, &lastPos, &scratch) != 0) {
            proc->curDesc = nullptr;
            return kOpenBadLayout;
        }
        proc->curDesc = &scratch;
        if (scratch.fieldType > kFieldTypeMax) {
            proc->curDesc = nullptr;
            return kOpenBadLayout;
        }
        proc->dataLength = static_cast<int16_t>(static_cast<uint16_t>(proc->dataLength) + scratch.size);
    }

    // The choice length follows the last whole descriptor; the bases come
    // from the length words themselves.
    uint16_t word = 0;
    if (!BufStreamReadWord(stream, &word)) {
        return kOpenBadLayout;
    }
    const int32_t choiceLength = static_cast<int16_t>(word);
    proc->choiceBase = kFieldTablePos + tableLength + 2;
    int32_t nameLength = 0;
    if (!ReadLengthAt(stream, proc->choiceBase + choiceLength, &nameLength)) {
        return kOpenBadLayout;
    }
    proc->nameBase = proc->choiceBase + choiceLength + 2;
    int32_t textLength = 0;
    if (!ReadLengthAt(stream, proc->nameBase + nameLength, &textLength)) {
        return kOpenBadLayout;
    }
    proc->textBase = proc->nameBase + nameLength + 2;

    const int dot = LastDot(proc->docName);
    if (!nameFits || dot < 1 || dot + 4 > kDocNameSize - 1) {
        return kOpenNoDataFile;
    }
    SetExtension(proc->docName, dot, "dbm");
    proc->docName[dot + 4] = 0;
    proc->dataStream = DataFileOpen(stream, proc->docName);
    if (proc->dataStream == kNoStream) {
        SetExtension(proc->docName, dot, "DBM");
        proc->dataStream = DataFileOpen(stream, proc->docName);
        if (proc->dataStream == kNoStream) {
            return kOpenNoDataFile;
        }
    }
    DataFileClose(proc);

    proc->recordPos = 0;
    proc->recordCount = 0;
    proc->fieldIndex = 0;
    proc->readingAll = 0;
    return kOpenOk;
}
