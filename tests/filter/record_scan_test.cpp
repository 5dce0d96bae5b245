// The record scan through the exported entry points, over in-memory
// definition and data files: record lengths, status bytes, the reading
// position across record and end breaks, the host's answers, records
// longer than the window, positions near the top of the 32-bit range, and
// the window reloads the scan causes.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "de_builder.h"
#include "interface/filter_proc.h"
#include "support/memory_handle.h"
#include "support/output_recorder.h"
#include "scan_fixture.h"

using de4test::Bytes;
using de4test::DatabaseBuilder;
using de4test::FieldSpec;
using de4test::IoRoutine;
using de4test::OutputEvent;

namespace {

// One document over in-memory files: set up, opened and its field
// definitions sent; the events and the call log start empty.
class ScanDoc {
public:
    ScanDoc() = default;
    ScanDoc(const ScanDoc&) = delete;
    ScanDoc& operator=(const ScanDoc&) = delete;

    ~ScanDoc() {
        if (proc != nullptr) {
            IOHandle* io = nullptr;
            VwLocalDown(stream, &io);
            VwFreeProc(proc);
        }
    }

    // Installs the database as SALES.DBD and SALES.dbm and opens it.
    uint32_t Open(const DatabaseBuilder& db) {
        built = db.Install(files);
        return OpenInstalled();
    }

    // Opens SALES.DBD as it stands in `files`, through `document` when
    // given (a handle over it whose routines the test may have changed).
    uint32_t OpenInstalled(de4test::MemoryHandle* document = nullptr) {
        if (document == nullptr) {
            document = files.Handle("SALES.DBD");
        }
        proc = VwAllocProc();
        VwLocalUp(document->io_handle(), &stream, proc);
        out.Register(proc);
        FileInfoRecord info{};
        const uint32_t status = VwStreamOpen(stream, 0, "SALES.DBD", &info, proc);
        if (status == 0) {
            VwStreamSection(stream, proc);
        }
        out.ClearEvents();
        files.log.Clear();
        return status;
    }

    void Read() { VwStreamRead(stream, proc); }
    uint32_t ReadRecord(int32_t pos) { return VwStreamReadRecord(stream, pos, proc); }

    int32_t RecordPos() const {
        uint8_t block[8];
        VwGetData(block, proc);
        int32_t pos = 0;
        std::memcpy(&pos, block, 4);
        return pos;
    }

    uint32_t RecordCount() const {
        uint8_t block[8];
        VwGetData(block, proc);
        uint32_t count = 0;
        std::memcpy(&count, block + 4, 4);
        return count;
    }

    void SetRecordPos(int32_t pos) {
        uint8_t block[8] = {};
        std::memcpy(block, &pos, 4);
        VwSetData(block, proc);
    }

    // From the limit-th output call on, every break is answered with 1, so
    // that a scan that would never end still returns for the test to fail.
    void LimitEvents(size_t limit) {
        out.onEvent = [this, limit](const OutputEvent&) {
            if (++eventCount >= limit) {
                out.breakAnswers.clear();
                out.recordBreakAnswer = 1;
                out.endBreakAnswer = 1;
            }
        };
    }

    // Positions of the seeks on the data file, in call order.
    std::vector<int64_t> DataSeeks() const {
        std::vector<int64_t> seeks;
        for (const de4test::CallEntry& e : files.log.entries) {
            if (e.routine == IoRoutine::kSeek && e.handle == "SALES.dbm") {
                seeks.push_back(e.position);
            }
        }
        return seeks;
    }

    size_t DataOpens() const { return files.log.Count(IoRoutine::kOpen); }

    de4test::MemoryFiles files;
    de4test::OutputRecorder out;
    de4test::BuiltDatabase built;
    FilterProc* proc = nullptr;
    BufStream* stream = nullptr;
    size_t eventCount = 0;
};

struct ReadResult {
    uint32_t openStatus = 0;
    std::vector<std::string> lines;  // fields and breaks
    int32_t recordPos = 0;
    uint32_t recordCount = 0;
    size_t dataOpens = 0;  // during the read
};

ReadResult ReadAll(const DatabaseBuilder& db) {
    ScanDoc doc;
    ReadResult result;
    result.openStatus = doc.Open(db);
    if (result.openStatus != 0) {
        return result;
    }
    doc.Read();
    result.lines = doc.out.RecordLines();
    result.recordPos = doc.RecordPos();
    result.recordCount = doc.RecordCount();
    result.dataOpens = doc.DataOpens();
    return result;
}

}  // namespace

std::vector<std::string> records_test::ReadAllLines(const DatabaseBuilder& db, size_t* dataOpens) {
    const ReadResult r = ReadAll(db);
    EXPECT_EQ(r.openStatus, 0u);
    if (dataOpens != nullptr) {
        *dataOpens = r.dataOpens;
    }
    return r.lines;
}

namespace {

using Lines = std::vector<std::string>;

FieldSpec Typed(std::string name, uint8_t fieldType, uint8_t size) {
    FieldSpec f;
    f.name = std::move(name);
    f.fieldType = fieldType;
    f.width = size;
    f.size = size;
    return f;
}

// Four fields, 19 stored bytes: records of 22 bytes.
DatabaseBuilder FourFields() {
    DatabaseBuilder db;
    db.AddField(de4test::TextField("NAME", 10));
    db.AddField(de4test::IntField("QTY", 2));
    db.AddField(de4test::DateField("DAY"));
    db.AddField(de4test::ChoiceField("COLOR", {"Red", "Green", "Blue"}));
    return db;
}

std::vector<Bytes> Alice() {
    return {de4test::EncodeText("Alice"), de4test::EncodeInt(5, 2), de4test::EncodeDate(12, 31, 99),
            de4test::EncodeChoice(1)};
}

std::vector<Bytes> Carol() {
    return {de4test::EncodeText("Carol"), de4test::EncodeInt(-2, 2), de4test::EncodeDate(1, 2, 3),
            de4test::EncodeChoice(3)};
}

const Lines kAlice = {"field \"Alice\"", "field int 5", "field \"12/31/99\"", "field \"Red\""};
const Lines kCarol = {"field \"Carol\"", "field int -2", "field \"01/02/03\"", "field \"Blue\""};

Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Live at 0, deleted at 22, live at 44, status 32 at 66.
DatabaseBuilder TwentyTwoByteRecords() {
    DatabaseBuilder db = FourFields();
    db.AddRecord(Alice());
    db.AddDeleted({de4test::EncodeText("Bob")});
    db.AddRecord(Carol());
    db.EndRecord(32);
    return db;
}

// ---- record length ----

struct LengthCase {
    int fields;
    int32_t recordLength;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.fields << " fields"; }

class RecordLengthTest : public testing::TestWithParam<LengthCase> {};

// 19 stored bytes spread over the fields; the second record's tag and the
// final position show the length the scan steps by.
TEST_P(RecordLengthTest, ScanStepsByTheRecordLength) {
    const LengthCase c = GetParam();
    DatabaseBuilder db;
    db.AddField(de4test::TextField("F0", static_cast<uint8_t>(19 - (c.fields - 1))));
    for (int k = 1; k < c.fields; ++k) {
        db.AddField(de4test::TextField("F" + std::to_string(k), 1));
    }
    ASSERT_EQ(db.DataLength(), 19);
    db.AddRecord({de4test::EncodeText("ab"), de4test::EncodeText("x")});
    db.AddRecord({de4test::EncodeText("cd"), de4test::EncodeText("y")});
    db.EndRecord(32);

    const ReadResult r = ReadAll(db);
    ASSERT_EQ(r.openStatus, 0u);
    const std::string tag = std::to_string(c.recordLength);
    const Lines expected = [&] {
        Lines l = {"field \"ab\"", "field \"x\""};
        l.insert(l.end(), c.fields - 2, "field \"\"");
        l.push_back("break 5 tag 0 -> 0");
        l.push_back("field \"cd\"");
        l.push_back("field \"y\"");
        l.insert(l.end(), c.fields - 2, "field \"\"");
        l.push_back("break 5 tag " + tag + " -> 0");
        l.push_back("break 2 tag 0 -> 1");
        return l;
    }();
    EXPECT_EQ(r.lines, expected);
    EXPECT_EQ(r.recordPos, 2 * c.recordLength);
    EXPECT_EQ(r.recordCount, 2u);
}

INSTANTIATE_TEST_SUITE_P(FieldCounts, RecordLengthTest,
                         testing::Values(LengthCase{4, 22}, LengthCase{8, 22}, LengthCase{9, 23},
                                         LengthCase{16, 23}, LengthCase{17, 24}));

// ---- status bytes ----

enum class Status { kLive, kDeleted, kEnd };

struct StatusCase {
    uint8_t status;
    Status meaning;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << "status " << int(c.status); }

class StatusByteTest : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusByteTest, MiddleRecord) {
    const StatusCase c = GetParam();
    DatabaseBuilder db;
    db.AddField(de4test::TextField("T", 3));  // records of 6 bytes
    db.AddRecord({de4test::EncodeText("A")});
    db.AddRecord({de4test::EncodeText("B")}, c.status);
    db.AddRecord({de4test::EncodeText("C")});
    db.EndRecord(32);

    const ReadResult r = ReadAll(db);
    ASSERT_EQ(r.openStatus, 0u);
    switch (c.meaning) {
        case Status::kLive:
            EXPECT_EQ(r.lines, (Lines{"field \"A\"", "break 5 tag 0 -> 0", "field \"B\"", "break 5 tag 6 -> 0",
                                      "field \"C\"", "break 5 tag 12 -> 0", "break 2 tag 0 -> 1"}));
            EXPECT_EQ(r.recordPos, 18);
            break;
        case Status::kDeleted:
            // The tag is where the call began to look: the deleted record.
            EXPECT_EQ(r.lines, (Lines{"field \"A\"", "break 5 tag 0 -> 0", "field \"C\"", "break 5 tag 6 -> 0",
                                      "break 2 tag 0 -> 1"}));
            EXPECT_EQ(r.recordPos, 18);
            break;
        case Status::kEnd:
            EXPECT_EQ(r.lines, (Lines{"field \"A\"", "break 5 tag 0 -> 0", "break 2 tag 0 -> 1"}));
            EXPECT_EQ(r.recordPos, 6);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusByteTest,
    testing::Values(StatusCase{0, Status::kLive}, StatusCase{2, Status::kLive}, StatusCase{14, Status::kLive},
                    StatusCase{1, Status::kDeleted}, StatusCase{3, Status::kDeleted},
                    StatusCase{15, Status::kDeleted}, StatusCase{16, Status::kEnd},
                    StatusCase{17, Status::kEnd}, StatusCase{32, Status::kEnd},
                    StatusCase{255, Status::kEnd}),
    [](const testing::TestParamInfo<StatusCase>& info) { return "Status" + std::to_string(info.param.status); });

// ---- the reading position ----

TEST(RecordScan, ReadAllSkipsDeletedAndEndsAtTheEndRecord) {
    ScanDoc doc;
    ASSERT_EQ(doc.Open(TwentyTwoByteRecords()), 0u);
    ASSERT_EQ(doc.built.recordLength, 22);
    doc.Read();
    EXPECT_EQ(doc.out.RecordLines(), Concat({kAlice, {"break 5 tag 0 -> 0"}, kCarol, {"break 5 tag 22 -> 0"},
                                             {"break 2 tag 0 -> 1"}}));
    EXPECT_EQ(doc.RecordPos(), 66);
    EXPECT_EQ(doc.RecordCount(), 2u);
    EXPECT_EQ(doc.proc->readingAll, 0u);
    EXPECT_EQ(doc.proc->breakResult, 1u);
}

TEST(RecordScan, ReadRecordByPosition) {
    ScanDoc doc;
    ASSERT_EQ(doc.Open(TwentyTwoByteRecords()), 0u);

    EXPECT_EQ(doc.ReadRecord(22), 0u);
    EXPECT_EQ(doc.out.RecordLines(), Concat({kCarol, {"break 5 tag 22 -> 0"}}));
    EXPECT_EQ(doc.RecordPos(), 66);

    doc.out.ClearEvents();
    EXPECT_EQ(doc.ReadRecord(44), 0u);
    EXPECT_EQ(doc.out.RecordLines(), Concat({kCarol, {"break 5 tag 44 -> 0"}}));
    EXPECT_EQ(doc.RecordPos(), 66);

    doc.out.ClearEvents();
    EXPECT_EQ(doc.ReadRecord(66), 1u);
    EXPECT_EQ(doc.out.RecordLines(), (Lines{"break 2 tag 0 -> 1"}));
    EXPECT_EQ(doc.RecordPos(), 66);
    EXPECT_EQ(doc.RecordCount(), 2u);

    // The record's own position, the tag of a record break, reads it again.
    doc.out.ClearEvents();
    EXPECT_EQ(doc.ReadRecord(0), 0u);
    EXPECT_EQ(doc.out.RecordLines(), Concat({kAlice, {"break 5 tag 0 -> 0"}}));
    EXPECT_EQ(doc.RecordPos(), 22);
}

TEST(RecordScan, DataFileEndingRightAfterARecord) {
    DatabaseBuilder db = FourFields();
    db.AddRecord(Alice());
    db.AddRecord(Carol());
    const ReadResult r = ReadAll(db);
    ASSERT_EQ(r.openStatus, 0u);
    EXPECT_EQ(r.lines, Concat({kAlice, {"break 5 tag 0 -> 0"}, kCarol, {"break 5 tag 22 -> 0"},
                               {"break 2 tag 0 -> 1"}}));
    EXPECT_EQ(r.recordPos, 44);
    EXPECT_EQ(r.recordCount, 2u);
}

TEST(RecordScan, DataFileCutInsideARecord) {
    DatabaseBuilder db = FourFields();
    db.AddRecord(Alice());
    db.AddRecord(Carol());
    db.truncateDataAt = 43;
    const ReadResult r = ReadAll(db);
    EXPECT_EQ(r.lines, Concat({kAlice, {"break 5 tag 0 -> 0", "break 2 tag 0 -> 1"}}));
    EXPECT_EQ(r.recordPos, 22);
}

TEST(RecordScan, EmptyDataFile) {
    const ReadResult r = ReadAll(FourFields());
    ASSERT_EQ(r.openStatus, 0u);
    EXPECT_EQ(r.lines, (Lines{"break 2 tag 0 -> 1"}));
    EXPECT_EQ(r.recordCount, 0u);
    EXPECT_EQ(r.recordPos, 0);
}

TEST(RecordScan, HostStopsAfterTheFirstRecordAndReadsOnLater) {
    ScanDoc doc;
    ASSERT_EQ(doc.Open(TwentyTwoByteRecords()), 0u);
    doc.out.breakAnswers = {1};
    doc.Read();
    EXPECT_EQ(doc.out.RecordLines(), Concat({kAlice, {"break 5 tag 0 -> 1"}}));
    EXPECT_EQ(doc.RecordPos(), 22);
    EXPECT_EQ(doc.proc->readingAll, 0u);

    doc.out.ClearEvents();
    doc.Read();
    EXPECT_EQ(doc.out.RecordLines(), Concat({kCarol, {"break 5 tag 22 -> 0", "break 2 tag 0 -> 1"}}));
    EXPECT_EQ(doc.RecordPos(), 66);
    EXPECT_EQ(doc.RecordCount(), 2u);
}

TEST(RecordScan, ReadAllBeginsWhereSetDataPutIt) {
    ScanDoc doc;
    ASSERT_EQ(doc.Open(TwentyTwoByteRecords()), 0u);
    doc.SetRecordPos(44);
    doc.Read();
    EXPECT_EQ(doc.out.RecordLines(), Concat({kCarol, {"break 5 tag 44 -> 0", "break 2 tag 0 -> 1"}}));
}

// A date of width 7 cannot be converted: the scan stops behind it, and
// goes on with the field after it when the host answers 0.
DatabaseBuilder DateOfWidthSeven() {
    DatabaseBuilder db;
    db.AddField(de4test::TextField("NAME", 4));
    FieldSpec day = de4test::DateField("DAY");
    day.width = 7;
    db.AddField(day);
    db.AddField(de4test::TextField("CODE", 3));
    db.AddField(de4test::TimeField("AT"));
    db.AddRecord({de4test::EncodeText("ab"), de4test::EncodeDate(12, 31, 99), de4test::EncodeText("xyz"),
                  de4test::EncodeTime(23, 59, 59)});
    return db;
}

TEST(RecordScan, FailedFieldAndItsContinuation) {
    ScanDoc doc;
    ASSERT_EQ(doc.Open(DateOfWidthSeven()), 0u);
    std::vector<uint16_t> fieldIndexAtBreak;
    std::vector<int32_t> recordPosAtBreak;
    doc.out.onEvent = [&](const OutputEvent& e) {
        if (e.kind == OutputEvent::Kind::kBreak) {
            fieldIndexAtBreak.push_back(doc.proc->fieldIndex);
            recordPosAtBreak.push_back(doc.proc->recordPos);
        }
    };
    doc.out.breakAnswers = {0};
    doc.Read();
    EXPECT_EQ(doc.out.RecordLines(),
              (Lines{"field \"ab\"", "break 2 tag 0 -> 0", "field \"xyz\"", "field \"23:59:59\"",
                     "break 5 tag 0 -> 0", "break 2 tag 0 -> 1"}));
    EXPECT_EQ(fieldIndexAtBreak, (std::vector<uint16_t>{2, 0, 0}));
    const int32_t next = doc.built.recordLength;
    EXPECT_EQ(recordPosAtBreak, (std::vector<int32_t>{0, next, next}));
    EXPECT_EQ(doc.RecordCount(), 1u);
}

TEST(RecordScan, FieldIndexAtFieldCountGivesTheBareRecordBreak) {
    DatabaseBuilder db;
    db.AddField(de4test::TextField("NAME", 4));
    FieldSpec day = de4test::DateField("DAY");
    day.width = 7;
    db.AddField(day);
    db.AddRecord({de4test::EncodeText("ab")});
    ScanDoc doc;
    ASSERT_EQ(doc.Open(db), 0u);

    EXPECT_EQ(doc.ReadRecord(0), 1u);
    EXPECT_EQ(doc.out.RecordLines(), (Lines{"field \"ab\"", "break 2 tag 0 -> 1"}));
    ASSERT_EQ(doc.proc->fieldIndex, 2);

    doc.out.ClearEvents();
    EXPECT_EQ(doc.ReadRecord(0), 0u);
    EXPECT_EQ(doc.out.RecordLines(), (Lines{"break 5 tag 0 -> 0"}));
    EXPECT_EQ(doc.proc->fieldIndex, 0);
    EXPECT_EQ(doc.RecordPos(), doc.built.recordLength);
}

TEST(RecordScan, KindsWithoutConverterGetNull) {
    DatabaseBuilder db;
    db.AddField(de4test::TextField("A", 2));
    db.AddField(Typed("K0", 0, 2));
    db.AddField(de4test::TextField("B", 2));
    db.AddField(Typed("K6", 6, 2));
    db.AddField(Typed("K7", 7, 2));
    db.AddField(de4test::TextField("C", 2));
    db.AddRecord({de4test::EncodeText("a"), de4test::EncodeBytes("12"), de4test::EncodeText("b"),
                  de4test::EncodeBytes("34"), de4test::EncodeBytes("56"), de4test::EncodeText("c")});
    const ReadResult r = ReadAll(db);
    ASSERT_EQ(r.openStatus, 0u);
    EXPECT_EQ(r.lines, (Lines{"field \"a\"", "field null", "field \"b\"", "field null", "field null",
                              "field \"c\"", "break 5 tag 0 -> 0", "break 2 tag 0 -> 1"}));
}

// ---- the host's answers cannot make the read endless ----

// Beyond this many output calls the recorder answers every break with 1,
// so that a scan that would never end still returns for the test to fail.
constexpr size_t kEventLimit = 200;

TEST(RecordScan, HostAnsweringZeroToEveryBreak) {
    ScanDoc doc;
    ASSERT_EQ(doc.Open(TwentyTwoByteRecords()), 0u);
    doc.out.endBreakAnswer = 0;
    doc.LimitEvents(kEventLimit);
    doc.Read();
    EXPECT_LT(doc.eventCount, kEventLimit);
    EXPECT_EQ(doc.out.RecordLines(), Concat({kAlice, {"break 5 tag 0 -> 0"}, kCarol, {"break 5 tag 22 -> 0"},
                                             {"break 2 tag 0 -> 0"}}));
    EXPECT_EQ(doc.RecordPos(), 66);
    EXPECT_EQ(doc.RecordCount(), 2u);
    EXPECT_EQ(doc.proc->readingAll, 0u);

    // A second read has nothing left but the end break.
    doc.out.ClearEvents();
    doc.Read();
    EXPECT_EQ(doc.out.RecordLines(), (Lines{"break 2 tag 0 -> 0"}));
}

TEST(RecordScan, HostAnsweringZeroStillContinuesAfterAFailedField) {
    ScanDoc doc;
    ASSERT_EQ(doc.Open(DateOfWidthSeven()), 0u);
    doc.out.endBreakAnswer = 0;
    doc.LimitEvents(kEventLimit);
    doc.Read();
    EXPECT_LT(doc.eventCount, kEventLimit);
    EXPECT_EQ(doc.out.RecordLines(),
              (Lines{"field \"ab\"", "break 2 tag 0 -> 0", "field \"xyz\"", "field \"23:59:59\"",
                     "break 5 tag 0 -> 0", "break 2 tag 0 -> 0"}));
}

uint32_t StopBreak(uint32_t, uint32_t, uint64_t, uint64_t) { return 1; }

// SODummy records nothing, so the guard sits in the document handle's open
// instead: the data file ends right after its last record, so every end
// break costs a window reload, and beyond the limit the next break stops
// the read.
struct OpenGuard {
    IOOpenFn open = nullptr;
    FilterProc* proc = nullptr;
    size_t opens = 0;
};
OpenGuard g_openGuard;

uint32_t GuardedOpen(IOHandle** handle, uint32_t kind, const void* target, uint32_t flags) {
    if (++g_openGuard.opens >= kEventLimit) {
        VwSetSoRtn(SO_EMIT_BREAK, reinterpret_cast<VwRoutine>(&StopBreak), g_openGuard.proc);
    }
    return g_openGuard.open(handle, kind, target, flags);
}

TEST(RecordScan, NoBreakRoutineRegistered) {
    DatabaseBuilder db = FourFields();
    db.AddRecord(Alice());
    db.AddDeleted();
    db.AddRecord(Carol());
    ScanDoc doc;
    doc.built = db.Install(doc.files);
    de4test::MemoryHandle* document = doc.files.Handle("SALES.DBD");
    g_openGuard = OpenGuard{document->io.open, nullptr, 0};
    document->io.open = &GuardedOpen;
    ASSERT_EQ(doc.OpenInstalled(document), 0u);
    g_openGuard.proc = doc.proc;
    g_openGuard.opens = 0;
    VwSetSoRtn(SO_EMIT_BREAK, nullptr, doc.proc);  // back to SODummy
    // Without record breaks the recorder cannot tell one record from the next.
    doc.out.SetValueForms({DE4_VALUE_TEXT, DE4_VALUE_INT32, DE4_VALUE_TEXT, DE4_VALUE_TEXT, DE4_VALUE_TEXT,
                           DE4_VALUE_INT32, DE4_VALUE_TEXT, DE4_VALUE_TEXT});
    doc.Read();
    // The window load at 0 and the one at the end of the file.
    EXPECT_EQ(g_openGuard.opens, 2u);
    EXPECT_EQ(doc.out.RecordLines(), Concat({kAlice, kCarol}));
    EXPECT_EQ(doc.RecordPos(), 66);
    EXPECT_EQ(doc.RecordCount(), 2u);
    EXPECT_EQ(doc.proc->readingAll, 0u);
    g_openGuard = OpenGuard{};
}

// ---- a wrapped record length ----

// 258 fields whose sizes add up, in 16 bits, so that the record length
// comes out as `recordLength` (0 or negative).
DatabaseBuilder WrappedLength(int32_t recordLength, uint8_t status) {
    DatabaseBuilder db;
    // (258 - 1) / 8 + sum + 3 = recordLength + 65536
    const int sum = recordLength + 65536 - 3 - 32;
    int left = sum;
    for (int k = 0; k < 258; ++k) {
        const int size = std::min(left, 255);
        db.AddField(de4test::TextField("F" + std::to_string(k), static_cast<uint8_t>(size)));
        left -= size;
    }
    Bytes raw(64, 'z');
    raw[0] = status;
    db.AddRawRecord(raw);
    return db;
}

struct WrapCase {
    int32_t recordLength;
    uint8_t status;
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << "length " << c.recordLength << " status " << int(c.status); }

class WrappedLengthTest : public testing::TestWithParam<WrapCase> {};

TEST_P(WrappedLengthTest, EndsAtOnceWithoutFetching) {
    const WrapCase c = GetParam();
    const DatabaseBuilder db = WrappedLength(c.recordLength, c.status);
    ASSERT_EQ(db.RecordLength(), c.recordLength);
    ScanDoc doc;
    ASSERT_EQ(doc.Open(db), 0u);
    doc.out.recordBreakAnswer = 0;
    doc.out.endBreakAnswer = 0;
    doc.LimitEvents(kEventLimit);
    doc.Read();
    EXPECT_EQ(doc.out.RecordLines(), (Lines{"break 2 tag 0 -> 0"}));
    EXPECT_EQ(doc.DataOpens(), 0u);
    EXPECT_EQ(doc.RecordPos(), 0);

    doc.out.ClearEvents();
    EXPECT_EQ(doc.ReadRecord(0), 0u);
    EXPECT_EQ(doc.out.RecordLines(), (Lines{"break 2 tag 0 -> 0"}));
}

// A deleted record of length 0 would be skipped forever inside one call
// without a single host call, so nothing can guard that case: should it
// come back, the test hangs.
INSTANTIATE_TEST_SUITE_P(Lengths, WrappedLengthTest,
                         testing::Values(WrapCase{0, 0}, WrapCase{0, 1}, WrapCase{-7, 0}, WrapCase{-7, 1},
                                         WrapCase{-32765, 0}));

// ---- records longer than the window ----

std::string BigValue(int record, int field) {
    std::string v(250, static_cast<char>('a' + record));
    v.front() = static_cast<char>('A' + field);
    v.back() = static_cast<char>('0' + field % 10);
    return v;
}

TEST(RecordScan, RecordsLongerThanTheWindowAreReadWhole) {
    DatabaseBuilder db;
    constexpr int kFields = 12;
    for (int k = 0; k < kFields; ++k) {
        db.AddField(de4test::TextField("F" + std::to_string(k), 250));
    }
    auto values = [&](int record) {
        std::vector<Bytes> v;
        for (int k = 0; k < kFields; ++k) {
            v.push_back(de4test::EncodeText(BigValue(record, k)));
        }
        return v;
    };
    db.AddRecord(values(0));
    db.AddDeleted(values(1));
    db.AddRecord(values(2), 14);
    db.EndRecord(32);
    ASSERT_EQ(db.RecordLength(), 3004);

    const ReadResult r = ReadAll(db);
    ASSERT_EQ(r.openStatus, 0u);
    Lines expected;
    for (int record : {0, 2}) {
        for (int k = 0; k < kFields; ++k) {
            expected.push_back("field \"" + BigValue(record, k) + "\"");
        }
        expected.push_back(record == 0 ? "break 5 tag 0 -> 0" : "break 5 tag 3004 -> 0");
    }
    expected.push_back("break 2 tag 0 -> 1");
    EXPECT_EQ(r.lines, expected);
    EXPECT_EQ(r.recordPos, 3 * 3004);
    EXPECT_EQ(r.recordCount, 2u);
}

TEST(RecordScan, LongRecordAtTheEndOfAShortFile) {
    DatabaseBuilder db;
    for (int k = 0; k < 12; ++k) {
        db.AddField(de4test::TextField("F" + std::to_string(k), 250));
    }
    db.AddRecord({de4test::EncodeText("one")});
    db.EndRecord(32, /*wholeRecord=*/false);
    const ReadResult r = ReadAll(db);
    ASSERT_EQ(r.lines.size(), 14u);
    EXPECT_EQ(r.lines[0], "field \"one\"");
    EXPECT_EQ(r.lines[12], "break 5 tag 0 -> 0");
    EXPECT_EQ(r.lines[13], "break 2 tag 0 -> 1");
}

// ---- window reloads ----

// Records read in file order reload the window only when the next record
// does not fit in the rest of it, and make no host call otherwise.
TEST(RecordScan, WindowReloadsOfSmallRecords) {
    DatabaseBuilder db = FourFields();
    for (int k = 0; k < 200; ++k) {
        db.AddRecord(k % 2 == 0 ? Alice() : Carol(), k % 7 == 3 ? 1 : 0);
    }
    db.EndRecord(32);
    ScanDoc doc;
    ASSERT_EQ(doc.Open(db), 0u);
    doc.Read();
    EXPECT_EQ(doc.RecordCount(), 200u - 29u);
    // 93 records of 22 bytes fill 2046 bytes of a window.
    EXPECT_EQ(doc.DataSeeks(), (std::vector<int64_t>{0, 2046, 4092}));
    for (const de4test::CallEntry& e : doc.files.log.entries) {
        EXPECT_NE(e.handle, "SALES.DBD") << de4test::CallLog::Render(e);
    }
    EXPECT_EQ(doc.files.log.Count(IoRoutine::kOpen), 3u);
    EXPECT_EQ(doc.files.log.Count(IoRoutine::kRead), 3u);
    EXPECT_EQ(doc.files.log.Count(IoRoutine::kClose), 3u);
    EXPECT_EQ(doc.files.StillOpenCount(), 0u);
}

TEST(RecordScan, WindowReloadsOfRecordsFillingTheWindow) {
    DatabaseBuilder db;
    for (int k = 0; k < 8; ++k) {
        db.AddField(de4test::TextField("F" + std::to_string(k), 255));
    }
    db.AddField(de4test::TextField("F8", 4));
    ASSERT_EQ(db.RecordLength(), 2048);
    for (int k = 0; k < 3; ++k) {
        db.AddRecord({de4test::EncodeText("r" + std::to_string(k))});
    }
    db.EndRecord(32);
    ScanDoc doc;
    ASSERT_EQ(doc.Open(db), 0u);
    doc.Read();
    EXPECT_EQ(doc.RecordCount(), 3u);
    EXPECT_EQ(doc.DataSeeks(), (std::vector<int64_t>{0, 2048, 4096, 6144}));
    EXPECT_EQ(doc.files.log.Count(IoRoutine::kOpen), 4u);
}

// ---- positions near the top of the 32-bit range ----

// A data file whose bytes lie at `base` onward, up to the last position a
// 32-bit seek can reach, served by a handle of our own.
struct FarFile {
    int64_t base = 0;
    Bytes bytes;
    std::vector<int64_t> seeks;
    std::vector<std::unique_ptr<struct FarHandle>> handles;
};

struct FarHandle {
    IOHandle io;
    FarFile* file;
    int64_t pos = 0;
};

FarFile* g_farFile = nullptr;  // what FarOpen serves; open receives no handle

uint32_t FarFail(IOHandle*) { return 1; }

uint32_t FarClose(IOHandle*) { return 0; }

uint32_t FarSeek(IOHandle* io, uint32_t origin, int32_t position) {
    auto* h = reinterpret_cast<FarHandle*>(io);
    h->file->seeks.push_back(position);
    if (origin != IO_SEEK_SET || position < 0) {
        return 1;
    }
    h->pos = position;
    return 0;
}

uint32_t FarRead(IOHandle* io, void* buffer, uint32_t size, uint32_t* count) {
    auto* h = reinterpret_cast<FarHandle*>(io);
    const int64_t end = std::min<int64_t>(h->file->base + static_cast<int64_t>(h->file->bytes.size()),
                                          int64_t{1} << 31);
    *count = 0;
    if (h->pos < h->file->base || h->pos >= end) {
        return 0;
    }
    const auto n = static_cast<uint32_t>(std::min<int64_t>(size, end - h->pos));
    std::memcpy(buffer, h->file->bytes.data() + (h->pos - h->file->base), n);
    h->pos += n;
    *count = n;
    return 0;
}

uint32_t FarTell(IOHandle*, uint32_t*) { return 1; }
uint32_t FarGetInfo(IOHandle*, uint32_t, void*) { return 1; }

uint32_t FarOpen(IOHandle** handle, uint32_t kind, const void* target, uint32_t) {
    if (kind != IO_OPEN_NAME || std::strcmp(static_cast<const char*>(target), "SALES.dbm") != 0) {
        return 1;
    }
    auto h = std::make_unique<FarHandle>();
    h->io = IOHandle{&FarClose, &FarRead, &FarFail, &FarSeek, &FarTell, &FarGetInfo, &FarOpen, nullptr, nullptr};
    h->file = g_farFile;
    *handle = &h->io;
    g_farFile->handles.push_back(std::move(h));
    return 0;
}

class FarPositionTest : public testing::Test {
protected:
    static constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    // 96 records of 22 bytes; the last one ends at the last 32-bit position.
    static constexpr int64_t kBase = (int64_t{1} << 31) - 96 * 22;

    virtual void AddFields(DatabaseBuilder& db) { db.AddField(de4test::TextField("T", 19)); }

    void SetUp() override {
        DatabaseBuilder db;
        AddFields(db);
        for (int k = 0; k < 96; ++k) {
            db.AddRecord({de4test::EncodeText("r" + std::to_string(k))});
        }
        ASSERT_EQ(db.RecordLength(), 22);
        const de4test::BuiltDatabase built = db.Build();
        doc.files.Add("SALES.DBD", built.definition);
        far.base = kBase;
        far.bytes = built.data;
        g_farFile = &far;
        de4test::MemoryHandle* document = doc.files.Handle("SALES.DBD");
        document->io.open = &FarOpen;
        ASSERT_EQ(doc.OpenInstalled(document), 0u);
        far.seeks.clear();
    }
    void TearDown() override { g_farFile = nullptr; }

    static std::string Tag(int64_t pos) { return std::to_string(pos); }

    FarFile far;
    ScanDoc doc;
};

TEST_F(FarPositionTest, ReadAllStopsWhereTheNextPositionWouldPassTheTop) {
    const int32_t start = static_cast<int32_t>(kBase + 93 * 22);  // 2^31 - 66
    doc.SetRecordPos(start);
    doc.out.endBreakAnswer = 0;
    doc.LimitEvents(kEventLimit);
    doc.Read();
    EXPECT_EQ(doc.out.RecordLines(),
              (Lines{"field \"r93\"", "break 5 tag " + Tag(start) + " -> 0", "field \"r94\"",
                     "break 5 tag " + Tag(start + 22) + " -> 0", "break 2 tag 0 -> 0"}));
    EXPECT_EQ(doc.RecordPos(), kMax - 21);
    EXPECT_EQ(doc.RecordCount(), 2u);
}

TEST_F(FarPositionTest, LastRecordBelowTheTopEndsTheScan) {
    EXPECT_EQ(doc.ReadRecord(kMax - 21), 1u);
    EXPECT_EQ(doc.out.RecordLines(), (Lines{"break 2 tag 0 -> 1"}));
    EXPECT_EQ(doc.RecordPos(), kMax - 21);
    EXPECT_EQ(doc.RecordCount(), 0u);
}

TEST_F(FarPositionTest, NoFalseHitPastTheWindowNearTheTop) {
    EXPECT_EQ(doc.ReadRecord(static_cast<int32_t>(kBase)), 0u);
    EXPECT_EQ(doc.out.RecordLines(), (Lines{"field \"r0\"", "break 5 tag " + Tag(kBase) + " -> 0"}));
    ASSERT_EQ(far.seeks, (std::vector<int64_t>{kBase}));

    // Starts inside the window's reach, but its end lies past the top:
    // the window must be reloaded there, which yields only 11 bytes.
    doc.out.ClearEvents();
    EXPECT_EQ(doc.ReadRecord(kMax - 10), 1u);
    EXPECT_EQ(doc.out.RecordLines(), (Lines{"break 2 tag 0 -> 1"}));
    EXPECT_EQ(far.seeks, (std::vector<int64_t>{kBase, kMax - 10}));
}

TEST_F(FarPositionTest, RecordsInsideTheWindowNearTheTop) {
    const int32_t start = static_cast<int32_t>(kBase + 90 * 22);
    EXPECT_EQ(doc.ReadRecord(start), 0u);
    doc.out.ClearEvents();
    EXPECT_EQ(doc.ReadRecord(start + 22), 0u);
    EXPECT_EQ(doc.out.RecordLines(), (Lines{"field \"r91\"", "break 5 tag " + Tag(start + 22) + " -> 0"}));
    EXPECT_EQ(far.seeks, (std::vector<int64_t>{start}));
}

// A field whose offset reaches past the top of the 32-bit range from a
// record below it is not fetched at a wrapped position.
class FarFieldTest : public FarPositionTest {
protected:
    void AddFields(DatabaseBuilder& db) override {
        db.AddField(de4test::TextField("T", 18));
        FieldSpec far = de4test::TextField("FAR", 1);
        far.recordOffset = 65000;
        db.AddField(far);
    }
};

TEST_F(FarFieldTest, FieldPastTheTopEndsTheScan) {
    EXPECT_EQ(doc.ReadRecord(static_cast<int32_t>(kBase)), 1u);
    EXPECT_EQ(doc.out.RecordLines(), (Lines{"field \"r0\"", "break 2 tag 0 -> 1"}));
    EXPECT_EQ(far.seeks, (std::vector<int64_t>{kBase}));
}

}  // namespace
