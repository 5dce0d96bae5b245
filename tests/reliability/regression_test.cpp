// Defects the sweeps and the fuzzer found, each shown by the smallest
// document and host failure that shows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processheap.h"
#include "de_builder.h"
#include "support/memory_handle.h"
#include "support/output_recorder.h"

namespace {

using namespace de4test;

// Opens SALES.DBD in `files`, sends the field definitions and reads every
// record; the record calls' lines (fields and breaks) are the answer.
std::vector<std::string> ReadAll(MemoryFiles& files) {
    OutputRecorder out;
    FilterProc* proc = VwAllocProc();
    BufStream* stream = nullptr;
    VwLocalUp(files.Handle("SALES.DBD")->io_handle(), &stream, proc);
    out.Register(proc);
    FileInfoRecord info{};
    std::vector<std::string> lines;
    if (VwStreamOpen(stream, 0, "SALES.DBD", &info, proc) == 0) {
        VwStreamSection(stream, proc);
        VwStreamRead(stream, proc);
        lines = out.RecordLines();
    } else {
        lines = {"not open"};
    }
    IOHandle* back = nullptr;
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
    return lines;
}

// A record of 2256 bytes: nine fields that are not converted, then one
// number field whose bytes lie beyond the first 2048 bytes of the record,
// so that its own fetch reloads the window.
DatabaseBuilder LongRecordWithNumberAtTheEnd(const FieldSpec& number, const Bytes& value) {
    DatabaseBuilder db;
    for (int k = 0; k < 9; ++k) {
        FieldSpec filler = TextField("F" + std::to_string(k), 250);
        filler.fieldType = kTypeNone;
        db.AddField(filler);
    }
    db.AddField(number);
    db.AddRecord({{}, {}, {}, {}, {}, {}, {}, {}, {}, value});
    db.EndRecord(32);
    return db;
}

struct NumberCase {
    const char* label;
    FieldSpec field;
    Bytes value;
    std::string line;  // the value's line when it is read
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.label; }

class LongRecordNumberReload : public testing::TestWithParam<NumberCase> {};

const std::vector<std::string> kNineNulls(9, "field null");

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_P(LongRecordNumberReload, IsReadWhenTheReloadWorks) {
    MemoryFiles files;
    LongRecordWithNumberAtTheEnd(GetParam().field, GetParam().value).Install(files);
    EXPECT_EQ(ReadAll(files), Concat(kNineNulls, {GetParam().line, "break 5 tag 0 -> 0", "break 2 tag 0 -> 1"}));
}

// The data file's second read is the reload for the number field. A
// failed reload is a read failure inside the record: the record must not
// be reported as read, with a null in place of the stored number.
TEST_P(LongRecordNumberReload, FailedReloadEndsTheScanInsteadOfANull) {
    MemoryFiles files;
    LongRecordWithNumberAtTheEnd(GetParam().field, GetParam().value).Install(files);
    files.FailAt(IoRoutine::kRead, 2, 1, "SALES.dbm");
    EXPECT_EQ(ReadAll(files), Concat(kNineNulls, {"break 2 tag 0 -> 1"}));
}

TEST_P(LongRecordNumberReload, RefusedAllocationForTheReloadEndsTheScan) {
    MemoryFiles files;
    LongRecordWithNumberAtTheEnd(GetParam().field, GetParam().value).Install(files);
    // Instance, document stream (2), the open's check (2), the record's
    // window load (2): the 8th allocation is the reload's stream record.
    ProcessHeapFailAt(8);
    const std::vector<std::string> lines = ReadAll(files);
    ProcessHeapFailAt(0);
    EXPECT_EQ(lines, Concat(kNineNulls, {"break 2 tag 0 -> 1"}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LongRecordNumberReload,
    testing::Values(NumberCase{"Float32", FloatField("RATE", 4, 2), EncodeFloat32(1.5f), "field raw4 00 00 c0 3f"},
                    NumberCase{"Money64", FloatField("TOTAL", 8, 2, kNumberMoney), EncodeFloat64(-2.0),
                               "field raw8 00 00 00 00 00 00 00 c0"},
                    NumberCase{"Integer64", IntField("BIG", 8), EncodeInt(-1, 8),
                               "field raw8 ff ff ff ff ff ff ff ff"}),
    [](const testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.label); });

// A number field whose bytes lie beyond its record and beyond the data
// file is still handed over as null, and the scan goes on.
TEST(LongRecordNumberReload, FieldBeyondTheDataFileIsNull) {
    DatabaseBuilder db;
    db.AddField(TextField("NAME", 4));
    FieldSpec far = FloatField("RATE", 4, 2);
    far.recordOffset = 60000;
    db.AddField(far);
    db.AddRecord({EncodeText("abcd"), EncodeFloat32(1.0f)});
    db.EndRecord(32);
    MemoryFiles files;
    db.Install(files);
    EXPECT_EQ(ReadAll(files),
              (std::vector<std::string>{"field \"abcd\"", "field null", "break 5 tag 0 -> 0", "break 2 tag 0 -> 1"}));
}

}  // namespace
