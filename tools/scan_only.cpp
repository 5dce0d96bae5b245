// The floor under de4's figures: the same document read through the same
// filter and host handles, with a sink that does nothing with the values.
// What de4 takes beyond this is the writers' and formatters' work; this
// much is the filter's own (and the reading of the data file).
//
//   scan_only FILE.DBD
#include <cstdio>
#include <exception>

#include "reading/document_reader.h"

namespace {

class CountingSink : public libde4::DocumentSink {
public:
    bool RecordEnd(int32_t) override {
        ++records;
        return true;
    }
    unsigned long long records = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scan_only FILE.DBD\n");
        return 2;
    }
    try {
        const libde4::FilterLibrary filter(libde4::FilterLibrary::Locate(""));
        libde4::DocumentReader reader(filter, argv[1]);
        reader.Open();
        CountingSink sink;
        reader.ReadSchema(sink);
        const libde4::ScanEnd end = reader.ReadAll(sink);
        if (end.failed()) {
            std::fprintf(stderr, "scan_only: the scan failed\n");
            return 1;
        }
        std::printf("%llu records\n", sink.records);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan_only: %s\n", e.what());
        return 1;
    }
    return 0;
}
