// The recorder, called through the routine table exactly as the filter
// calls it. Values live in buffers of exactly their form's size, so that a
// read beyond them shows under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "interface/output_routines.h"
#include "support/output_recorder.h"

namespace de4test {
namespace {

// Looks up each output routine by its number in a FilterProc, calls it with the user words held
// there, and compares the recorder's events as text. A field arrives as a bare pointer, so the
// recorder needs a form for the current field position, taken from the definitions or set by the
// test. Each field call moves that position on, a record break returns it to 0, and an end break
// leaves it where it is. Forms must therefore be known before the fields arrive.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        proc = VwAllocProc();
        // A fatal failure in SetUp makes googletest skip the test body, so no routine is looked up
        // in a null proc.
        ASSERT_NE(proc, nullptr);
        out.Register(proc);
    }
    void TearDown() override { VwFreeProc(proc); }

    void Def(const char* name, uint32_t form) {
        // Zeroed first, which gives the style 0 and flags 0 of the expected lines and keeps the
        // name terminated, since the copy leaves the last byte alone.
        FieldDefRecord def{};
        def.structSize = sizeof def;
        def.displayWidth = 5;
        std::strncpy(def.fieldName, name, sizeof def.fieldName - 1);
        def.valueForm = form;
        def.valueLength = 5;
        def.displayCode = 2;
        SoRoutine<SOEmitFieldDefFn>(proc, SO_EMIT_FIELD_DEF)(&def, proc->user1, proc->user2);
    }
    void Field(const void* value) {
        SoRoutine<SOEmitFieldFn>(proc, SO_EMIT_FIELD)(value, proc->user1, proc->user2);
    }
    uint32_t Break(uint32_t kind, uint32_t tag) {
        return SoRoutine<SOEmitBreakFn>(proc, SO_EMIT_BREAK)(kind, tag, proc->user1, proc->user2);
    }
    // A heap copy of exactly n bytes.
    std::unique_ptr<uint8_t[]> Exact(const void* bytes, size_t n) {
        auto p = std::make_unique<uint8_t[]>(n);
        std::memcpy(p.get(), bytes, n);
        return p;
    }

    FilterProc* proc = nullptr;
    OutputRecorder out;
};

TEST_F(RecorderTest, DecodesByRecordedFormsAndContinuesAfterAnEndBreak) {
    SoRoutine<SODeclareSectionFn>(proc, SO_DECLARE_SECTION)(2, 0, 0, proc->user1, proc->user2);
    SoRoutine<SOBeginFieldDefsFn>(proc, SO_BEGIN_FIELD_DEFS)(proc->user1, proc->user2);
    // The order of these calls fixes the form at each position: 0 text, 1 int32, 2 raw4, 3 raw8.
    Def("NAME", DE4_VALUE_TEXT);
    Def("QTY", DE4_VALUE_INT32);
    Def("PRICE", DE4_VALUE_RAW4);
    Def("TOTAL", DE4_VALUE_RAW8);
    SoRoutine<SOEndFieldDefsFn>(proc, SO_END_FIELD_DEFS)(proc->user1, proc->user2);
    SoRoutine<SOSetSectionParamFn>(proc, SO_SET_SECTION_PARAM)(84, 2154340, 0, 0, proc->user1, proc->user2);

    const int32_t five = 5;
    const int32_t minusOne = -1;
    const uint8_t four[4] = {0x00, 0x00, 0x80, 0x3F};
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Six bytes, to take in the terminating zero, although the definition gives a length of 5.
    auto hello = Exact("Hello", 6);
    auto i5 = Exact(&five, 4);
    auto r4 = Exact(four, 4);
    auto r8 = Exact(eight, 8);
    auto im1 = Exact(&minusOne, 4);

    Field(hello.get());
    Field(i5.get());
    Field(r4.get());
    Field(nullptr);
    EXPECT_EQ(Break(SO_BREAK_RECORD, 0), 0u);
    Field(hello.get());
    // One field of the second record has been sent, so the position stays at 1 across this break.
    // With nothing queued, the recorder answers 1 to an end break and 0 to a record break.
    EXPECT_EQ(Break(SO_BREAK_END, 0), 1u);
    // Queued answers go to the coming breaks ahead of the default ones, so the record break below
    // returns 7.
    out.breakAnswers = {7};
    Field(im1.get());  // the same record goes on with its second field
    // A null still takes up its position: this one is field 2, which is why the next pointer is
    // read as the eight bytes of field 3.
    Field(nullptr);
    Field(r8.get());
    EXPECT_EQ(Break(SO_BREAK_RECORD, 22), 7u);
    // Decoded as text, which shows that the break started a new record even though it answered 7.
    Field(hello.get());  // a new record starts at field 0

    EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                               "section 2 0 0",
                               "begin defs",
                               "def \"NAME\" width 5 form 11 style 0 flags 0 len 5 code 2 size 68",
                               "def \"QTY\" width 5 form 0 style 0 flags 0 len 5 code 2 size 68",
                               "def \"PRICE\" width 5 form 2 style 0 flags 0 len 5 code 2 size 68",
                               "def \"TOTAL\" width 5 form 4 style 0 flags 0 len 5 code 2 size 68",
                               "end defs",
                               "param 84 2154340 0 0",
                               "field \"Hello\"",
                               "field int 5",
                               "field raw4 00 00 80 3f",
                               "field null",
                               "break 5 tag 0 -> 0",
                               "field \"Hello\"",
                               "break 2 tag 0 -> 1",
                               "field int -1",
                               "field null",
                               "field raw8 01 02 03 04 05 06 07 08",
                               "break 5 tag 22 -> 7",
                               "field \"Hello\"",
                           }));
    EXPECT_EQ(out.FieldDefs().size(), 4u);
    EXPECT_EQ(out.Count(OutputEvent::Kind::kBreak), 3u);
    EXPECT_EQ(out.BadUserWordCount(), 0u);
}

TEST_F(RecorderTest, FormsSetByTheTestAndWrongUserWords) {
    // Gives the form of field 0 without any definition calls.
    out.SetValueForms({DE4_VALUE_INT32});
    const int32_t nine = 9;
    auto i9 = Exact(&nine, 4);
    Field(i9.get());
    Field(i9.get());  // no form known for field 1: nothing is read
    // One user word is off by one. The call is still recorded, but its line is marked and the
    // bad-word count rises to 1.
    SoRoutine<SOEmitFieldFn>(proc, SO_EMIT_FIELD)(nullptr, proc->user1, proc->user2 + 1);
    // The standing answer for record breaks, used here because no answers are queued.
    out.recordBreakAnswer = 3;
    EXPECT_EQ(Break(SO_BREAK_RECORD, 44), 3u);
    EXPECT_EQ(out.RecordLines(), (std::vector<std::string>{
                                     "field int 9",
                                     "field ?",
                                     "field null (bad user words)",
                                     "break 5 tag 44 -> 3",
                                 }));
    EXPECT_EQ(out.BadUserWordCount(), 1u);
}

}  // namespace
}  // namespace de4test
