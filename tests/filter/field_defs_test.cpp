// The field definitions handed to the host: the five words per field kind,
// and what VwStreamSection sends, in which order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "definition/field_defs.h"
#include "input/buf_stream.h"
#include "processheap.h"
#include "de_builder.h"
#include "support/memory_handle.h"
#include "support/output_recorder.h"
#include "vantric.h"

namespace {

// The six byte-sized members are copied into a FieldDesc, and the five words after them are what
// FieldDefWords must make of it. The name in front appears only in the failure trace.
struct WordsCase {
    const char* what;
    uint8_t fieldType, subKind, width, places, format, size;
    uint32_t valueForm, numberStyle, numberFlags, valueLength, displayCode;
};

// One row per line of the table of kinds, plus the boundaries in it.
const WordsCase kWordsCases[] = {
    // number, kind 0: integers of size 1, 2, 4; 8-byte values of size 8
    {"number kind 0 size 8", 3, 0, 10, 0, 0, 8, 4, 0, 8, 0, 2},
    {"number kind 0 size 2", 3, 0, 10, 0, 0, 2, 0, 0, 8, 0, 2},
    {"number kind 0 size 1", 3, 0, 3, 0, 0, 1, 0, 0, 8, 0, 2},
    {"number kind 0 size 4", 3, 0, 10, 2, 0, 4, 0, 0, 8, 0, 2},
    // kinds 1 and 2 announce width - places - 1, never below 0
    {"number kind 1 size 8", 3, 1, 10, 2, 0, 8, 4, 4, 8, 7, 2},
    {"number kind 1 size 4", 3, 1, 10, 2, 0, 4, 2, 4, 8, 7, 2},
    {"number kind 1 narrow", 3, 1, 3, 5, 0, 4, 2, 4, 8, 0, 2},
    {"number kind 1 exactly 0", 3, 1, 3, 2, 0, 4, 2, 4, 8, 0, 2},
    {"number kind 1 size 6", 3, 1, 12, 0, 0, 6, 2, 4, 8, 11, 2},
    {"number kind 2 size 8", 3, 2, 10, 2, 0, 8, 4, 4, 8, 7, 1},
    {"number kind 2 size 4", 3, 2, 9, 3, 0, 4, 2, 4, 8, 5, 1},
    {"number kind 2 width 0", 3, 2, 0, 0, 0, 4, 2, 4, 8, 0, 1},
    {"number kind 3", 3, 3, 10, 2, 0, 8, 0, 0, 8, 0, 2},
    {"number kind 255", 3, 255, 10, 2, 0, 4, 0, 0, 8, 0, 2},
    // numeric strings by format
    {"numeric string format 3", 2, 0, 10, 0, 3, 10, 11, 0, 0, 12, 1},
    {"numeric string format 4", 2, 0, 10, 0, 4, 10, 11, 0, 0, 14, 1},
    {"numeric string format 127", 2, 9, 10, 0, 127, 14, 11, 0, 0, 14, 1},
    {"numeric string format 0", 2, 0, 10, 0, 0, 6, 11, 0, 0, 10, 1},
    {"numeric string format 5", 2, 0, 10, 0, 5, 6, 11, 0, 0, 10, 1},
    {"numeric string format 255 width 255", 2, 0, 255, 0, 255, 6, 11, 0, 0, 255, 1},
    {"numeric string format 4 width 255", 2, 0, 255, 0, 4, 6, 11, 0, 0, 259, 1},
    // choices by width, dates and times as their eight characters
    {"choice", 8, 0, 12, 0, 3, 2, 11, 0, 0, 12, 1},
    {"date", 4, 0, 8, 0, 0, 6, 11, 0, 0, 8, 1},
    {"time", 5, 0, 8, 0, 0, 6, 11, 0, 0, 8, 1},
    // text and the kinds without conversion by size
    {"text", 1, 0, 20, 0, 0, 30, 11, 0, 0, 30, 1},
    {"kind 0", 0, 0, 20, 0, 0, 5, 11, 0, 0, 5, 1},
    {"kind 6", 6, 2, 20, 3, 4, 7, 11, 0, 0, 7, 1},
    {"kind 7", 7, 1, 20, 2, 127, 9, 11, 0, 0, 9, 1},
};

// Lengths are worked out beyond byte range. Width 3 with 5 places gives 3 - 5 - 1 = -3 and is held
// at 0, and a format 4 string of width 255 gives 255 + 4 = 259, which a byte would wrap to 3.
TEST(FieldDefWords, FiveWordsByKind) {
    for (const WordsCase& c : kWordsCases) {
        SCOPED_TRACE(c.what);
        // Members not set from the row stay zero, so that a result can depend only on the six
        // values given.
        FieldDesc desc{};
        desc.fieldType = c.fieldType;
        desc.subKind = c.subKind;
        desc.width = c.width;
        desc.places = c.places;
        desc.format = c.format;
        desc.size = c.size;
        // A record left over from a number field: every word must be set.
        FieldDefRecord def;
        // A word that FieldDefWords leaves alone would read 0x5A5A5A5A, which no row expects.
        // Zeroing the record instead would hide a missing store of 0.
        std::memset(&def, 0x5A, sizeof def);
        FieldDefWords(desc, &def);
        EXPECT_EQ(def.valueForm, c.valueForm);
        EXPECT_EQ(def.numberStyle, c.numberStyle);
        EXPECT_EQ(def.numberFlags, c.numberFlags);
        EXPECT_EQ(def.valueLength, c.valueLength);
        EXPECT_EQ(def.displayCode, c.displayCode);
    }
}

// ---- VwStreamSection -------------------------------------------------------

using de4test::Bytes;
using de4test::DatabaseBuilder;
using de4test::IoRoutine;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Each test builds a database, calls Open, which goes through the same steps as a host, and then
// asks for the definitions. The recorder keeps the routine calls in order, and TearDown checks
// that nothing was left allocated or open.
class StreamSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Which seeks reach the host depends on how much the stream buffers, and
        // FailedPositioningStopsAtOnce counts them, so an earlier setting must not carry over.
        VantricClearOption(VANTRIC_OPTION_BUFFER_KB);
        proc = VwAllocProc();
        ASSERT_NE(proc, nullptr);
    }

    void TearDown() override {
        // Compared while the stream is still up, since liveBefore was taken in that state too.
        // Closing the stream first would lower the count.
        EXPECT_EQ(ProcessHeapLiveCount(), liveBefore);
        if (stream != nullptr) {
            IOHandle* io = nullptr;
            VwLocalDown(stream, &io);
        }
        EXPECT_EQ(files.StillOpenCount(), 0u);
        VwFreeProc(proc);
    }

    // Opens the built database as SALES.DBD; the recorder is registered.
    de4test::BuiltDatabase Open(const DatabaseBuilder& db) {
        const de4test::BuiltDatabase built = db.Install(files);
        doc = files.Handle("SALES.DBD");
        VwLocalUp(doc->io_handle(), &stream, proc);
        // Must come after VwLocalUp, which resets the routines to the do-nothing one; registered
        // earlier, the recorder would receive nothing.
        out.Register(proc);
        FileInfoRecord info{};
        EXPECT_EQ(VwStreamOpen(stream, 0, "SALES.DBD", &info, proc), 0u);
        // Taken only after the open, so the blocks that the open database holds are part of the
        // baseline and only later allocations count as left behind.
        liveBefore = ProcessHeapLiveCount();
        files.log.Clear();
        return built;
    }

    // Leaves out the section, begin, end and param calls, for tests that care only about the
    // definitions and their order.
    std::vector<std::string> DefLines() const {
        std::vector<std::string> lines;
        for (const auto& e : out.events) {
            if (e.kind == de4test::OutputEvent::Kind::kFieldDef) {
                lines.push_back(de4test::OutputRecorder::Render(e));
            }
        }
        return lines;
    }

    de4test::MemoryFiles files;
    de4test::OutputRecorder out;
    de4test::MemoryHandle* doc = nullptr;
    FilterProc* proc = nullptr;
    BufStream* stream = nullptr;
    int64_t liveBefore = 0;
};

// Fixes the whole sequence: section first, one definition per field between begin and end, and
// param last. PRICE is a money field of width 10 with 2 places, so its length is 10 - 2 - 1 = 7
// and its code is 1, where the fixed-point field in the next test has code 2.
TEST_F(StreamSectionTest, RoutineOrderWithArgumentsAndUserWords) {
    DatabaseBuilder db;
    db.AddField(de4test::TextField("NAME", 30, 20));
    db.AddField(de4test::IntField("QTY", 2));
    db.AddField(de4test::FloatField("PRICE", 8, 2, de4test::kNumberMoney, 10));
    Open(db);
    EXPECT_EQ(VwStreamSection(stream, proc), 0u);
    EXPECT_THAT(out.Lines(),
                ElementsAre("section 2 0 0", "begin defs",
                            "def \"NAME\" width 20 form 11 style 0 flags 0 len 30 code 1 size 68",
                            "def \"QTY\" width 6 form 0 style 0 flags 8 len 0 code 2 size 68",
                            "def \"PRICE\" width 10 form 4 style 4 flags 8 len 7 code 1 size 68",
                            "end defs", "param 84 2154340 0 0"));
    EXPECT_EQ(out.BadUserWordCount(), 0u);
    // FieldDefsEmit is passed only the instance record and takes the stream from this member, so
    // VwStreamSection has to set it first.
    EXPECT_EQ(proc->defStream, stream);
}

// All the fields go into one database, so each definition follows one of another kind and
// leftovers would show. The length has several sources: PHONE has 10 + 4 = 14, SSN 11 + 2 = 13, C
// its width of 12 although it stores 2 bytes, and PIC 3 although its width is 5.
TEST_F(StreamSectionTest, DefinitionsByKindThroughTheWholePath) {
    const struct {
        de4test::FieldSpec field;
        const char* def;
    } cases[] = {
        {de4test::IntField("I8", 8), "def \"I8\" width 20 form 4 style 0 flags 8 len 0 code 2 size 68"},
        // A text field after a number field keeps nothing of it.
        {de4test::TextField("T", 30, 20), "def \"T\" width 20 form 11 style 0 flags 0 len 30 code 1 size 68"},
        {de4test::FloatField("F", 4, 2, de4test::kNumberFixed, 10),
         "def \"F\" width 10 form 2 style 4 flags 8 len 7 code 2 size 68"},
        {de4test::FloatField("N", 4, 5, de4test::kNumberFixed, 3),
         "def \"N\" width 3 form 2 style 4 flags 8 len 0 code 2 size 68"},
        {de4test::IntField("I2", 2), "def \"I2\" width 6 form 0 style 0 flags 8 len 0 code 2 size 68"},
        {de4test::NumStringField("PHONE", de4test::kFormatPhone, 10, 10),
         "def \"PHONE\" width 10 form 11 style 0 flags 0 len 14 code 1 size 68"},
        {de4test::NumStringField("SSN", de4test::kFormatTaxId, 9, 11),
         "def \"SSN\" width 11 form 11 style 0 flags 0 len 13 code 1 size 68"},
        {de4test::PictureField("PIC", "(000)", 3), "def \"PIC\" width 5 form 11 style 0 flags 0 len 3 code 1 size 68"},
        {de4test::ChoiceField("C", {"RED", "GREEN"}, 2, 12),
         "def \"C\" width 12 form 11 style 0 flags 0 len 12 code 1 size 68"},
        {de4test::DateField("D"), "def \"D\" width 8 form 11 style 0 flags 0 len 8 code 1 size 68"},
        {de4test::TimeField("TM"), "def \"TM\" width 8 form 11 style 0 flags 0 len 8 code 1 size 68"},
    };
    DatabaseBuilder db;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        db.AddField(c.field);
        // Fields and expected lines are added in step, because the definitions must come out in
        // the order of the fields.
        expected.push_back(c.def);
    }
    Open(db);
    VwStreamSection(stream, proc);
    EXPECT_THAT(DefLines(), ElementsAreArray(expected));
}

// The name member has 40 bytes, 39 characters and a closing zero. Of the 45 characters here the
// last six are dropped, while a name of exactly 39 comes through whole.
TEST_F(StreamSectionTest, NamesAreCutAtThirtyNineAndZeroFilled) {
    const std::string name45 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi";
    const std::string name39 = name45.substr(0, 39);
    ASSERT_EQ(name45.size(), 45u);
    DatabaseBuilder db;
    db.AddField(de4test::TextField(name45, 5));
    db.AddField(de4test::TextField("", 5));
    db.AddField(de4test::TextField("DESCRIPTION", 5));
    db.AddField(de4test::TextField("PRICE", 5));
    db.AddField(de4test::TextField(name39, 5));
    Open(db);
    VwStreamSection(stream, proc);
    const std::vector<FieldDefRecord> defs = out.FieldDefs();
    ASSERT_EQ(defs.size(), 5u);
    // Compares all 40 bytes rather than the text up to the first zero, so that remains of an
    // earlier, longer name behind a short one are noticed.
    auto expectName = [](const FieldDefRecord& def, const std::string& name) {
        char want[40] = {};
        std::memcpy(want, name.data(), name.size());
        EXPECT_EQ(0, std::memcmp(def.fieldName, want, sizeof want)) << name;
    };
    expectName(defs[0], name39);
    expectName(defs[1], "");
    expectName(defs[2], "DESCRIPTION");
    expectName(defs[3], "PRICE");  // followed by 35 zero bytes, nothing of DESCRIPTION
    expectName(defs[4], name39);
}

TEST_F(StreamSectionTest, NameRunningIntoTheEndOfTheFileIsFilledWith255) {
    DatabaseBuilder db;
    db.AddField(de4test::TextField("FIRST", 5));
    db.AddField(de4test::TextField("LAST", 5));
    db.layout.trailer = {'X', 'Y'};
    // The second name is taken from the file's last two bytes.
    const de4test::BuiltDatabase first = db.Build();
    de4test::FieldSpec last = db.fields()[1];
    // Name offsets count from nameBase, not from the start of the file. The result holds only as
    // long as the second build has the same length as the first, which is why the layout is copied
    // across below.
    last.nameOffset = static_cast<uint16_t>(first.definition.size() - 2 - first.nameBase);
    DatabaseBuilder fixed;
    fixed.AddField(db.fields()[0]);
    fixed.AddField(last);
    fixed.layout = db.layout;
    Open(fixed);
    VwStreamSection(stream, proc);
    const std::vector<FieldDefRecord> defs = out.FieldDefs();
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_STREQ(defs[0].fieldName, "FIRST");
    uint8_t want[40];
    want[0] = 'X';
    want[1] = 'Y';
    // The name has no closing zero before the file ends, so it runs to its full length: two real
    // characters and 37 bytes of 255 make 39, and the zero at index 39 still closes it.
    std::memset(want + 2, 0xFF, 37);
    want[39] = 0;
    EXPECT_EQ(0, std::memcmp(defs[1].fieldName, want, sizeof want));
}

TEST_F(StreamSectionTest, StreamIsPutBackWhereItStood) {
    DatabaseBuilder db;
    db.AddField(de4test::TextField("A", 5));
    db.AddField(de4test::TextField("B", 5));
    const de4test::BuiltDatabase built = Open(db);
    EXPECT_EQ(BufStreamTell(stream), built.textBase);
    VwStreamSection(stream, proc);
    EXPECT_EQ(BufStreamTell(stream), built.textBase);
    // A second position, unrelated to the tables, shows that the stream goes back to where the
    // caller had it and not to a fixed place such as textBase.
    ASSERT_EQ(BufStreamSeek(stream, 7), 0u);
    VwStreamSection(stream, proc);
    EXPECT_EQ(BufStreamTell(stream), 7);
    // Two calls with two fields each. The second call also shows that the list can be sent again
    // from the start.
    EXPECT_EQ(out.Count(de4test::OutputEvent::Kind::kFieldDef), 4u);
}

TEST_F(StreamSectionTest, NoFieldsStillBeginsAndEnds) {
    DatabaseBuilder db;
    db.AddField(de4test::TextField("A", 5));
    Open(db);
    // The count is signed, so a negative one must act like 0 and not like a large unsigned number.
    // It is set by hand after a normal open, and FieldDefsEmit is called directly, so no section
    // or param line appears.
    for (int16_t count : {0, -3}) {
        out.ClearEvents();
        proc->fieldCount = count;
        EXPECT_EQ(FieldDefsEmit(proc), 0);
        EXPECT_THAT(out.Lines(), ElementsAre("begin defs", "end defs"));
    }
}

TEST_F(StreamSectionTest, UnregisteredRoutinesAreTheDoNothingRoutine) {
    DatabaseBuilder db;
    db.AddField(de4test::TextField("A", 5));
    Open(db);
    BufStream* stream2 = nullptr;
    // The same instance record is used for a second stream, which drops the recorder registered by
    // Open. The call below must then run to its end and return 0 without an event.
    VwLocalUp(doc->io_handle(), &stream2, proc);  // resets every routine
    EXPECT_EQ(VwStreamSection(stream, proc), 0u);
    EXPECT_TRUE(out.events.empty());
    IOHandle* io = nullptr;
    // TearDown takes down only the fixture's own stream and compares the heap count before doing
    // so, so the second one has to go here.
    VwLocalDown(stream2, &io);
}

// Names beyond the first 2048 bytes of the file, so that reaching them,
// and coming back to the table afterwards, takes a host seek.
DatabaseBuilder FarNames(bool firstFar, bool secondFar) {
    DatabaseBuilder db;
    db.AddField(de4test::TextField("NEAR1", 5));
    db.AddField(de4test::TextField("NEAR2", 5));
    db.layout.trailer = Bytes(3000, 'z');
    const std::string farName = "FARNAME";
    db.layout.trailer.insert(db.layout.trailer.end(), farName.begin(), farName.end());
    db.layout.trailer.push_back(0);
    const de4test::BuiltDatabase first = db.Build();
    // The 8 bytes are the seven characters of FARNAME and its closing zero, which are the last in
    // the file. As the offset comes from a first build, the second must have the same layout.
    const auto farOffset = static_cast<uint16_t>(first.definition.size() - 8 - first.nameBase);
    DatabaseBuilder fixed;
    for (size_t k = 0; k < 2; ++k) {
        de4test::FieldSpec f = db.fields()[k];
        // A field not chosen here keeps the near name, which the stream can reach without asking
        // the host to seek.
        if ((k == 0 && firstFar) || (k == 1 && secondFar)) {
            f.nameOffset = farOffset;
        }
        fixed.AddField(f);
    }
    fixed.layout = db.layout;
    return fixed;
}

// The number of the failing seek picks the step. With a far first name, seek 1 goes to the name
// and seek 2 back to the next descriptor, so failing the second still lets FARNAME out. With a far
// second name, seek 1 goes to the name and seek 2 puts the stream back. A failure before the end
// of the list leaves out "end defs".
TEST_F(StreamSectionTest, FailedPositioningStopsAtOnce) {
    const struct {
        const char* what;
        bool firstFar, secondFar;
        uint64_t failingSeek;
        int32_t result;
        std::vector<std::string> lines;
    } cases[] = {
        {"before a name", false, true, 1, -1,
         {"section 2 0 0", "begin defs",
          "def \"NEAR1\" width 5 form 11 style 0 flags 0 len 5 code 1 size 68",
          "param 84 2154340 0 0"}},
        {"before a descriptor", true, false, 2, -1,
         {"section 2 0 0", "begin defs",
          "def \"FARNAME\" width 5 form 11 style 0 flags 0 len 5 code 1 size 68",
          "param 84 2154340 0 0"}},
        {"before the first name", true, false, 1, -1,
         {"section 2 0 0", "begin defs", "param 84 2154340 0 0"}},
        // Putting the stream back is not checked.
        {"putting the stream back", false, true, 2, 0,
         {"section 2 0 0", "begin defs",
          "def \"NEAR1\" width 5 form 11 style 0 flags 0 len 5 code 1 size 68",
          "def \"FARNAME\" width 5 form 11 style 0 flags 0 len 5 code 1 size 68", "end defs",
          "param 84 2154340 0 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool direct : {false, true}) {
            SCOPED_TRACE(direct ? "FieldDefsEmit" : "VwStreamSection");
            // Open overwrites the stream pointer, so the stream of the previous round must be
            // taken down first or it would be lost and its blocks counted as left behind.
            if (stream != nullptr) {
                IOHandle* io = nullptr;
                VwLocalDown(stream, &io);
                stream = nullptr;
            }
            out.ClearEvents();
            const de4test::BuiltDatabase built = Open(FarNames(c.firstFar, c.secondFar));
            ASSERT_GT(built.definition.size(), 3000u);
            // Set only after Open, so that opening the database runs undisturbed and the failure
            // falls into the sending of the definitions.
            doc->FailAt(IoRoutine::kSeek, c.failingSeek);
            if (direct) {
                EXPECT_EQ(FieldDefsEmit(proc), c.result);
                // The first and last expected lines, section and param, come from VwStreamSection
                // itself and are dropped when FieldDefsEmit is called directly.
                std::vector<std::string> lines(c.lines.begin() + 1, c.lines.end() - 1);
                EXPECT_THAT(out.Lines(), ElementsAreArray(lines));
            } else {
                // The failure does not reach the host: even where FieldDefsEmit returns -1, this
                // returns 0 and still sends the param call.
                EXPECT_EQ(VwStreamSection(stream, proc), 0u);
                EXPECT_THAT(out.Lines(), ElementsAreArray(c.lines));
            }
            // A failed seek returns at once and skips the step that restores the position, so the
            // stream is left somewhere in the middle.
            if (c.result == -1) {
                EXPECT_NE(BufStreamTell(stream), built.textBase) << "not put back";
            }
        }
    }
}

TEST_F(StreamSectionTest, BadDescriptorEndsTheListEarly) {
    DatabaseBuilder db;
    db.AddField(de4test::TextField("ONE", 5));
    db.AddField(de4test::TextField("TWO", 5));
    db.AddField(de4test::TextField("THREE", 5));
    // The instance record keeps the field count of this intact file, three, so the loop below does
    // go on to the damaged second descriptor.
    const de4test::BuiltDatabase built = Open(db);

    // The file as it looks when it has changed since it was opened.
    Bytes kind9 = built.definition;
    // The descriptors start at byte 40 and take 16 bytes each, with the field type at byte 2, so
    // this changes byte 58, the type of the second one.
    kind9[40 + 16 + 2] = 9;
    Bytes cut = built.definition;
    // Leaves 66 bytes: the header, the whole first descriptor and 10 of the 16 bytes of the
    // second. The first field is therefore still sent, but its name lies beyond the end and reads
    // as 39 bytes of 255.
    cut.resize(40 + 16 + 10);
    const struct {
        const char* what;
        Bytes definition;
        std::string firstName;
    } cases[] = {{"field type 9 in the second descriptor", kind9, "ONE"},
                 // The names went with the rest of the file.
                 {"second descriptor cut after 10 bytes", cut, std::string(39, '\xFF')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        files.Add("CHANGED.DBD", c.definition);
        BufStream* changed = BufStreamCreate(files.Handle("CHANGED.DBD")->io_handle());
        ASSERT_NE(changed, nullptr);
        // An odd position away from the tables, so that the check at the end of the loop can tell
        // that the stream was put back.
        ASSERT_EQ(BufStreamSeek(changed, 3), 0u);
        for (bool direct : {false, true}) {
            out.ClearEvents();
            // Needed for the direct call, which has no stream argument and would otherwise read
            // the intact file.
            proc->defStream = changed;
            if (direct) {
                // Unlike a failed seek, which gives -1, a bad descriptor counts as the end of the
                // list: the result is 0, "end defs" is sent and the stream is put back.
                EXPECT_EQ(FieldDefsEmit(proc), 0);
            } else {
                EXPECT_EQ(VwStreamSection(changed, proc), 0u);
            }
            std::vector<std::string> lines = {
                "section 2 0 0", "begin defs",
                "def \"" + c.firstName + "\" width 5 form 11 style 0 flags 0 len 5 code 1 size 68",
                "end defs",
                "param 84 2154340 0 0"};
            if (direct) {
                lines = {lines.begin() + 1, lines.end() - 1};
            }
            EXPECT_THAT(out.Lines(), ElementsAreArray(lines));
            // The descriptor that could not be read leaves no current one, so nothing later can go
            // on using the first field's.
            EXPECT_EQ(proc->curDesc, nullptr);
            EXPECT_EQ(BufStreamTell(changed), 3);
        }
        BufStreamRelease(changed);
        // The instance record must not keep pointing to the stream just released, so it gets the
        // fixture's own stream back.
        proc->defStream = stream;
    }
}

}  // namespace
