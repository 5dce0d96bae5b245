// The input buffer at the largest size the command allows (--buffer-kb
// 65536): every document of the sweep reads the same as with the default
// buffer, and every allocation made to fail in turn is still handled and
// paired. The heap hands such buffers out as untouched pages, so these runs
// cost no more than the default's.
#include <gtest/gtest.h>

#include "documents.h"
#include "runner.h"
#include "vantric.h"

namespace de4rel {
namespace {

constexpr uint32_t kLargestBufferKb = 65536;

class LargeBuffer : public testing::TestWithParam<Document> {
protected:
    void TearDown() override { VantricClearOption(VANTRIC_OPTION_BUFFER_KB); }
};

TEST_P(LargeBuffer, ReadsWhatTheDefaultBufferReadsAndSurvivesEveryAllocationFailure) {
    const Outcome usual = Expect(GetParam()).clean;
    VantricSetOptionU32(VANTRIC_OPTION_BUFFER_KB, kLargestBufferKb);
    Expectation x = Expect(GetParam());
    EXPECT_EQ(x.clean.lines, usual.lines);
    EXPECT_EQ(CheckGeneral(x.clean), std::vector<std::string>{});
    size_t failed = 0;
    for (const Fault& fault : HeapFaults(x.clean)) {
        const std::vector<std::string> problems = Judge(x, fault, RunDocument(x.doc, x.host, fault));
        if (!problems.empty() && ++failed <= 5) {
            ADD_FAILURE() << x.doc.label << ", " << Describe(fault) << ": " << problems.front();
        }
    }
    EXPECT_EQ(failed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Documents, LargeBuffer, testing::ValuesIn(SweepDocuments()),
                         [](const testing::TestParamInfo<Document>& info) { return info.param.label; });

}  // namespace
}  // namespace de4rel
