// The parts of the recorder that call the filter's entry points directly,
// kept apart so that a program that loads the filter at run time can use
// the recorder without linking the filter.
#include "output_recorder.h"

namespace de4test {

void OutputRecorder::Register(FilterProc* proc) { Register(proc, &VwSetSoRtn, &VwSetUser); }

uint32_t RunDocument(IOHandle* document, const char* name, OutputRecorder& out) {
    FilterProc* proc = VwAllocProc();
    if (proc == nullptr) {
        return 10;
    }
    BufStream* stream = nullptr;
    VwLocalUp(document, &stream, proc);
    out.Register(proc);
    uint32_t status = 10;
    if (stream != nullptr) {
        FileInfoRecord info{};
        status = VwStreamOpen(stream, 0, name, &info, proc);
        if (status == 0) {
            VwStreamSection(stream, proc);
            VwStreamRead(stream, proc);
        }
    }
    IOHandle* back = nullptr;
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
    return status;
}

}  // namespace de4test
