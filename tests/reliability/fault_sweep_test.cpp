// Every host I/O call and every heap allocation of a whole document
// sequence made to fail in turn, one per run: the run must end, give back
// every block and close every data file handle, and its outcome must be
// the one that failure gives (a status from the open, a field list cut
// short, the records up to the failure and then the end break), never a
// record that differs from the clean run's.
#include <gtest/gtest.h>

#include <cstdio>

#include "documents.h"
#include "runner.h"

namespace de4rel {
namespace {

class FaultSweep : public testing::TestWithParam<Document> {};

// Runs each fault and reports the problems of the first few faulty runs.
void Sweep(Expectation& x, const std::vector<Fault>& faults) {
    size_t failed = 0;
    for (const Fault& fault : faults) {
        const Outcome run = RunDocument(x.doc, x.host, fault);
        const std::vector<std::string> problems = Judge(x, fault, run);
        if (!problems.empty() && ++failed <= 10) {
            std::string text;
            for (const std::string& p : problems) {
                text += "\n  " + p;
            }
            ADD_FAILURE() << x.doc.label << ", " << Describe(fault) << ":" << text;
        }
    }
    EXPECT_EQ(failed, 0u) << "of " << faults.size() << " faults";
}

TEST_P(FaultSweep, CleanRunReadsEveryRecord) {
    Expectation x = Expect(GetParam());
    EXPECT_EQ(CheckGeneral(x.clean), std::vector<std::string>{});
    ASSERT_EQ(x.clean.status, 0u);
    EXPECT_FALSE(x.clean.defs.empty());
    size_t records = 0;
    for (const RecordCall& c : x.clean.calls) {
        records += c.inReadAll && c.breakKind == SO_BREAK_RECORD ? 1 : 0;
    }
    EXPECT_GE(records, 3u);
    // Reading a record again by its tag gives what the whole read gave.
    for (const RecordCall& c : x.clean.calls) {
        if (!c.inReadAll) {
            EXPECT_EQ(c.fields, CleanAt(x, c.pos).fields) << "at " << c.pos;
        }
    }
}

TEST_P(FaultSweep, EveryHostCallFails) {
    Expectation x = Expect(GetParam());
    const std::vector<Fault> faults = IoFaults(x.clean);
    ASSERT_FALSE(faults.empty());
    std::printf("[ sweep    ] %s: %zu host calls failed in turn\n", x.doc.label.c_str(), faults.size());
    Sweep(x, faults);
}

TEST_P(FaultSweep, EveryAllocationFails) {
    Expectation x = Expect(GetParam());
    const std::vector<Fault> faults = HeapFaults(x.clean);
    ASSERT_FALSE(faults.empty());
    std::printf("[ sweep    ] %s: %zu allocations failed in turn\n", x.doc.label.c_str(), faults.size());
    Sweep(x, faults);
}

// The same calls and allocations failing from the n-th on: the file or the
// heap is gone for good from some point of the sequence.
std::vector<Fault> Lasting(std::vector<Fault> faults) {
    for (Fault& f : faults) {
        f.onward = true;
    }
    return faults;
}

TEST_P(FaultSweep, EveryHostCallFailsFromThenOn) {
    Expectation x = Expect(GetParam());
    const std::vector<Fault> faults = Lasting(IoFaults(x.clean));
    std::printf("[ sweep    ] %s: %zu lasting host call failures\n", x.doc.label.c_str(), faults.size());
    Sweep(x, faults);
}

TEST_P(FaultSweep, EveryAllocationFailsFromThenOn) {
    Expectation x = Expect(GetParam());
    const std::vector<Fault> faults = Lasting(HeapFaults(x.clean));
    std::printf("[ sweep    ] %s: %zu lasting allocation failures\n", x.doc.label.c_str(), faults.size());
    Sweep(x, faults);
}

// One past the last call of each routine, and past the last allocation:
// nothing fails, so nothing may change (the sweep saw every call).
TEST_P(FaultSweep, FaultBeyondTheLastCallChangesNothing) {
    Expectation x = Expect(GetParam());
    for (int r = 0; r < de4test::kIoRoutineCount; ++r) {
        const auto routine = static_cast<IoRoutine>(r);
        const Fault fault{FaultKind::kIo, routine, x.clean.log.Count(routine) + 1};
        const Outcome run = RunDocument(x.doc, x.host, fault);
        EXPECT_EQ(run.lines, x.clean.lines) << Describe(fault);
    }
    const Fault heap{FaultKind::kHeap, IoRoutine::kRead, x.clean.allocs + 1};
    EXPECT_EQ(RunDocument(x.doc, x.host, heap).lines, x.clean.lines);
}

INSTANTIATE_TEST_SUITE_P(Documents, FaultSweep, testing::ValuesIn(SweepDocuments()),
                         [](const testing::TestParamInfo<Document>& info) { return info.param.label; });

}  // namespace
}  // namespace de4rel
