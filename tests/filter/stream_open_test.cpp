// Opening a document: the walk along the definition file's chain of length
// words, the descriptor check, the statuses and their causes, the data
// file's name formed from the document's, and what the open leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "definition/field_desc.h"
#include "input/buf_stream.h"
#include "interface/filter_proc.h"
#include "processheap.h"
#include "de_builder.h"
#include "support/memory_handle.h"
#include "support/output_recorder.h"
#include "vantric.h"

namespace {

using de4test::Bytes;
using de4test::DatabaseBuilder;
using de4test::IoRoutine;
using de4test::PutU16;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// NAME (text, size 10), QTY (integer, size 4), CODE (text, size 6): the
// definition file is 108 bytes, with the choice length word at 88, the
// name length word at 90 and the text length word at 106.
DatabaseBuilder Sales() {
    // The chain for this file: three descriptors of 16 bytes fill 40 to 87, so the choice length
    // word is at 88 and choiceBase is 90. With no choices the name length word follows at 90 and
    // nameBase is 92. The names take 14 bytes, which puts the text length word at 106 and textBase
    // at 108. Tests below rely on these numbers, so a changed field or name here moves their
    // expected positions and cuts.
    DatabaseBuilder db;
    db.AddField(de4test::TextField("NAME", 10));
    db.AddField(de4test::IntField("QTY", 4));
    db.AddField(de4test::TextField("CODE", 6));
    db.AddRecord({de4test::EncodeText("Widget"), de4test::EncodeInt(3, 4), de4test::EncodeText("W1")});
    return db;
}

class StreamOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        VantricClearOption(VANTRIC_OPTION_BUFFER_KB);
        proc = VwAllocProc();
        ASSERT_NE(proc, nullptr);
    }

    void TearDown() override {
        // Disarmed first, so that an allocation failure set by a test cannot reach the clean-up
        // below.
        ProcessHeapFailAt(0);
        if (stream != nullptr) {
            // Counted while the stream is still up, because liveBefore was taken with the stream
            // in place. Taking the stream down first would release its blocks and upset the
            // comparison.
            EXPECT_EQ(ProcessHeapLiveCount(), liveBefore) << "the open kept a block";
            IOHandle* io = nullptr;
            VwLocalDown(stream, &io);
        }
        EXPECT_EQ(files.StillOpenCount(), 0u) << "a data file handle was left open";
        VwFreeProc(proc);
    }

    // The document handle over `definition` (the file SALES.DBD), its
    // stream, and the recorder's routines and user words.
    void Up(const Bytes& definition) {
        files.Add("SALES.DBD", definition);
        // The former document's stream goes down before a new one is made, and the pointer is
        // cleared so that the check after VwLocalUp cannot pass on the old stream.
        if (stream != nullptr) {
            IOHandle* io = nullptr;
            VwLocalDown(stream, &io);
            stream = nullptr;
        }
        doc = files.Handle("SALES.DBD");
        VwLocalUp(doc->io_handle(), &stream, proc);
        ASSERT_NE(stream, nullptr);
        out.Register(proc);
        // The baseline is taken last, so the stream's own blocks are part of it and what the open
        // itself keeps shows as a difference. Each Up sets it anew, so TearDown compares against
        // the latest document.
        liveBefore = ProcessHeapLiveCount();
    }

    // The default data name has the lower-case extension, the first form the open tries. The data
    // file is added under its own name, while the definition is in every case SALES.DBD.
    de4test::BuiltDatabase Install(const DatabaseBuilder& db, const std::string& dataName = "SALES.dbm") {
        de4test::BuiltDatabase built = db.Build();
        files.Add(dataName, built.data);
        Up(built.definition);
        return built;
    }

    uint32_t Open(const char* name) {
        // The fill pattern shows afterwards which bytes of the record the open wrote. The log is
        // emptied as well, so that Opens and the last logged call speak of this open alone.
        std::memset(&info, 0xAB, sizeof info);
        files.log.Clear();
        const uint32_t status = VwStreamOpen(stream, 0x5555, name, &info, proc);
        // Checked whatever the status: the record is filled in for failed opens too.
        ExpectInfo();
        EXPECT_THAT(out.Lines(), IsEmpty()) << "the open calls no output routine";
        return status;
    }

    void ExpectInfo() const {
        EXPECT_EQ(info.infoKind, 122u);
        EXPECT_EQ(info.infoVersion, 0x10100u);
        // Thirteen bytes are the twelve characters and their closing zero. The loop below starts
        // at 13 for that reason: the rest of formatName must keep the 0xAB that the caller put
        // there before the open.
        EXPECT_EQ(0, std::memcmp(info.formatName, "DataEase 4.x", 13));
        for (uint8_t b : info.hostReserved) {
            EXPECT_EQ(b, 0xAB) << "bytes 8 to 23 are the host's";
        }
        for (size_t i = 13; i < sizeof info.formatName; ++i) {
            EXPECT_EQ(static_cast<uint8_t>(info.formatName[i]), 0xAB) << "byte " << 24 + i;
        }
    }

    // Keeps just the open calls, in the order they were made, so that tests can compare the names
    // tried without depending on how many seeks and reads came between them.
    std::vector<std::string> Opens() const {
        std::vector<std::string> lines;
        for (const auto& e : files.log.entries) {
            if (e.routine == IoRoutine::kOpen) {
                lines.push_back(de4test::CallLog::Render(e));
            }
        }
        return lines;
    }

    de4test::MemoryFiles files;
    de4test::OutputRecorder out;
    de4test::MemoryHandle* doc = nullptr;
    FilterProc* proc = nullptr;
    // Stays null in a test that never calls Up; TearDown then skips the block count, which would
    // have no baseline.
    BufStream* stream = nullptr;
    FileInfoRecord info{};
    int64_t liveBefore = 0;
};

// ---- what a successful open leaves ---------------------------------------

TEST_F(StreamOpenTest, StateAfterASuccessfulOpen) {
    const de4test::BuiltDatabase built = Install(Sales());
    // Leftovers of an earlier document, everywhere in the state region.
    std::memset(proc, 0x77, kStateRegionSize);
    // The fill above stops at kStateRegionSize, so the routines and user words that Up registered
    // are still intact. They are copied here to show later that the open clears no further than
    // the region.
    VwRoutine routines[kSoRoutineSlots];
    std::memcpy(routines, proc->SoRoutineTable, sizeof routines);
    const uint64_t user1 = proc->user1, user2 = proc->user2;
    FilterProc* const self = proc->self;

    ASSERT_EQ(Open("SALES.DBD"), 0u);

    // The expected values follow from Sales: dataLength is 10 + 4 + 6 = 20, and each base lies two
    // bytes after the start of its length word, 88, 90 and 106.
    EXPECT_EQ(proc->fieldTablePos, 40);
    EXPECT_EQ(proc->fieldCount, 3);
    EXPECT_EQ(proc->dataLength, 20);
    EXPECT_EQ(proc->choiceBase, built.choiceBase);
    EXPECT_EQ(proc->nameBase, built.nameBase);
    EXPECT_EQ(proc->textBase, built.textBase);
    EXPECT_EQ(proc->choiceBase, 90);
    EXPECT_EQ(proc->nameBase, 92);
    EXPECT_EQ(proc->textBase, 108);
    EXPECT_EQ(proc->defStream, stream);
    // The data file is closed again by now, so the field is compared with the two special values
    // and not read through.
    EXPECT_NE(proc->dataStream, kNoStream);
    EXPECT_NE(proc->dataStream, nullptr);
    EXPECT_STREQ(proc->docName, "SALES.dbm");
    // The definition stream stands at the text pool.
    EXPECT_EQ(BufStreamTell(stream), built.textBase);

    // Everything else in the region is zero: the position block, the
    // window and its bounds, the value text, the reserved bytes.
    uint8_t region[kStateRegionSize];
    // Works on a copy, so that the fields expected to hold something can be blanked while proc
    // stays whole for the checks that follow. What is left in the copy must be zero.
    std::memcpy(region, proc, kStateRegionSize);
    // Turns the address of a field in proc into its offset in the region and blanks that many
    // bytes of the copy.
    auto clear = [&](const void* field, size_t size) {
        std::memset(region + (static_cast<const uint8_t*>(field) - reinterpret_cast<uint8_t*>(proc)), 0, size);
    };
    // Several sizes cover neighbours as well, so they depend on the order of the fields: 12 bytes
    // from choiceBase take in the three bases, 16 from defStream two 8-byte pointers, 4 from
    // fieldCount also dataLength. For docName just the nine characters of SALES.dbm are blanked,
    // so its closing zero and the bytes after it are still checked.
    clear(&proc->fieldTablePos, 4);
    clear(&proc->choiceBase, 12);
    clear(&proc->defStream, 16);
    clear(&proc->fieldCount, 4);
    clear(&proc->curDesc, sizeof proc->curDesc);
    clear(proc->docName, 9);
    for (size_t i = 0; i < kStateRegionSize; ++i) {
        ASSERT_EQ(region[i], 0) << "state region byte " << i;
    }
    uint8_t position[8];
    // Filled with a nonzero pattern first, so that a VwGetData that wrote nothing would be
    // noticed.
    std::memset(position, 0xCC, sizeof position);
    VwGetData(position, proc);
    EXPECT_THAT(position, ::testing::Each(0));

    // What follows the region survives.
    EXPECT_EQ(0, std::memcmp(routines, proc->SoRoutineTable, sizeof routines));
    EXPECT_EQ(proc->user1, user1);
    EXPECT_EQ(proc->user2, user2);
    EXPECT_EQ(proc->self, self);

    // The data file was opened once, by its whole name, and closed again.
    EXPECT_THAT(Opens(), ElementsAreArray({"open 1 \"SALES.dbm\" -> 0"}));
    EXPECT_EQ(files.OpenedCount(), 1u);
    EXPECT_EQ(files.log.Count(IoRoutine::kClose, "SALES.dbm"), 1u);
    // The open finds out that the data file can be opened and reads nothing from it. Other tests
    // can therefore use ten zero bytes as a data file.
    EXPECT_EQ(files.log.Count(IoRoutine::kRead, "SALES.dbm"), 0u);
}

// 128 fields of 255 bytes give 32640, still within the signed limit of 32767. One more gives
// 32895, which is stored as -32641, and the open answers 0 all the same.
TEST_F(StreamOpenTest, DataLengthIsASixteenBitSum) {
    const struct {
        std::vector<uint8_t> sizes;
        int16_t dataLength;
    } cases[] = {
        {{10, 4, 6}, 20},
        {{255}, 255},
        {std::vector<uint8_t>(128, 255), 32640},
        // 129 x 255 = 32895 does not fit: the sum wraps.
        {std::vector<uint8_t>(129, 255), static_cast<int16_t>(32895 - 65536)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizes.size());
        DatabaseBuilder db;
        for (size_t k = 0; k < c.sizes.size(); ++k) {
            db.AddField(de4test::TextField("F" + std::to_string(k), c.sizes[k]));
        }
        files.Add("SALES.dbm", Bytes(10, 0));
        Up(db.Definition());
        ASSERT_EQ(Open("SALES.DBD"), 0u);
        EXPECT_EQ(proc->fieldCount, static_cast<int16_t>(c.sizes.size()));
        EXPECT_EQ(proc->dataLength, c.dataLength);
    }
}

// Up is not called, so there is no document at all. The open still zeroes the state region and
// fills in the info record before it answers 10; docName stays empty too, unlike in the failures
// that come after a stream was given. What remains untouched is the routine table and the host,
// which gets no call.
TEST_F(StreamOpenTest, NullStreamAnswers10WithoutTouchingAnything) {
    std::memset(proc, 0x77, kStateRegionSize);
    VwRoutine routines[kSoRoutineSlots];
    std::memcpy(routines, proc->SoRoutineTable, sizeof routines);
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(VwStreamOpen(nullptr, 0, "SALES.DBD", &info, proc), 10u);
    ExpectInfo();
    const auto* region = reinterpret_cast<const uint8_t*>(proc);
    for (size_t i = 0; i < kStateRegionSize; ++i) {
        ASSERT_EQ(region[i], 0) << "state region byte " << i;
    }
    EXPECT_EQ(0, std::memcmp(routines, proc->SoRoutineTable, sizeof routines));
    EXPECT_TRUE(files.log.entries.empty());
}

TEST_F(StreamOpenTest, ASecondOpenStartsAfresh) {
    Install(Sales());
    ASSERT_EQ(Open("SALES.DBD"), 0u);
    // Values such as a record scan would leave behind. They are set by hand so that each has
    // something to lose when the same proc is opened again.
    proc->recordPos = 44;
    proc->recordCount = 2;
    proc->windowLen = 100;
    proc->windowPos = 7;
    proc->readingAll = 1;
    std::strcpy(proc->valueText, "left over");

    DatabaseBuilder one;
    one.AddField(de4test::TextField("ONLY", 7));
    const de4test::BuiltDatabase built = one.Build();
    files.Add("OTHER.dbm", built.data);
    Up(built.definition);
    // Up still stores the definition as SALES.DBD. That OTHER.dbm is found shows that the data
    // file's name is formed from the name passed to the open, not from the file behind the stream.
    ASSERT_EQ(Open("OTHER.DBD"), 0u);
    EXPECT_EQ(proc->fieldCount, 1);
    EXPECT_EQ(proc->dataLength, 7);
    EXPECT_EQ(proc->nameBase, built.nameBase);
    EXPECT_STREQ(proc->docName, "OTHER.dbm");
    EXPECT_EQ(proc->recordPos, 0);
    EXPECT_EQ(proc->recordCount, 0u);
    EXPECT_EQ(proc->windowLen, 0);
    EXPECT_EQ(proc->windowPos, 0);
    EXPECT_EQ(proc->readingAll, 0u);
    EXPECT_EQ(proc->valueText[0], 0);
}

// ---- the chain of length words --------------------------------------------

// A definition file written word by word: the filter must follow the words,
// and take the table from 40 whatever the chain says.
struct HandMade {
    Bytes bytes;
    explicit HandMade(size_t size) : bytes(size, 0) {}
    HandMade& Word(size_t at, int16_t value) {
        // Negative values go in as their 16-bit two's complement pattern, which lets a test write
        // a length that leads backwards.
        PutU16(bytes, at, static_cast<uint16_t>(value));
        return *this;
    }
    // A text descriptor of `size` bytes whose name is at nameBase + nameOffset.
    HandMade& Descriptor(size_t at, uint8_t size, uint16_t nameOffset = 0) {
        // Sets bytes 0 to 3 and byte 7 of the sixteen; the others keep the zeros from the
        // constructor. The descriptor must lie inside `bytes`, since nothing here makes the vector
        // grow.
        Word(at, static_cast<int16_t>(nameOffset));
        bytes[at + 2] = 1;
        bytes[at + 3] = size;
        bytes[at + 7] = size;
        return *this;
    }
};

TEST_F(StreamOpenTest, TableIsAlwaysAtForty) {
    // first block 4 bytes, second 2: tableLength lies at 10, far before 40.
    HandMade def(100);
    // Each length counts from the end of its own word: 0 + 2 + 4 = 6 for the second word, 6 + 2 +
    // 2 = 10 for the table length. The 32 found there means two descriptors, yet they are read
    // from 40 and not from 12, the place right after the word.
    def.Word(0, 4).Word(6, 2).Word(10, 32);
    def.Descriptor(40, 3).Descriptor(56, 5);
    def.Word(72, 6);   // choiceLength; choiceBase = 40 + 32 + 2 = 74
    def.Word(80, 10);  // nameLength at 74 + 6; nameBase 82
    def.Word(92, 0);   // textLength at 82 + 10; textBase 94
    files.Add("SALES.dbm", Bytes(10, 0));
    Up(def.bytes);
    ASSERT_EQ(Open("SALES.DBD"), 0u);
    EXPECT_EQ(proc->fieldTablePos, 40);
    EXPECT_EQ(proc->fieldCount, 2);
    EXPECT_EQ(proc->dataLength, 8);
    EXPECT_EQ(proc->choiceBase, 74);
    EXPECT_EQ(proc->nameBase, 82);
    EXPECT_EQ(proc->textBase, 94);
}

TEST_F(StreamOpenTest, TableLengthFortyGivesTwoDescriptorsAndChoiceWordAt72) {
    HandMade def(100);
    // The words lie at 0, 20 and 38, since 0 + 2 + 18 = 20 and 20 + 2 + 16 = 38. 40 / 16 gives two
    // whole descriptors, which end at 72, and the choice length is read there. choiceBase is
    // reckoned from the full table length all the same: 40 + 40 + 2 = 82.
    def.Word(0, 18).Word(20, 16).Word(38, 40);
    def.Descriptor(40, 3).Descriptor(56, 5);
    def.Word(72, 4);           // choiceLength, where the second descriptor ends
    // Taken as the choice length, 0x7000 would send the walk far past the end of this 100-byte
    // file and the open would fail.
    def.Word(80, 0x7000);      // where 40 + tableLength would put it: not read
    def.Word(86, 6);           // nameLength at choiceBase 82 + 4; nameBase 88
    def.Word(94, 3);           // textLength at 88 + 6; textBase 96
    files.Add("SALES.dbm", Bytes(10, 0));
    Up(def.bytes);
    ASSERT_EQ(Open("SALES.DBD"), 0u);
    EXPECT_EQ(proc->fieldCount, 2);
    EXPECT_EQ(proc->choiceBase, 82);
    EXPECT_EQ(proc->nameBase, 88);
    EXPECT_EQ(proc->textBase, 96);
}

TEST_F(StreamOpenTest, TableLengthFortyFromTheBuilder) {
    // The same rule on a built file: the padding after two descriptors
    // holds the word the filter reads; the builder's own word is at 80.
    DatabaseBuilder db;
    db.AddField(de4test::TextField("A", 3));
    db.AddField(de4test::TextField("B", 5));
    db.layout.tableLength = 40;
    // Eight bytes fill the gap between 32 bytes of descriptors and a table length of 40. The first
    // two are read as a choice length of 0, so the name length word is looked for at 82. The
    // 0x1234 in the builder's own word would lead past the end of the file if it were used.
    db.layout.tablePadding = {0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    db.layout.choiceLength = 0x1234;
    const de4test::BuiltDatabase built = Install(db);
    ASSERT_EQ(built.choiceBase, 82);
    ASSERT_EQ(Open("SALES.DBD"), 0u);
    EXPECT_EQ(proc->fieldCount, 2);
    EXPECT_EQ(proc->choiceBase, 82);
    EXPECT_EQ(proc->nameBase, built.nameBase);
    EXPECT_EQ(proc->textBase, built.textBase);
}

TEST_F(StreamOpenTest, NegativeLengthWordsMoveBackwards) {
    // 104 bytes are just enough for the second length word at 102.
    HandMade def(104);
    def.Word(0, 100);             // second length word at 102
    def.Word(102, -70);           // tableLength at 100 + 2 + 2 - 70 = 34
    def.Word(34, 16);
    def.Descriptor(40, 9);
    // attr14 of the descriptor is not read: it doubles as nameLength.
    def.Word(56, -4);             // choiceLength; choiceBase 58
    def.Word(54, 6);              // nameLength at 58 - 4; nameBase 56
    def.Word(62, 0);              // textLength at 56 + 6; textBase 64
    files.Add("SALES.dbm", Bytes(10, 0));
    Up(def.bytes);
    ASSERT_EQ(Open("SALES.DBD"), 0u);
    EXPECT_EQ(proc->fieldCount, 1);
    EXPECT_EQ(proc->dataLength, 9);
    EXPECT_EQ(proc->choiceBase, 58);
    // nameBase lies below choiceBase here and on top of the choice length word itself. The bases
    // need not rise, and the parts of the file may overlap.
    EXPECT_EQ(proc->nameBase, 56);
    EXPECT_EQ(proc->textBase, 64);
}

// ---- statuses 10 and 9 -----------------------------------------------------

// How far the open got before it failed: the fields set by then keep their
// values (nothing is undone). kScanned: every descriptor was read.
enum class Reached { kNothing, kCount, kScanned, kChoice, kName };

// One way for the open to fail: `shape` alters the Sales database, and faultRoutine with faultAt
// makes the host's n-th call of that routine fail. Status 10 belongs to the first length word, 9
// to what comes after it in the definition file.
struct FailureCase {
    const char* what;
    std::function<void(DatabaseBuilder&)> shape;
    IoRoutine faultRoutine;
    uint64_t faultAt;  // 0: no fault
    uint32_t status;
    Reached reached;
    std::string lastCall;  // when not empty: the last host call of the open
};

TEST_F(StreamOpenTest, EveryFailureWithItsCause) {
    // Replaces the builder by a new one with the same fields, except that field k gets the given
    // type. Records and layout settings of the old builder are not carried over.
    auto fieldType = [](size_t k, uint8_t type) {
        return [k, type](DatabaseBuilder& db) {
            DatabaseBuilder fresh;
            for (size_t i = 0; i < db.fields().size(); ++i) {
                de4test::FieldSpec f = db.fields()[i];
                if (i == k) {
                    f.fieldType = type;
                }
                fresh.AddField(f);
            }
            db = fresh;
        };
    };
    // The cuts meant for length words leave one byte of the word: 89 keeps the first byte of the
    // word at 88. Half a word must fail just as a missing one does.
    auto cut = [](size_t at) { return [at](DatabaseBuilder& db) { db.layout.truncateAt = at; }; };
    auto none = [](DatabaseBuilder&) {};
    // The routine named here does not matter, because faultAt is 0 in those cases and no fault is
    // armed.
    const IoRoutine kNoFault = IoRoutine::kUnused;
    // The backward seeks come from the same sums as the walk: a first length of -10 gives 0 + 2 -
    // 10 = -8; lengths 0 and -10 give 2 + 2 - 10 = -6; a choice length of -200 gives 90 - 200 =
    // -110; a name length of -200 gives 92 - 200 = -108. Table lengths 0, 15 and -1 hold no whole
    // descriptor, and -16 makes the count negative.
    const FailureCase cases[] = {
        {"empty file", cut(0), kNoFault, 0, 10, Reached::kNothing, ""},
        {"one-byte file", cut(1), kNoFault, 0, 10, Reached::kNothing, ""},
        {"positioning at 0 fails", none, IoRoutine::kSeek, 1, 10, Reached::kNothing,
         "seek SALES.DBD 0 0 -> 1 (injected)"},
        {"first read fails", none, IoRoutine::kRead, 1, 10, Reached::kNothing, ""},
        {"second length word cut", cut(21), kNoFault, 0, 9, Reached::kNothing, ""},
        {"second length word before the start",
         [](DatabaseBuilder& db) { db.layout.firstBlockLength = -10; }, kNoFault, 0, 9,
         Reached::kNothing, "seek SALES.DBD 0 -8 -> 1"},
        {"table length word cut", cut(39), kNoFault, 0, 9, Reached::kNothing, ""},
        {"table length word before the start",
         [](DatabaseBuilder& db) {
             db.layout.firstBlockLength = 0;
             db.layout.secondBlockLength = -10;
         },
         kNoFault, 0, 9, Reached::kNothing, "seek SALES.DBD 0 -6 -> 1"},
        {"table length 0", [](DatabaseBuilder& db) { db.layout.tableLength = 0; }, kNoFault, 0,
         9, Reached::kCount, ""},
        {"table length 15", [](DatabaseBuilder& db) { db.layout.tableLength = 15; }, kNoFault, 0,
         9, Reached::kCount, ""},
        {"table length -1", [](DatabaseBuilder& db) { db.layout.tableLength = -1; }, kNoFault, 0,
         9, Reached::kCount, ""},
        {"table length -16", [](DatabaseBuilder& db) { db.layout.tableLength = -16; }, kNoFault,
         0, 9, Reached::kCount, ""},
        {"positioning at 40 fails", cut(40), IoRoutine::kSeek, 2, 9, Reached::kCount,
         "seek SALES.DBD 0 40 -> 1 (injected)"},
        {"second descriptor cut after 10 bytes", cut(40 + 16 + 10), kNoFault, 0, 9,
         Reached::kCount, ""},
        {"field type 9 in the last descriptor", fieldType(2, 9), kNoFault, 0, 9, Reached::kCount,
         ""},
        {"field type 9 in the first descriptor", fieldType(0, 9), kNoFault, 0, 9,
         Reached::kCount, ""},
        {"field type 255 in the middle", fieldType(1, 255), kNoFault, 0, 9, Reached::kCount, ""},
        {"choice length word cut", cut(89), kNoFault, 0, 9, Reached::kScanned, ""},
        {"name length word cut", cut(91), kNoFault, 0, 9, Reached::kChoice, ""},
        {"name length word before the start",
         [](DatabaseBuilder& db) { db.layout.choiceLength = -200; }, kNoFault, 0, 9,
         Reached::kChoice, "seek SALES.DBD 0 -110 -> 1"},
        {"text length word cut", cut(107), kNoFault, 0, 9, Reached::kName, ""},
        {"text length word before the start",
         [](DatabaseBuilder& db) { db.layout.nameLength = -200; }, kNoFault, 0, 9,
         Reached::kName, "seek SALES.DBD 0 -108 -> 1"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        DatabaseBuilder db = Sales();
        c.shape(db);
        const de4test::BuiltDatabase built = Install(db);
        if (c.faultAt != 0) {
            // Armed after Install, because Up fetches the handle; before it, doc would be null in
            // the first case.
            doc->FailAt(c.faultRoutine, c.faultAt);
        }
        EXPECT_EQ(Open("SALES.DBD"), c.status);
        if (!c.lastCall.empty()) {
            ASSERT_FALSE(files.log.entries.empty());
            EXPECT_EQ(de4test::CallLog::Render(files.log.entries.back()), c.lastCall);
        }
        EXPECT_THAT(Opens(), IsEmpty()) << "no data file is tried";
        EXPECT_EQ(proc->defStream, stream);
        if (c.reached < Reached::kScanned) {
            // Before or in the descriptor scan: no descriptor is current.
            EXPECT_EQ(proc->curDesc, nullptr);
        }
        // The name is copied in before the walk and gets its new extension after it, so a failure
        // in the definition file leaves the name as it was given.
        EXPECT_STREQ(proc->docName, "SALES.DBD");
        // 48 is three descriptors of 16 bytes, the table length of Sales when a case sets none.
        const int16_t tableLength = db.layout.tableLength.value_or(48);
        const bool counted = c.reached >= Reached::kCount;
        EXPECT_EQ(proc->fieldTablePos, counted ? 40 : 0);
        // The count is stored even when it is refused, and the division drops the remainder toward
        // zero: 15 and -1 both give 0, -16 gives -1.
        EXPECT_EQ(proc->fieldCount, counted ? tableLength / 16 : 0);
        EXPECT_EQ(proc->choiceBase, c.reached >= Reached::kChoice ? 40 + tableLength + 2 : 0);
        EXPECT_EQ(proc->nameBase, c.reached >= Reached::kName ? built.nameBase : 0);
        // In each case here the text length word, the last of the chain, was not read, so its base
        // was never set.
        EXPECT_EQ(proc->textBase, 0);
    }
}

// The text length word must be readable, but its value moves nothing: textBase is 106 + 2 whatever
// it says, and the 500 bytes it promises are not looked for.
TEST_F(StreamOpenTest, TextPoolNeedNotBeThere) {
    DatabaseBuilder db = Sales();
    db.layout.truncateAt = 108;  // right after the text length word
    db.layout.textLength = 500;
    Install(db);
    EXPECT_EQ(Open("SALES.DBD"), 0u);
    EXPECT_EQ(proc->textBase, 108);
}

// ---- the data file's name, status 12 ---------------------------------------

struct NameCase {
    const char* what;
    std::string name;
    std::string dataFile;  // the one data file present ("" for none)
    uint32_t status;
    std::string docName;   // afterwards
    std::vector<std::string> opens;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST_F(StreamOpenTest, DataFileNameForms) {
    // docName holds 19 characters and a closing zero. What counts is the length with the new
    // extension: a dot at 15 gives 15 + 4 = 19 characters, which fits, a dot at 16 gives 20, which
    // does not, although the given name has 19 in both cases.
    const std::string nineteenDot15 = "ABCDEFGHIJKLMNO.DBD";   // 19 characters, dot at 15
    const std::string nineteenDot16 = "ABCDEFGHIJKLMNOP.DB";   // 19 characters, dot at 16
    const std::string twenty = "ABCDEFGHIJKLMNOP.DBD";         // 20 characters
    const std::string long300 = Repeat('X', 296) + ".DBD";
    // Each form of the name is tried first as a plain open with the whole path, then through the
    // document's handle with the last path part alone; the lower-case extension goes before the
    // upper-case one. When nothing is found, docName keeps the last form tried. Names with no dot,
    // with their only dot in first place or too long are refused before any open. In most of those
    // cases the data file is present, so that the refusal cannot be put down to a missing file.
    const NameCase cases[] = {
        {"lower-case extension first", "SALES.DBD", "SALES.dbm", 0, "SALES.dbm",
         {"open 1 \"SALES.dbm\" -> 0"}},
        {"upper-case data file only", "SALES.DBD", "SALES.DBM", 0, "SALES.DBM",
         {"open 1 \"SALES.dbm\" -> 2", "open SALES.DBD 9 \"SALES.dbm\" -> 2",
          "open 1 \"SALES.DBM\" -> 0"}},
        {"no data file", "SALES.DBD", "", 12, "SALES.DBM",
         {"open 1 \"SALES.dbm\" -> 2", "open SALES.DBD 9 \"SALES.dbm\" -> 2",
          "open 1 \"SALES.DBM\" -> 2", "open SALES.DBD 9 \"SALES.DBM\" -> 2"}},
        {"short extension grows", "A.B", "A.dbm", 0, "A.dbm", {"open 1 \"A.dbm\" -> 0"}},
        {"empty extension grows", "A.", "A.dbm", 0, "A.dbm", {"open 1 \"A.dbm\" -> 0"}},
        {"long extension is cut", "SALES.DATA", "SALES.dbm", 0, "SALES.dbm",
         {"open 1 \"SALES.dbm\" -> 0"}},
        {"only the last dot counts", "OLD.SALES.DBD", "OLD.SALES.dbm", 0, "OLD.SALES.dbm",
         {"open 1 \"OLD.SALES.dbm\" -> 0"}},
        {"dot in a directory part", "DIR.V2/SALES", "DIR.dbm", 0, "DIR.dbm",
         {"open 1 \"DIR.dbm\" -> 0"}},
        {"path: found beside the definition file", "C:\\DB\\SALES.DBD", "SALES.dbm", 0,
         "C:\\DB\\SALES.dbm",
         {"open 1 \"C:\\DB\\SALES.dbm\" -> 2", "open SALES.DBD 9 \"SALES.dbm\" -> 0"}},
        {"only dot first", ".PROFILE", ".dbm", 12, ".PROFILE", {}},
        {"no dot", "NODOT", "NODOT.dbm", 12, "NODOT", {}},
        {"empty name", "", ".dbm", 12, "", {}},
        {"19 characters, dot at 15: fits", nineteenDot15, "ABCDEFGHIJKLMNO.dbm", 0,
         "ABCDEFGHIJKLMNO.dbm", {"open 1 \"ABCDEFGHIJKLMNO.dbm\" -> 0"}},
        {"19 characters, dot at 16: would not fit", nineteenDot16, "ABCDEFGHIJKLMNOP.dbm", 12,
         nineteenDot16, {}},
        {"20 characters", twenty, "ABCDEFGHIJKLMNOP.dbm", 12, twenty.substr(0, 19), {}},
        {"300 characters", long300, "", 12, long300.substr(0, 19), {}},
    };
    const de4test::BuiltDatabase built = Sales().Build();
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes away what earlier cases added. A leftover SALES.dbm, say, would be found first and
        // hide the upper-case case.
        files.Remove("SALES.dbm");
        for (const char* n : {"SALES.DBM", "A.dbm", "OLD.SALES.dbm", "DIR.dbm", ".dbm",
                              "NODOT.dbm", "ABCDEFGHIJKLMNO.dbm", "ABCDEFGHIJKLMNOP.dbm"}) {
            files.Remove(n);
        }
        if (!c.dataFile.empty()) {
            files.Add(c.dataFile, built.data);
        }
        Up(built.definition);
        EXPECT_EQ(Open(c.name.c_str()), c.status);
        EXPECT_EQ(std::string(proc->docName), c.docName);
        EXPECT_EQ(proc->docName[kDocNameSize - 1], 0) << "docName always ends with a zero";
        EXPECT_THAT(Opens(), ElementsAreArray(c.opens));
        // Nothing behind docName was written.
        for (char ch : proc->valueText) {
            ASSERT_EQ(ch, 0);
        }
        // Cases with an empty list were refused before any open was tried, so dataStream is
        // checked just where there was an attempt.
        if (c.status == 12 && !c.opens.empty()) {
            EXPECT_EQ(proc->dataStream, kNoStream);
        }
        EXPECT_EQ(files.StillOpenCount(), 0u);
    }
}

// The name is judged after the definition file has been walked. A name that would give 12 by
// itself therefore still gives 10 for a cut first word and 9 for an empty table.
TEST_F(StreamOpenTest, LongNamesKeepTheEarlierStatuses) {
    const std::string twenty = "ABCDEFGHIJKLMNOP.DBD";
    DatabaseBuilder db = Sales();
    db.layout.truncateAt = 1;
    Install(db);
    EXPECT_EQ(Open(twenty.c_str()), 10u);

    db = Sales();
    db.layout.tableLength = 0;
    Install(db);
    EXPECT_EQ(Open(twenty.c_str()), 9u);
    // Opened again on the same stream without a new Up: the walk goes back to position 0 by
    // itself, otherwise the status could not be 9 again.
    EXPECT_EQ(Open("ABCDEFGHIJKLMNOP.DB"), 9u);
}

TEST_F(StreamOpenTest, DataFileWhoseStreamCannotBeMadeIsClosedAgain) {
    Install(Sales());
    // Armed after Install, so that the first allocation counted is one the open makes. That it
    // strikes the data file's stream means the walk along the definition file allocates nothing
    // before it.
    ProcessHeapFailAt(1);  // the record of the data file's stream
    EXPECT_EQ(Open("SALES.DBD"), 12u);
    ProcessHeapFailAt(0);
    EXPECT_EQ(files.OpenedCount(), 1u);
    EXPECT_EQ(files.StillOpenCount(), 0u);
    // The file was there as SALES.dbm, but without a stream that attempt counts as a miss, and the
    // open goes on to the upper-case form, which does not exist.
    EXPECT_STREQ(proc->docName, "SALES.DBM");
}

}  // namespace
