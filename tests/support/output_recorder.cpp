/*
 * Turns the filter's calls on the host's output routines into a list of events that a test can
 * compare as text. The routines are free functions that receive the recorder only as the user1
 * word, so they first resolve that word against a set of live recorders, then build an event,
 * update the field counter or the form list, and append the event through Record. Field
 * definitions must arrive before the fields they describe, because the form recorded at a field's
 * index decides how its value is read. A record break sets that index back to 0.
 */
#include "output_recorder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace de4test {

namespace {

// The output routines receive only the user words, so a word that is not
// the address of a live recorder must be caught before it is followed.
std::mutex g_liveMutex;
// Addresses of the recorders now alive, guarded by g_liveMutex. The constructor adds an entry and
// the destructor removes it, so a call that comes after a recorder is destroyed is caught too.
std::set<const OutputRecorder*> g_live;

// XORed onto the recorder's address to make user2. A zero user2, or one belonging to another
// recorder, then fails the comparison in Make even though user1 resolves.
constexpr uint64_t kUser2Check = 0x5EC0'0DE4'F11E'0000ull;

// Compares the word as an address only and does not dereference it. An unknown word leaves no
// recorder to hold an error, so the program stops here. The lock ends on return, which lets an
// onEvent handler create or destroy other recorders without deadlock, but the caller must keep
// this one alive during the call.
OutputRecorder* Resolve(uint64_t user1) {
    auto* recorder = reinterpret_cast<OutputRecorder*>(static_cast<uintptr_t>(user1));
    std::lock_guard<std::mutex> lock(g_liveMutex);
    if (g_live.count(recorder) == 0) {
        std::fprintf(stderr, "OutputRecorder: output routine called with user1 %#llx, no recorder\n",
                     static_cast<unsigned long long>(user1));
        std::abort();
    }
    return recorder;
}

// Members the routine does not fill keep their defaults. Wrong user words mark the event instead
// of stopping the test, so BadUserWordCount can report them later.
OutputEvent Make(OutputEvent::Kind kind, OutputRecorder* r, uint64_t user1, uint64_t user2) {
    OutputEvent e;
    e.kind = kind;
    e.userWordsOk = user1 == r->User1() && user2 == r->User2();
    return e;
}

uint32_t DeclareSection(uint32_t a, uint32_t b, uint64_t c, uint64_t user1, uint64_t user2) {
    OutputRecorder* r = Resolve(user1);
    OutputEvent e = Make(OutputEvent::Kind::kDeclareSection, r, user1, user2);
    e.a = a;
    e.b = b;
    e.c = c;
    r->Record(std::move(e));
    return 0;
}

uint32_t BeginFieldDefs(uint64_t user1, uint64_t user2) {
    OutputRecorder* r = Resolve(user1);
    // The forms are cleared before the event is recorded, so an onEvent handler already sees the
    // new, empty list.
    r->recordedForms.clear();
    r->Record(Make(OutputEvent::Kind::kBeginFieldDefs, r, user1, user2));
    return 0;
}

uint32_t EmitFieldDef(const FieldDefRecord* def, uint64_t user1, uint64_t user2) {
    OutputRecorder* r = Resolve(user1);
    OutputEvent e = Make(OutputEvent::Kind::kFieldDef, r, user1, user2);
    std::memcpy(&e.def, def, sizeof(FieldDefRecord));
    // Definition order gives the field index: the first definition supplies the form of field 0,
    // the second that of field 1. The form must be read from the event before the move below.
    r->recordedForms.push_back(e.def.valueForm);
    r->Record(std::move(e));
    return 0;
}

uint32_t EndFieldDefs(uint64_t user1, uint64_t user2) {
    OutputRecorder* r = Resolve(user1);
    r->Record(Make(OutputEvent::Kind::kEndFieldDefs, r, user1, user2));
    return 0;
}

uint32_t SetSectionParam(uint32_t a, uint32_t b, uint64_t c, uint64_t d, uint64_t user1, uint64_t user2) {
    OutputRecorder* r = Resolve(user1);
    OutputEvent e = Make(OutputEvent::Kind::kSetSectionParam, r, user1, user2);
    e.a = a;
    e.b = b;
    e.c = c;
    e.d = d;
    r->Record(std::move(e));
    return 0;
}

// Finds the form by the field's index and copies the value at once, since the event may be
// inspected long after the call. With recorded forms {11, 0}, field 0 is read as text, field 1 as
// a 32-bit integer, and a field 2 has no form and is left unread.
uint32_t EmitField(const void* value, uint64_t user1, uint64_t user2) {
    OutputRecorder* r = Resolve(user1);
    OutputEvent e = Make(OutputEvent::Kind::kField, r, user1, user2);
    // Null fields and fields without a form advance the index as well, otherwise the later fields
    // of the record would be read with the wrong form.
    e.fieldIndex = r->nextField++;
    r->lastValue = value;
    e.isNull = value == nullptr;
    const std::optional<uint32_t> form = r->FormOf(e.fieldIndex);
    e.formKnown = form.has_value();
    // With no known form the text value is only a filler; formKnown is what keeps the value from
    // being read.
    e.form = form.value_or(DE4_VALUE_TEXT);
    if (!e.isNull && e.formKnown) {
        switch (e.form) {
        case DE4_VALUE_INT32:
            // The value comes as an untyped pointer with no promise of alignment, so it is copied
            // rather than read through an int32_t pointer.
            std::memcpy(&e.integer, value, sizeof(int32_t));
            break;
        case DE4_VALUE_RAW4:
            e.raw.assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + 4);
            break;
        case DE4_VALUE_RAW8:
            e.raw.assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + 8);
            break;
        default:
            // Copies up to the terminating zero, so a value of any form other than 0, 2 or 4 must
            // be zero-terminated.
            e.text = static_cast<const char*>(value);
            break;
        }
    }
    r->Record(std::move(e));
    return 0;
}

uint32_t EmitBreak(uint32_t kind, uint32_t tag, uint64_t user1, uint64_t user2) {
    OutputRecorder* r = Resolve(user1);
    OutputEvent e = Make(OutputEvent::Kind::kBreak, r, user1, user2);
    e.a = kind;
    e.b = tag;
    // A queued answer is used up by whichever break comes next, whatever its kind. With {1}
    // queued, the first break answers 1 and the second falls back to the default for its kind.
    if (!r->breakAnswers.empty()) {
        e.answer = r->breakAnswers.front();
        r->breakAnswers.pop_front();
    } else {
        e.answer = kind == SO_BREAK_RECORD ? r->recordBreakAnswer : r->endBreakAnswer;
    }
    // An end break leaves the record open: the fields after it continue it.
    if (kind == SO_BREAK_RECORD) {
        r->nextField = 0;
    }
    // Taken before the event is moved away. The handler runs inside Record, so an answer it queues
    // there applies to the next break.
    const uint32_t answer = e.answer;
    r->Record(std::move(e));
    return answer;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    // Room for a space, two hex digits and the terminating zero.
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, " %02x", b);
        s += buf;
    }
    return s;
}

std::string N(uint64_t v) { return std::to_string(v); }

}  // namespace

OutputRecorder::OutputRecorder() {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.insert(this);
}

OutputRecorder::~OutputRecorder() {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.erase(this);
}

uint64_t OutputRecorder::User1() const { return reinterpret_cast<uintptr_t>(this); }

uint64_t OutputRecorder::User2() const { return User1() ^ kUser2Check; }

// The filter must call the pointer with the signature that belongs to the number, because the cast
// to VwRoutine hides the parameter list. A new routine needs a case here and an entry in
// Register's list.
VwRoutine OutputRecorder::RoutineFor(int16_t number) {
    switch (number) {
    case SO_DECLARE_SECTION:
        return reinterpret_cast<VwRoutine>(&DeclareSection);
    case SO_BEGIN_FIELD_DEFS:
        return reinterpret_cast<VwRoutine>(&BeginFieldDefs);
    case SO_EMIT_FIELD_DEF:
        return reinterpret_cast<VwRoutine>(&EmitFieldDef);
    case SO_END_FIELD_DEFS:
        return reinterpret_cast<VwRoutine>(&EndFieldDefs);
    case SO_SET_SECTION_PARAM:
        return reinterpret_cast<VwRoutine>(&SetSectionParam);
    case SO_EMIT_FIELD:
        return reinterpret_cast<VwRoutine>(&EmitField);
    case SO_EMIT_BREAK:
        return reinterpret_cast<VwRoutine>(&EmitBreak);
    default:
        return nullptr;
    }
}

void OutputRecorder::Register(FilterProc* proc, VwSetSoRtnFn setSoRtn, VwSetUserFn setUser) {
    for (int16_t number : {SO_DECLARE_SECTION, SO_BEGIN_FIELD_DEFS, SO_EMIT_FIELD_DEF, SO_END_FIELD_DEFS,
                           SO_SET_SECTION_PARAM, SO_EMIT_FIELD, SO_EMIT_BREAK}) {
        setSoRtn(number, RoutineFor(number), proc);
    }
    setUser(User1(), User2(), proc);
}

// Appends before calling onEvent, so the handler finds the event already in the list. The
// reference it receives lasts only until the list grows or is cleared; a handler that triggers
// further events must first copy what it needs.
void OutputRecorder::Record(OutputEvent event) {
    events.push_back(std::move(event));
    if (onEvent) {
        onEvent(events.back());
    }
}

std::optional<uint32_t> OutputRecorder::FormOf(uint32_t index) const {
    // A forced list replaces the recorded one as a whole. With forced forms {0}, field 1 has no
    // form even if two definitions were recorded.
    const std::vector<uint32_t>& forms = forcedForms.empty() ? recordedForms : forcedForms;
    if (index < forms.size()) {
        return forms[index];
    }
    return std::nullopt;
}

void OutputRecorder::SetValueForms(std::vector<uint32_t> forms) { forcedForms = std::move(forms); }

void OutputRecorder::ClearEvents() {
    events.clear();
    nextField = 0;
}

std::string OutputRecorder::Render(const OutputEvent& e) {
    using K = OutputEvent::Kind;
    std::string s;
    switch (e.kind) {
    case K::kDeclareSection:
        s = "section " + N(e.a) + " " + N(e.b) + " " + N(e.c);
        break;
    case K::kBeginFieldDefs:
        s = "begin defs";
        break;
    case K::kEndFieldDefs:
        s = "end defs";
        break;
    case K::kSetSectionParam:
        s = "param " + N(e.a) + " " + N(e.b) + " " + N(e.c) + " " + N(e.d);
        break;
    case K::kFieldDef: {
        const FieldDefRecord& d = e.def;
        // The name may fill its array with no terminating zero, so the length is bounded by the
        // array size.
        const std::string name(d.fieldName, strnlen(d.fieldName, sizeof d.fieldName));
        s = "def \"" + name + "\" width " + N(d.displayWidth) + " form " + N(d.valueForm) + " style " +
            N(d.numberStyle) + " flags " + N(d.numberFlags) + " len " + N(d.valueLength) + " code " +
            N(d.displayCode) + " size " + N(d.structSize);
        break;
    }
    case K::kField:
        // Null is tested first, so a null field prints as null even when its form is unknown.
        if (e.isNull) {
            s = "field null";
        } else if (!e.formKnown) {
            s = "field ?";
        } else if (e.form == DE4_VALUE_INT32) {
            s = "field int " + std::to_string(e.integer);
        } else if (e.form == DE4_VALUE_RAW4) {
            s = "field raw4" + Hex(e.raw);
        } else if (e.form == DE4_VALUE_RAW8) {
            s = "field raw8" + Hex(e.raw);
        } else {
            s = "field \"" + e.text + "\"";
        }
        break;
    case K::kBreak:
        s = "break " + N(e.a) + " tag " + N(e.b) + " -> " + N(e.answer);
        break;
    }
    if (!e.userWordsOk) {
        s += " (bad user words)";
    }
    return s;
}

std::vector<std::string> OutputRecorder::Lines() const {
    std::vector<std::string> lines;
    for (const OutputEvent& e : events) {
        lines.push_back(Render(e));
    }
    return lines;
}

std::vector<std::string> OutputRecorder::RecordLines() const {
    std::vector<std::string> lines;
    for (const OutputEvent& e : events) {
        if (e.kind == OutputEvent::Kind::kField || e.kind == OutputEvent::Kind::kBreak) {
            lines.push_back(Render(e));
        }
    }
    return lines;
}

std::vector<FieldDefRecord> OutputRecorder::FieldDefs() const {
    std::vector<FieldDefRecord> defs;
    for (const OutputEvent& e : events) {
        if (e.kind == OutputEvent::Kind::kFieldDef) {
            defs.push_back(e.def);
        }
    }
    return defs;
}

size_t OutputRecorder::Count(OutputEvent::Kind kind) const {
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(), [&](const OutputEvent& e) { return e.kind == kind; }));
}

size_t OutputRecorder::BadUserWordCount() const {
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(), [](const OutputEvent& e) { return !e.userWordsOk; }));
}

}  // namespace de4test
