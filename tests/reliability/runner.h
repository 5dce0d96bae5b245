// A host that drives one document through the whole sequence of entry
// points over in-memory files, optionally with one host call or one heap
// allocation made to fail, and what it saw; and the judge that compares a
// run with the run in which nothing failed.
//
//   de4rel::Expectation x = de4rel::Expect(doc);      // the clean runs
//   de4rel::Run r = de4rel::RunDocument(doc, x.host, {FaultKind::kIo, IoRoutine::kRead, 3});
//   EXPECT_EQ(de4rel::Judge(x, fault, r), std::vector<std::string>{});
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/memory_handle.h"

namespace de4rel {

using de4test::Bytes;
using de4test::IoRoutine;

// The two files of a database and how the host serves them.
struct Document {
    std::string label;
    std::string openName;        // the name handed to VwStreamOpen
    std::string definitionName;  // the names in the file table
    std::string dataName;
    Bytes definition;
    Bytes data;
    std::optional<de4test::HandleOptions> definitionOptions;
    std::optional<de4test::HandleOptions> dataOptions;
};

enum class FaultKind { kNone, kIo, kHeap };

struct Fault {
    FaultKind kind = FaultKind::kNone;
    IoRoutine routine = IoRoutine::kRead;  // kIo: which routine, counted over all handles
    uint64_t at = 0;                       // the ordinal of the call or allocation, from 1
    bool onward = false;                   // every call or allocation from `at` on fails
};

std::string Describe(const Fault& fault);

// For test names and messages: the document's label.
void PrintTo(const Document& doc, std::ostream* os);

// The host's steps, in order; a fault is located by the step it hit.
enum Phase : int {
    kAllocProc,
    kLocalUp,
    kOpen,
    kSection,
    kReadAll,
    kReadRecord,
    kLocalDown,
    kFreeProc,
    kPhaseEnd,
};
const char* PhaseName(int phase);

// One call of VwStreamReadRecord, made by the host or inside VwStreamRead.
struct RecordCall {
    int32_t pos = 0;          // where the call began
    uint16_t startField = 0;  // fieldIndex when it began
    bool inReadAll = false;
    std::vector<std::string> fields;  // the values handed over, rendered
    int breaks = 0;
    uint32_t breakKind = 0;
    uint32_t tag = 0;
    uint32_t answer = 0;
    uint32_t returned = 0;  // VwStreamReadRecord's result (host calls only)
};

// How the host drives the document.
struct Host {
    std::vector<int32_t> readPositions;  // VwStreamReadRecord calls after VwStreamRead
    std::vector<uint32_t> forms;         // value forms to decode the fields with
    bool openAndReadOnly = false;        // no VwStreamSection and no VwStreamRead
    size_t eventCap = 200000;            // output calls before the host gives up
    bool keepDetail = true;              // false: count the values, keep no lines nor call log
};

struct Outcome {
    bool procMade = false;
    bool streamMade = false;
    bool opened = false;  // VwStreamOpen was called
    uint32_t status = 0;
    bool infoOk = true;
    bool handedBack = true;  // VwLocalDown gave the document's handle back
    std::vector<std::string> lines;  // every output call, rendered
    std::vector<FieldDefRecord> defs;
    size_t sections = 0, params = 0, beginDefs = 0, endDefs = 0;
    std::vector<RecordCall> calls;
    size_t strayEvents = 0;  // output outside any record call
    size_t longTexts = 0;    // text values longer than any field's layout can make them
    size_t badUserWords = 0;
    bool runaway = false;    // the event cap was reached
    int64_t leaked = 0;      // heap blocks not given back
    size_t opens = 0;        // data file handles the filter opened
    size_t closes = 0;       // closes the filter called on them
    size_t stillOpen = 0;    // opened handles not closed (an injected close keeps one)
    size_t injectedCloses = 0;
    de4test::CallLog log;
    uint64_t allocs = 0;
    // Log length and allocations made when each phase began.
    std::array<size_t, kPhaseEnd + 1> logAt{};
    std::array<uint64_t, kPhaseEnd + 1> allocAt{};
};

Outcome RunDocument(const Document& doc, const Host& host, const Fault& fault = {});

// What a document gives when nothing fails: the run the sweep compares
// with, and single record reads from a fresh instance by position.
struct Expectation {
    Document doc;
    Host host;
    Outcome clean;
    std::map<int32_t, RecordCall> at;
};

Expectation Expect(const Document& doc);
const RecordCall& CleanAt(Expectation& x, int32_t pos);

// Every fault the clean run offers: each routine at each ordinal it was
// called, and each allocation.
std::vector<Fault> IoFaults(const Outcome& clean);
std::vector<Fault> HeapFaults(const Outcome& clean);

// Problems with a run whatever its input: crashes aside, what no host may
// ever see (leaks, open handles, runaway scans, a record call without
// exactly one break, an undefined status).
std::vector<std::string> CheckGeneral(const Outcome& run);

// Problems of a run with `fault` compared with the clean run: the general
// ones, plus an outcome other than the one the failure must give.
std::vector<std::string> Judge(Expectation& x, const Fault& fault, const Outcome& run);

}  // namespace de4rel
