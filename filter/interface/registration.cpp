// Output routine registration and the per-document set-up and tear-down.
#include "input/buf_stream.h"
#include "interface/output_routines.h"

extern "C" {

void VwSetSoRtn(int16_t number, VwRoutine routine, FilterProc* proc) {
    if (routine == nullptr) {
        routine = reinterpret_cast<VwRoutine>(&SODummy);
    }
    if (number < 1 || number > SO_ROUTINE_NUMBER_MAX) {
        return;
    }
    const int16_t position = kSoPositions[number];
    if (position < 0) {
        return;
    }
    proc->SoRoutineTable[position] = routine;
}

void VwLocalUp(IOHandle* document, BufStream** streamOut, FilterProc* proc) {
    *streamOut = BufStreamCreate(document);
    // Whether or not the stream was made: every owned position gets the
    // do-nothing routine, so the filter never calls through null.
    for (int number = 1; number <= SO_ROUTINE_NUMBER_MAX; ++number) {
        const int16_t position = kSoPositions[number];
        if (position >= 0) {
            proc->SoRoutineTable[position] = reinterpret_cast<VwRoutine>(&SODummy);
        }
    }
}

void VwLocalDown(BufStream* stream, IOHandle** ioOut) {
    // A null stream is what VwLocalUp stores when it could not make one.
    *ioOut = stream != nullptr ? BufStreamRelease(stream) : nullptr;
}

}  // extern "C"
