/*
 * Drives the filter through one whole document sequence on in-memory files, with at most one fault
 * armed, and turns what the host saw into an Outcome that can be judged. RunDocument makes the
 * calls in their fixed order and notes at each step how far the I/O log and the allocation count
 * have come. Expect runs a document without a fault to get the clean outcome, and IoFaults and
 * HeapFaults number the faults from that outcome's log and allocation count. Judge uses the step
 * marks to find which step of the clean run a fault falls into, and from that decides how far the
 * faulted run may differ. CheckGeneral holds the rules that need no clean run to compare with.
 */
#include "runner.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "interface/filter_proc.h"
#include "processheap.h"
#include "support/output_recorder.h"

namespace de4rel {

using de4test::CallEntry;
using de4test::OutputEvent;

// Fault numbers count from 1, and the suffix marks a lasting fault: an allocation fault at 5 reads
// "allocation #5", or "allocation #5 on" when each later one fails too.
std::string Describe(const Fault& fault) {
    switch (fault.kind) {
        case FaultKind::kNone: return "no fault";
        case FaultKind::kHeap: return "allocation #" + std::to_string(fault.at) + (fault.onward ? " on" : "");
        case FaultKind::kIo:
            return std::string(de4test::IoRoutineName(fault.routine)) + " #" + std::to_string(fault.at) +
                   (fault.onward ? " on" : "");
    }
    return "?";
}

// GoogleTest picks this up by argument lookup and prints the label in place of a dump of the
// object's bytes.
void PrintTo(const Document& doc, std::ostream* os) { *os << doc.label; }

// The table is indexed by the Phase value, so its order must follow the enumerators up to
// kPhaseEnd. A phase added in the middle needs its name at the same place here.
const char* PhaseName(int phase) {
    static const char* const kNames[] = {"VwAllocProc",   "VwLocalUp",         "VwStreamOpen",
                                         "VwStreamSection", "VwStreamRead",    "VwStreamReadRecord",
                                         "VwLocalDown",   "VwFreeProc",        "after the end"};
    return phase >= 0 && phase <= kPhaseEnd ? kNames[phase] : "?";
}

// The I/O fault is set before the first call and the heap fault right before VwAllocProc, so both
// are numbered from the start of the sequence. Files, recorder and instance are new for each call,
// which keeps one run's scan state out of the next.
Outcome RunDocument(const Document& doc, const Host& host, const Fault& fault) {
    Outcome run;
    de4test::MemoryFiles files;
    files.Add(doc.definitionName, doc.definition);
    files.Add(doc.dataName, doc.data);
    if (doc.definitionOptions) {
        files.OptionsFor(doc.definitionName) = *doc.definitionOptions;
    }
    if (doc.dataOptions) {
        files.OptionsFor(doc.dataName) = *doc.dataOptions;
    }
    de4test::MemoryHandle* handle = files.Handle(doc.definitionName);
    if (fault.kind == FaultKind::kIo) {
        if (fault.onward) {
            files.FailFrom(fault.routine, fault.at);
        } else {
            files.FailAt(fault.routine, fault.at);
        }
    }

    de4test::OutputRecorder out;
    // Answer 0 to a record break lets VwStreamRead go on to the next record, and 1 to the end
    // break stops it. CheckGeneral counts on this pair when it expects a single end break at the
    // close of the read.
    out.recordBreakAnswer = 0;
    out.endBreakAnswer = 1;
    if (!host.forms.empty()) {
        out.SetValueForms(host.forms);
    }

    FilterProc* proc = nullptr;
    Phase phase = kAllocProc;
    // The record call being gathered. While inCall is false, or once the call has had its break, a
    // further field or break counts as a stray event.
    RecordCall call;
    bool inCall = false;
    // Captures proc by reference, since it is still null at this point; begin may run only after
    // VwAllocProc has given an instance. The start field is kept because a call after an end break
    // may begin in the middle of a record, which Judge has to allow for.
    auto begin = [&](int32_t pos, bool inReadAll) {
        call = RecordCall{};
        call.pos = pos;
        call.startField = proc->fieldIndex;
        call.inReadAll = inReadAll;
        // The recorder numbers the fields itself; the scan takes up where
        // the last call left it.
        out.nextField = proc->fieldIndex;
        inCall = true;
    };
    // Sorts fields and breaks into the current call as they arrive. Other event kinds pass through
    // here untouched and are counted from the recorder after the run.
    out.onEvent = [&](const OutputEvent& e) {
        if (out.events.size() > host.eventCap && !run.runaway) {
            // A scan that does not end: answer every further break with
            // "stop", so that the run ends and the test can say so.
            run.runaway = true;
            out.recordBreakAnswer = 1;
            out.endBreakAnswer = 1;
            out.breakAnswers.clear();
        }
        if (e.kind == OutputEvent::Kind::kField) {
            if (!inCall || call.breaks != 0) {
                ++run.strayEvents;
                return;
            }
            // Without detail an empty string is still added, so the number of fields stays right
            // while the rendering is saved.
            call.fields.push_back(host.keepDetail ? de4test::OutputRecorder::Render(e) : std::string());
            // The longest layouts: a numeric string of width 255 with its
            // separators, a choice text of 254 characters.
            if (e.text.size() > 260) {
                ++run.longTexts;
            }
        } else if (e.kind == OutputEvent::Kind::kBreak) {
            if (!inCall || call.breaks != 0) {
                ++run.strayEvents;
                return;
            }
            ++call.breaks;
            call.breakKind = static_cast<uint32_t>(e.a);
            call.tag = static_cast<uint32_t>(e.b);
            call.answer = e.answer;
            // VwStreamRead makes its record calls internally, so the break is the only sign of
            // where one ends and the next begins. A VwStreamReadRecord call is stored by the loop
            // further down instead, once its return value is known.
            if (phase == kReadAll) {
                // The break is the call's last action: what it left in the
                // scan state is where the next one begins.
                run.calls.push_back(call);
                begin(proc->recordPos, true);
            }
        }
    };

    // The heap counters belong to the process and run on between tests, so only the differences
    // from these two values describe this run.
    const int64_t liveBefore = ProcessHeapLiveCount();
    const uint64_t allocBefore = ProcessHeapAllocCount();
    // Notes where a phase starts, so that a phase reaches from its own mark to the next one. With
    // logAt 3 for the open and 20 for the section, log entries 3 to 19 belong to the open. The
    // mark must therefore come before the phase's first call.
    auto mark = [&](Phase p) {
        phase = p;
        run.logAt[p] = files.log.entries.size();
        run.allocAt[p] = ProcessHeapAllocCount() - allocBefore;
    };
    if (fault.kind == FaultKind::kHeap) {
        if (fault.onward) {
            ProcessHeapFailFrom(fault.at);
        } else {
            ProcessHeapFailAt(fault.at);
        }
    }

    mark(kAllocProc);
    proc = VwAllocProc();
    run.procMade = proc != nullptr;
    if (proc != nullptr) {
        mark(kLocalUp);
        BufStream* stream = nullptr;
        VwLocalUp(handle->io_handle(), &stream, proc);
        run.streamMade = stream != nullptr;
        out.Register(proc);
        if (stream != nullptr) {
            mark(kOpen);
            FileInfoRecord info;
            // A pattern instead of zeros, so that a record the open left alone is not taken for a
            // filled one. The record is checked whatever the status, because a refused open has to
            // fill it too.
            std::memset(&info, 0xA5, sizeof info);
            // Says that the open was called, not that it succeeded; success is status 0.
            run.opened = true;
            run.status = VwStreamOpen(stream, 0, doc.openName.c_str(), &info, proc);
            run.infoOk = info.infoKind == DE4_INFO_KIND && info.infoVersion == DE4_INFO_VERSION &&
                         std::strcmp(info.formatName, DE4_FORMAT_NAME) == 0;
            if (run.status == 0) {
                mark(kSection);
                // CleanAt takes the short way past this block, so that its read starts from the
                // scan state of a fresh instance.
                if (!host.openAndReadOnly) {
                    VwStreamSection(stream, proc);
                    mark(kReadAll);
                    begin(proc->recordPos, true);
                    VwStreamRead(stream, proc);
                    // The call begun after the last break never happened,
                    // unless it handed something over without a break.
                    if (!call.fields.empty()) {
                        // A call stored here has fields but no break, which CheckGeneral then
                        // reports.
                        run.calls.push_back(call);
                    }
                    inCall = false;
                }
                mark(kReadRecord);
                for (const int32_t pos : host.readPositions) {
                    begin(pos, false);
                    call.returned = VwStreamReadRecord(stream, pos, proc);
                    run.calls.push_back(call);
                    inCall = false;
                }
            }
            // Runs after a refused open as well, since the stream exists by then and its blocks
            // and handle still have to come back.
            mark(kLocalDown);
            IOHandle* back = nullptr;
            VwLocalDown(stream, &back);
            run.handedBack = back == handle->io_handle();
        }
        mark(kFreeProc);
        VwFreeProc(proc);
    }
    // The fault settings are process-wide like the counters. Both kinds are cleared here, or an
    // armed one that was not reached could hit a later run.
    ProcessHeapFailAt(0);
    ProcessHeapFailFrom(0);
    // Closes the last phase: its allocation mark is the total for the run, and HeapFaults takes it
    // as the number of faults to make.
    mark(kPhaseEnd);
    run.allocs = run.allocAt[kPhaseEnd];
    // Signed, so that a block count below the starting one shows up as well as one above it.
    run.leaked = ProcessHeapLiveCount() - liveBefore;

    if (host.keepDetail) {
        run.lines = out.Lines();
    }
    run.defs = out.FieldDefs();
    run.sections = out.Count(OutputEvent::Kind::kDeclareSection);
    run.params = out.Count(OutputEvent::Kind::kSetSectionParam);
    run.beginDefs = out.Count(OutputEvent::Kind::kBeginFieldDefs);
    run.endDefs = out.Count(OutputEvent::Kind::kEndFieldDefs);
    run.badUserWords = out.BadUserWordCount();
    run.opens = files.OpenedCount();
    run.stillOpen = files.StillOpenCount();
    for (const CallEntry& e : files.log.entries) {
        // Closes on the definition file's handle are left out, because this count is set against
        // the data file opens. Closes made to fail are counted apart, as each of them leaves its
        // handle open.
        if (e.routine == IoRoutine::kClose && e.handle != doc.definitionName) {
            ++run.closes;
            run.injectedCloses += e.injected ? 1 : 0;
        }
    }
    // IoFaults and Locate work from this log, so an outcome made without detail cannot serve as
    // the clean run.
    if (host.keepDetail) {
        run.log = files.log;
    }
    return run;
}

namespace {

// The positions a host would read again: the first records, one in the
// middle, the last, and where the records end.
std::vector<int32_t> ReadPositions(const Outcome& run) {
    std::vector<int32_t> tags;
    int32_t end = 0;
    for (const RecordCall& c : run.calls) {
        if (!c.inReadAll) {
            continue;
        }
        if (c.breakKind == SO_BREAK_RECORD) {
            tags.push_back(c.pos);
        } else {
            // The last call without a record break wins. If there was none, the position stays 0.
            end = c.pos;
        }
    }
    std::vector<int32_t> positions;
    if (!tags.empty()) {
        // With records at 0, 112, 224, 336 and 448 this picks 0, 112, 224 and 448. With a single
        // record, the four are the same position read again, and the min keeps the second index in
        // range.
        positions = {tags.front(), tags[std::min<size_t>(1, tags.size() - 1)], tags[tags.size() / 2],
                     tags.back()};
    }
    positions.push_back(end);
    return positions;
}

}  // namespace

// Takes two runs: the first, with a plain host, shows the value forms and the record positions,
// and the second, with both set, is the clean outcome. Faulted runs must use the same x.host, or
// their lines could not be compared. The forms then also do not depend on how many definitions a
// faulted run gets to send.
Expectation Expect(const Document& doc) {
    Expectation x;
    x.doc = doc;
    const Outcome first = RunDocument(doc, Host{});
    for (const FieldDefRecord& def : first.defs) {
        x.host.forms.push_back(def.valueForm);
    }
    x.host.readPositions = ReadPositions(first);
    x.clean = RunDocument(doc, x.host);
    return x;
}

// Reads one record in a run of its own, without a fault and without a scan before it, so the
// fields do not depend on earlier calls. The result is kept by position, so a sweep that asks for
// the same record thousands of times pays for one run; this is why x is not const.
const RecordCall& CleanAt(Expectation& x, int32_t pos) {
    auto found = x.at.find(pos);
    if (found == x.at.end()) {
        Host single;
        single.forms = x.host.forms;
        single.openAndReadOnly = true;
        single.readPositions = {pos};
        const Outcome run = RunDocument(x.doc, single);
        // If the open is refused no call is made, and the empty call is what gets stored.
        RecordCall c;
        if (!run.calls.empty()) {
            c = run.calls.back();
        }
        found = x.at.emplace(pos, c).first;
    }
    return found->second;
}

// One fault for each call in the clean log: three reads give read faults 1, 2 and 3. The numbers
// fit the faulted run too, because it repeats the clean one up to the failure.
std::vector<Fault> IoFaults(const Outcome& clean) {
    std::vector<Fault> faults;
    for (int r = 0; r < de4test::kIoRoutineCount; ++r) {
        const auto routine = static_cast<IoRoutine>(r);
        const size_t n = clean.log.Count(routine);
        for (size_t k = 1; k <= n; ++k) {
            faults.push_back(Fault{FaultKind::kIo, routine, k});
        }
    }
    return faults;
}

std::vector<Fault> HeapFaults(const Outcome& clean) {
    std::vector<Fault> faults;
    for (uint64_t k = 1; k <= clean.allocs; ++k) {
        // The routine only fills the field; Describe, Locate and Tolerated look at it for I/O
        // faults alone.
        faults.push_back(Fault{FaultKind::kHeap, IoRoutine::kRead, k});
    }
    return faults;
}

// Returns one line for each broken rule and an empty list for a good run. It holds for clean,
// faulted and damaged documents alike, so it may not assume that the open succeeded or that a
// record was read.
std::vector<std::string> CheckGeneral(const Outcome& run) {
    std::vector<std::string> problems;
    auto problem = [&](const std::string& p) { problems.push_back(p); };
    if (run.leaked != 0) {
        problem(std::to_string(run.leaked) + " heap blocks not given back");
    }
    // A close made to fail counts as a close but leaves its handle open. With two opens and two
    // closes, one of them injected, one handle still open is the expected result.
    if (run.closes != run.opens || run.stillOpen != run.injectedCloses) {
        problem("data file handles: " + std::to_string(run.opens) + " opened, " + std::to_string(run.closes) +
                " closes, " + std::to_string(run.stillOpen) + " still open");
    }
    if (run.runaway) {
        problem("the scan did not end: the host had to stop it");
    }
    if (run.strayEvents != 0) {
        problem(std::to_string(run.strayEvents) + " output calls outside a record call or after its break");
    }
    if (run.longTexts != 0) {
        problem(std::to_string(run.longTexts) + " text values longer than 260 characters");
    }
    if (run.badUserWords != 0) {
        problem("output routines called with wrong user words");
    }
    if (!run.handedBack) {
        problem("VwLocalDown did not hand the document's handle back");
    }
    if (run.opened) {
        // Judge shows the meaning of three of these: 10 for a definition file that cannot be read
        // from its start, 9 for one that fails later, and 12 for a missing data file.
        if (run.status != 0 && run.status != 9 && run.status != 10 && run.status != 12) {
            problem("VwStreamOpen answered " + std::to_string(run.status));
        }
        if (!run.infoOk) {
            problem("the file information record was not filled");
        }
    }
    size_t readAllCalls = 0;
    for (size_t i = 0; i < run.calls.size(); ++i) {
        const RecordCall& c = run.calls[i];
        const std::string where = "record call " + std::to_string(i) + " at " + std::to_string(c.pos);
        // The checks below read the break's kind, tag and answer, which mean something only if
        // there was exactly one.
        if (c.breaks != 1) {
            problem(where + " made " + std::to_string(c.breaks) + " breaks");
            continue;
        }
        // The tag is stored unsigned, so the cast lets a negative position compare equal:
        // 0xFFFFFFFF matches -1.
        if (c.breakKind == SO_BREAK_RECORD && static_cast<int32_t>(c.tag) != c.pos) {
            problem(where + ": record break tagged " + std::to_string(c.tag));
        }
        if (c.breakKind == SO_BREAK_END && c.tag != 0) {
            problem(where + ": end break tagged " + std::to_string(c.tag));
        }
        if (c.breakKind != SO_BREAK_RECORD && c.breakKind != SO_BREAK_END) {
            problem(where + ": break of kind " + std::to_string(c.breakKind));
        }
        // Only VwStreamReadRecord hands its answer back for each call; inside VwStreamRead there
        // is no return value to compare.
        if (!c.inReadAll && c.returned != c.answer) {
            problem(where + " answered " + std::to_string(c.returned) + ", the host said " +
                    std::to_string(c.answer));
        }
        readAllCalls += c.inReadAll ? 1 : 0;
    }
    // VwStreamRead goes on through record breaks and stops at the first end
    // break (which this host answers with 1): exactly one, the last.
    size_t seen = 0;
    for (const RecordCall& c : run.calls) {
        if (!c.inReadAll) {
            continue;
        }
        ++seen;
        const bool last = seen == readAllCalls;
        // Reports both a last call without an end break and an end break before the last call. A
        // runaway scan is excused, because there the host itself stopped the read at a record
        // break.
        if (last != (c.breakKind == SO_BREAK_END) && !run.runaway) {
            problem("VwStreamRead: call " + std::to_string(seen - 1) +
                    (last ? " ended the read without an end break" : " made an end break before the last"));
        }
    }
    return problems;
}

namespace {

// A field name as the faulted run may see it: a read error inside the name
// is stored as the byte 255 and the name goes on after it.
bool NameMatches(const char* got, const char* clean) {
    std::string kept;
    bool marked = false;
    for (size_t i = 0; i < DE4_FIELD_NAME_SIZE && got[i] != 0; ++i) {
        if (static_cast<uint8_t>(got[i]) == 0xFF) {
            marked = true;
        } else {
            kept.push_back(got[i]);
        }
    }
    const std::string want(clean, strnlen(clean, DE4_FIELD_NAME_SIZE));
    // The mark takes up room in the field, so a marked name may lose characters at its end and
    // need only be a prefix. For the clean name "NAME", "N", 255, "AM" leaves "NAM" and matches,
    // while a plain "NAM" does not.
    return marked ? want.compare(0, kept.size(), kept) == 0 : kept == want;
}

// The first argument is the faulted run's record and the second the clean one; only the first may
// carry marks in its name. The names are blanked in the copies so that the remaining bytes can be
// compared in one go.
bool SameDefinition(const FieldDefRecord& a, const FieldDefRecord& b) {
    FieldDefRecord x = a;
    FieldDefRecord y = b;
    std::memset(x.fieldName, 0, sizeof x.fieldName);
    std::memset(y.fieldName, 0, sizeof y.fieldName);
    return std::memcmp(&x, &y, sizeof x) == 0 && NameMatches(a.fieldName, b.fieldName);
}

bool IsPrefix(const std::vector<std::string>& part, const std::vector<std::string>& whole, size_t from) {
    // The first test has to come first: the subtraction is unsigned and would wrap if from lay
    // beyond the end.
    if (from > whole.size() || part.size() > whole.size() - from) {
        return false;
    }
    return std::equal(part.begin(), part.end(), whole.begin() + static_cast<std::ptrdiff_t>(from));
}

std::string Join(const std::vector<std::string>& v) {
    std::ostringstream s;
    for (size_t i = 0; i < v.size(); ++i) {
        s << (i ? " | " : "") << v[i];
    }
    return s.str();
}

// The entry points into the clean outcome's log, so a Located must not outlive that outcome. It
// stays null for heap faults, and Judge uses this to tell the two kinds apart.
struct Located {
    int phase = kPhaseEnd;  // kPhaseEnd: the clean run never made that call
    const CallEntry* entry = nullptr;
    size_t index = 0;
};

// Finds the step of the clean run that the fault's number falls into. The clean run's marks serve
// for this because the faulted run may end early and leave its later marks unset.
Located Locate(const Outcome& clean, const Fault& fault) {
    Located at;
    if (fault.kind == FaultKind::kIo) {
        uint64_t n = 0;
        for (size_t i = 0; i < clean.log.entries.size(); ++i) {
            if (clean.log.entries[i].routine == fault.routine && ++n == fault.at) {
                at.entry = &clean.log.entries[i];
                at.index = i;
                break;
            }
        }
        if (at.entry == nullptr) {
            return at;
        }
        for (int p = kAllocProc; p < kPhaseEnd; ++p) {
            // Log indexes count from 0, so the start is included and the end is not. A phase that
            // made no calls has equal bounds and matches nothing.
            if (clean.logAt[p] <= at.index && at.index < clean.logAt[p + 1]) {
                at.phase = p;
            }
        }
    } else if (fault.kind == FaultKind::kHeap) {
        for (int p = kAllocProc; p < kPhaseEnd; ++p) {
            // Allocation numbers count from 1 while the marks hold how many came before, so here
            // the start is left out and the end included. With marks 3 and 5, allocations 4 and 5
            // belong to the phase.
            if (clean.allocAt[p] < fault.at && fault.at <= clean.allocAt[p + 1]) {
                at.phase = p;
            }
        }
    }
    return at;
}

// Calls whose failure the filter does not depend on: the position
// questions (a failed one makes the stream seek), the 64-bit question (a
// failed one takes the 32-bit route) and close.
bool Tolerated(const Fault& fault, const Located& at) {
    if (fault.kind != FaultKind::kIo || at.entry == nullptr) {
        return false;
    }
    switch (fault.routine) {
        case IoRoutine::kTell:
        case IoRoutine::kTell64:
        case IoRoutine::kClose: return true;
        // A lasting failure would also refuse the name width question.
        case IoRoutine::kGetInfo: return at.entry->id == IO_INFO_HAS_64BIT && !fault.onward;
        default: return false;
    }
}

}  // namespace

// Goes through the phases in the order of the sequence and returns at the first one that settles
// the case. What gets past the open is compared with the clean run piece by piece: definitions,
// then the whole read, then the single reads. General problems come first in the list.
std::vector<std::string> Judge(Expectation& x, const Fault& fault, const Outcome& run) {
    std::vector<std::string> problems = CheckGeneral(run);
    auto problem = [&](const std::string& p) { problems.push_back(p); };
    const Outcome& clean = x.clean;
    const Located at = Locate(clean, fault);
    const std::string where = std::string(" (fault in ") + PhaseName(at.phase) + ")";

    // A lasting failure (every call from the n-th on) may go on to hit
    // later steps, which then may be cut short too.
    const bool lasting = fault.onward;
    auto expectIdentical = [&] {
        if (run.status != clean.status || run.lines != clean.lines) {
            problem("output differs from the clean run although the failure changes nothing" + where);
        }
    };
    // A fault that is never reached, or that strikes after the last output, leaves nothing for the
    // host to notice, and a tolerated one has a way round it.
    if (at.phase == kPhaseEnd || at.phase == kLocalDown || at.phase == kFreeProc || Tolerated(fault, at)) {
        expectIdentical();
        return problems;
    }
    // Without an instance no further call is made, so there is no output left to compare.
    if (at.phase == kAllocProc) {
        if (run.procMade) {
            problem("VwAllocProc made an instance although the heap refused");
        }
        return problems;
    }
    if (at.phase == kLocalUp) {
        if (run.streamMade || !run.procMade) {
            problem("VwLocalUp made a stream although the heap refused");
        }
        return problems;
    }
    if (at.phase == kOpen) {
        // An allocation fault has no log entry and so goes by the data file's rules below, even if
        // it strikes while the definition is being read.
        const bool definitionCall = at.entry != nullptr && at.entry->handle == x.doc.definitionName &&
                                    (fault.routine == IoRoutine::kRead || fault.routine == IoRoutine::kSeek ||
                                     fault.routine == IoRoutine::kSeek64);
        if (definitionCall) {
            // The first length word comes with the first read; a failure
            // up to it means the file cannot be read from its start.
            size_t firstRead = clean.log.entries.size();
            for (size_t i = 0; i < clean.log.entries.size(); ++i) {
                const CallEntry& e = clean.log.entries[i];
                if (e.routine == IoRoutine::kRead && e.handle == x.doc.definitionName) {
                    firstRead = i;
                    break;
                }
            }
            // If the first read of the definition file is log entry 2, a failed seek at entry 1 or
            // the read itself must give 10, and a failure at entry 3 must give 9.
            const uint32_t want = at.index <= firstRead ? 10 : 9;
            if (run.status != want) {
                problem("VwStreamOpen answered " + std::to_string(run.status) + ", not " + std::to_string(want) +
                        where);
            }
            return problems;
        }
        // The data file's lookup: a failed open, name question or
        // allocation either leaves another way to the file (and then
        // nothing changes) or the data file is missing.
        if (run.status != 0 && run.status != 12) {
            problem("VwStreamOpen answered " + std::to_string(run.status) + ", not 12 or 0" + where);
            return problems;
        }
        // A single fault is settled here. A lasting one that still let the document open goes on
        // to the comparisons below, because it can strike again in the section or the records.
        if (!lasting || run.status == 12) {
            if (run.status == 0) {
                expectIdentical();
            }
            return problems;
        }
    }

    // The document opened; the field definitions and the records may be
    // cut short but never differ.
    if (run.status != 0) {
        problem("VwStreamOpen answered " + std::to_string(run.status) + where);
        return problems;
    }
    // The end call may be missing when the field list was cut short; the other three must each
    // have come exactly once.
    if (run.sections != 1 || run.params != 1 || run.beginDefs != 1 || run.endDefs > 1) {
        problem("section calls: " + std::to_string(run.sections) + " declare, " + std::to_string(run.beginDefs) +
                " begin, " + std::to_string(run.endDefs) + " end, " + std::to_string(run.params) + " param" +
                where);
    }
    if (run.defs.size() > clean.defs.size()) {
        problem("more field definitions than the clean run" + where);
    } else {
        // Compared by position, so definitions may be missing at the end of the list but not in
        // the middle.
        for (size_t i = 0; i < run.defs.size(); ++i) {
            if (!SameDefinition(run.defs[i], clean.defs[i])) {
                problem("field definition " + std::to_string(i) + " differs" + where);
            }
        }
        if (run.defs.size() < clean.defs.size() && at.phase != kSection && !lasting) {
            problem("field definitions cut short by a failure outside VwStreamSection" + where);
        }
    }

    std::vector<const RecordCall*> readAll;
    std::vector<const RecordCall*> cleanReadAll;
    for (const RecordCall& c : run.calls) {
        if (c.inReadAll) {
            readAll.push_back(&c);
        }
    }
    for (const RecordCall& c : clean.calls) {
        if (c.inReadAll) {
            cleanReadAll.push_back(&c);
        }
    }
    // Fewer calls than in the clean run are allowed if the fault fell into VwStreamRead or is a
    // lasting one; more are never allowed.
    if (readAll.size() > cleanReadAll.size()) {
        problem("VwStreamRead made more record calls than in the clean run" + where);
    } else if (readAll.size() < cleanReadAll.size() && at.phase != kReadAll && !lasting) {
        problem("VwStreamRead cut short by a failure outside it" + where);
    } else {
        for (size_t i = 0; i < readAll.size(); ++i) {
            const RecordCall& c = *readAll[i];
            const RecordCall& w = *cleanReadAll[i];
            const std::string which = "VwStreamRead call " + std::to_string(i) + " at " + std::to_string(c.pos);
            // Each call begins where the one before left the scan, so a different start means that
            // an earlier failure moved the position or the field index.
            if (c.pos != w.pos || c.startField != w.startField) {
                problem(which + " began elsewhere than in the clean run (" + std::to_string(w.pos) + ")" + where);
            } else if (c.breakKind == SO_BREAK_RECORD) {
                // A record break says the record is complete, so its fields must equal the clean
                // ones in full. A call that ended otherwise may hold fewer, but those must be the
                // clean record's first fields.
                if (w.breakKind != SO_BREAK_RECORD || c.fields != w.fields) {
                    problem(which + " reported a record other than the clean one: [" + Join(c.fields) +
                            "] instead of [" + Join(w.fields) + "]" + where);
                }
            } else if (!IsPrefix(c.fields, w.fields, 0)) {
                problem(which + " handed over values the clean run does not have: [" + Join(c.fields) + "]" +
                        where);
            }
        }
    }

    for (const RecordCall& c : run.calls) {
        // A call without exactly one break is already in the list from CheckGeneral and has no
        // outcome to compare.
        if (c.inReadAll || c.breaks != 1) {
            continue;
        }
        // Compared with a fresh read of that position and not with the clean run's own call, which
        // may have begun at another field.
        const RecordCall& w = CleanAt(x, c.pos);
        const std::string which = "VwStreamReadRecord at " + std::to_string(c.pos);
        // After an end break the next call takes up at the field it
        // stopped at, in whichever record it finds.
        const size_t from = std::min<size_t>(c.startField, w.fields.size());
        // A call that begins at field 3 of a five-field record must give fields 3 and 4. The min
        // above covers a start beyond the fields the clean read gave, such as at the end position,
        // and leaves an empty tail.
        const std::vector<std::string> tail(w.fields.begin() + static_cast<std::ptrdiff_t>(from), w.fields.end());
        if (c.breakKind == SO_BREAK_RECORD) {
            if (w.breakKind != SO_BREAK_RECORD || c.fields != tail) {
                problem(which + " from field " + std::to_string(c.startField) + " reported [" + Join(c.fields) +
                        "] instead of [" + Join(tail) + "]" + where);
            }
        } else if (!IsPrefix(c.fields, tail, 0)) {
            problem(which + " handed over values the clean run does not have: [" + Join(c.fields) + "]" + where);
        }
    }
    return problems;
}

}  // namespace de4rel
