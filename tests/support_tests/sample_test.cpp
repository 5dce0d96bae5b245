// The committed sample database: make_sample writes it again byte for
// byte, and the filter reads it from disk as the builder meant it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/memory_handle.h"
#include "support/output_recorder.h"

namespace de4test {
namespace {

// Checks the sample from two sides. One test runs the generator into a temporary directory and
// compares its output with the committed files; the other sends the committed files through the
// filter into a recorder and checks the totals and the first records. The second does not use the
// generator's output, so the tests can run in either order. The build must supply both DE4_ macros
// as strings.
const std::string kSampleDir = std::string(DE4_SOURCE_DIR) + "/examples/customers";

TEST(SampleDatabase, RegeneratingGivesTheCommittedFiles) {
    char dir[] = "/tmp/de4-sample-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out(dir);
    const std::string command = std::string(DE4_MAKE_SAMPLE) + " " + out;
    // A generator that fails ends the test here, with the command shown, before missing files are
    // compared.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* name : {"CUSTOMER.DBD", "CUSTOMER.DBM"}) {
        // EXPECT rather than ASSERT, so a difference in one file still lets the other be compared
        // and both be removed, which rmdir needs.
        EXPECT_EQ(ReadDiskFile(out + "/" + name), ReadDiskFile(kSampleDir + "/" + name))
            << name << " differs from the committed copy; run the `sample` target and commit";
        std::remove((out + "/" + name).c_str());
    }
    rmdir(dir);
}

TEST(SampleDatabase, ReadsThroughTheFilterFromDisk) {
    MemoryFiles files;
    FileHandle* doc = files.DiskHandle(kSampleDir + "/CUSTOMER.DBD");
    ASSERT_NE(doc, nullptr);
    OutputRecorder out;
    ASSERT_EQ(RunDocument(doc->io_handle(), "CUSTOMER.DBD", out), 0u);

    EXPECT_EQ(out.FieldDefs().size(), 14u);
    EXPECT_EQ(out.Count(OutputEvent::Kind::kField), 37u * 14u);
    // 37 records of 14 fields, with one break after each record and the end break last: 37 + 1 =
    // 38.
    EXPECT_EQ(out.Count(OutputEvent::Kind::kBreak), 38u);
    EXPECT_EQ(out.events.back().a, static_cast<uint64_t>(SO_BREAK_END));
    // Whatever the filter opened through the document's handle, it must have closed by the time
    // the run returns.
    EXPECT_EQ(files.StillOpenCount(), 0u);

    // The first two records, every kind of field among them.
    const std::vector<std::string> lines = out.RecordLines();
    // Two records of 14 fields and one break make 30 lines. The check must stop the test if there
    // are fewer, because the copy below would run past the end of the vector.
    ASSERT_GE(lines.size(), 30u);
    const std::vector<std::string> firstTwo(lines.begin(), lines.begin() + 30);
    // Definitions do not appear in these lines, so the list starts at the first field. Texts are
    // compared with their trailing blanks, as in "14282-    ".
    EXPECT_EQ(firstTwo, (std::vector<std::string>{
                            "field int 1001",
                            "field \"Harbor Supply Co\"",
                            "field \"Portsmouth\"",
                            "field \"03/14/87\"",
                            "field \"08:00:00\"",
                            "field \"41234567\"",
                            "field \"173-85-6093\"",
                            "field \"(201)-555-0137\"",
                            "field \"12141-0379\"",
                            "field int 3",
                            "field int 154435",
                            "field raw4 00 00 20 40",
                            "field raw8 b8 1e 85 eb 51 2a 80 c0",
                            "field \"Active\"",
                            "break 5 tag 0 -> 0",
                            "field int 1008",
                            "field \"Alder & Finch\"",
                            "field \"Bristol\"",
                            "field \"11/02/88\"",
                            "field \"09:15:00\"",
                            "field \"42469134\"",
                            "field \"247-71-2186\"",
                            "field \"(201)-555-0174\"",
                            "field \"14282-    \"",
                            "field int 6",
                            "field int 58870",
                            "field raw4 00 00 a0 40",
                            "field raw8 0a d7 a3 70 3d 4a 41 c0",
                            "field \"Active\"",
                            "break 5 tag 112 -> 0",
                        }));
}

}  // namespace
}  // namespace de4test
