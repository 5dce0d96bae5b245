// Records every call the filter makes on the host's output routines.
//
//   de4test::OutputRecorder out;
//   out.Register(proc);                 // after VwLocalUp, which resets the routines
//   ... VwStreamOpen, VwStreamSection, VwStreamRead ...
//   EXPECT_EQ(out.Lines(), (std::vector<std::string>{
//       "section 2 0 0", "begin defs", ..., "end defs", "param 84 2154340 0 0",
//       "field \"Hello\"", "field int 5", "break 5 tag 0 -> 0",
//       "break 2 tag 0 -> 1"}));
//
// A field's value is decoded by the value form of its field definition:
// form 0 as a signed 32-bit integer, 2 and 4 as 4 and 8 raw bytes, any
// other form as zero-terminated text. Never more bytes than the form says
// are read. The forms come from the field definitions recorded since the
// last SOBeginFieldDefs, unless the test sets them with SetValueForms (for
// VwStreamReadRecord without VwStreamSection).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "de4filter.h"

namespace de4test {

struct OutputEvent {
    enum class Kind {
        kDeclareSection,   // a, b, c
        kBeginFieldDefs,
        kFieldDef,         // def
        kEndFieldDefs,
        kSetSectionParam,  // a, b, c, d
        kField,            // fieldIndex, form, isNull, text / integer / raw
        kBreak,            // a = kind, b = tag, answer
    };
    Kind kind = Kind::kField;
    uint64_t a = 0, b = 0, c = 0, d = 0;
    FieldDefRecord def{};

    // Fields.
    uint32_t fieldIndex = 0;    // position in the record (reset by record breaks only)
    bool formKnown = true;      // false: no form for this index; nothing was read
    uint32_t form = DE4_VALUE_TEXT;
    bool isNull = false;
    std::string text{};           // form other than 0, 2, 4
    int32_t integer = 0;        // form 0
    std::vector<uint8_t> raw{};   // forms 2 (4 bytes) and 4 (8 bytes)

    // Breaks.
    uint32_t answer = 0;

    // Whether user1 and user2 were the words Register gave the filter.
    bool userWordsOk = true;
};

class OutputRecorder {
public:
    OutputRecorder();
    ~OutputRecorder();
    OutputRecorder(const OutputRecorder&) = delete;
    OutputRecorder& operator=(const OutputRecorder&) = delete;

    // Registers the seven output routines (VwSetSoRtn) and the user words
    // (VwSetUser): user1 is the recorder's address, user2 a check word
    // derived from it. VwLocalUp resets the routines, so call this after it.
    void Register(FilterProc* proc);
    // The same through the entry points of a routine table, for programs
    // that load the filter at run time instead of linking it.
    void Register(FilterProc* proc, VwSetSoRtnFn setSoRtn, VwSetUserFn setUser);
    // The recorder's routine for an output routine number (null for a
    // number it does not record).
    static VwRoutine RoutineFor(int16_t number);
    // The words Register passes, for tests that register by hand.
    uint64_t User1() const;
    uint64_t User2() const;

    std::vector<OutputEvent> events{};

    // One line per event:
    //   section 2 0 0 | begin defs | end defs | param 84 2154340 0 0
    //   def "NAME" width 20 form 11 style 0 flags 0 len 20 code 2 size 68
    //   field "Hello" | field null | field int 5 | field raw4 00 00 80 3f
    //   field raw8 ... | field ? (no form known for the field)
    //   break 5 tag 22 -> 0
    // Events whose user words were wrong end with " (bad user words)".
    static std::string Render(const OutputEvent& event);
    std::vector<std::string> Lines() const;
    // Only the field and break events, rendered.
    std::vector<std::string> RecordLines() const;
    // The field definitions recorded, in order.
    std::vector<FieldDefRecord> FieldDefs() const;
    size_t Count(OutputEvent::Kind kind) const;
    // Events whose user words were not the registered ones.
    size_t BadUserWordCount() const;

    // Value forms by field index, overriding the recorded definitions;
    // an empty list goes back to the recorded definitions.
    void SetValueForms(std::vector<uint32_t> forms);

    // Break answers: queued answers are used first, in order; then the
    // defaults, by kind.
    std::deque<uint32_t> breakAnswers{};
    uint32_t recordBreakAnswer = 0;
    uint32_t endBreakAnswer = 1;

    // Called after each event is recorded (for breaks: with the answer
    // already decided), e.g. to call VwGetData in the middle of a read.
    std::function<void(const OutputEvent&)> onEvent;

    // Forgets the events and restarts the field counter; keeps the
    // recorded definitions, the forms and the break answers.
    void ClearEvents();

    // ---- used by the routines ----
    void Record(OutputEvent event);
    const void* lastValue = nullptr;  // the pointer of the last field call
    uint32_t nextField = 0;           // index of the next field in the record
    std::vector<uint32_t> recordedForms{};
    std::vector<uint32_t> forcedForms{};
    std::optional<uint32_t> FormOf(uint32_t index) const;
};

// (Register(proc) and RunDocument call the entry points directly: the
// program must link the filter, e.g. de4filter_static.)
//
// Drives one document through the whole host sequence: VwAllocProc,
// VwLocalUp, Register, VwStreamOpen with `name`, and when it answers 0
// VwStreamSection and VwStreamRead; then VwLocalDown and VwFreeProc.
// Answers VwStreamOpen's status (10 also when no stream could be made).
uint32_t RunDocument(IOHandle* document, const char* name, OutputRecorder& out);

}  // namespace de4test
