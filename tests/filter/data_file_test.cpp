// The companion data file (found by whole name, then by base name beside
// the definition file) and the 2048-byte record window over it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "input/buf_stream.h"
#include "input/data_file.h"
#include "support/memory_handle.h"
#include "processheap.h"
#include "vantric.h"

namespace {

using de4test::Bytes;
using de4test::IoRoutine;
using de4test::MemoryFiles;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Byte i is (i * 7 + 1) mod 256, so byte 0 is 1, byte 1 is 8 and byte 95 is 154 (666 - 512). As 7
// is odd, the pattern repeats only after 256 bytes, and a window loaded a few bytes off no longer
// matches. Positions a multiple of 256 apart, such as 0 and 2048, hold equal bytes.
Bytes Counting(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return bytes;
}

// A filter instance over the definition file SALES.DBD, with the data
// file's name in docName as the open leaves it. Every test must give back
// every block it took and close every handle the filter opened.
class DataFileTest : public ::testing::Test {
protected:
    // The order matters: liveBefore is read last, when the instance record and the definition
    // stream already exist, so the later check counts only what a test itself leaves behind.
    // RecordWindowFetch is given nothing but proc, which is why defStream and docName must both be
    // in place there before the first fetch.
    void SetUp() override {
        VantricClearOption(VANTRIC_OPTION_BUFFER_KB);
        files.Add("SALES.DBD", Bytes(64, 0));
        doc = files.Handle("SALES.DBD");
        proc = VwAllocProc();
        ASSERT_NE(proc, nullptr);
        VwLocalUp(doc->io_handle(), &defStream, proc);
        ASSERT_NE(defStream, nullptr);
        proc->defStream = defStream;
        SetDocName("SALES.dbm");
        liveBefore = ProcessHeapLiveCount();
    }

    void TearDown() override {
        // Refusals are switched off first, so that one a test armed but never reached cannot
        // strike during the teardown. The two leak checks come before VwLocalDown and VwFreeProc,
        // while the same fixture objects exist as when liveBefore was taken.
        ProcessHeapFailAt(0);
        EXPECT_EQ(ProcessHeapLiveCount(), liveBefore) << "a block was not given back";
        EXPECT_EQ(files.StillOpenCount(), 0u) << "a data file handle was left open";
        IOHandle* io = nullptr;
        // VwLocalDown hands back the handle that VwLocalUp was given; the filter must not have
        // swapped it for another.
        VwLocalDown(defStream, &io);
        EXPECT_EQ(io, doc->io_handle());
        VwFreeProc(proc);
    }

    void SetDocName(const char* name) {
        // Clearing the whole array removes the tail of a longer name set earlier. The name and its
        // terminating zero must fit in docName, since strcpy does not check the length.
        std::memset(proc->docName, 0, sizeof proc->docName);
        std::strcpy(proc->docName, name);
    }

    // DataFileOpen through the instance, closed again at once; answers
    // whether a stream came.
    bool OpenAndClose(const char* name) {
        BufStream* s = DataFileOpen(defStream, name);
        // DataFileClose finds its stream through proc->dataStream, so the result has to be stored
        // there first. That holds for kNoStream too, for which the close also answers 0.
        proc->dataStream = s;
        EXPECT_NE(s, nullptr);
        const bool opened = s != kNoStream;
        EXPECT_EQ(DataFileClose(proc), 0);
        EXPECT_EQ(proc->dataStream, s) << "DataFileClose leaves dataStream as it was";
        return opened;
    }

    std::vector<std::string> OpenAndGetInfoLines() const {
        std::vector<std::string> lines;
        // Keeps the log's order but drops seeks, reads and closes, so that a test can compare just
        // the route a name lookup took.
        for (const auto& e : files.log.entries) {
            if (e.routine == IoRoutine::kOpen || e.routine == IoRoutine::kGetInfo) {
                lines.push_back(de4test::CallLog::Render(e));
            }
        }
        return lines;
    }

    size_t InfoCount(uint32_t id) const {
        size_t n = 0;
        for (const auto& e : files.log.entries) {
            n += e.routine == IoRoutine::kGetInfo && e.id == id;
        }
        return n;
    }

    MemoryFiles files;
    de4test::MemoryHandle* doc = nullptr;
    FilterProc* proc = nullptr;
    BufStream* defStream = nullptr;
    int64_t liveBefore = 0;
};

// ---- DataFileOpen and DataFileClose ---------------------------------------

TEST_F(DataFileTest, EmptyNameIsNoneWithoutAnyHostCall) {
    // A file with an empty name really exists here, so an open of "" could succeed. The result
    // kNoStream together with an empty log shows that the name is turned down before the host is
    // asked.
    files.Add("", Bytes(4, 1));
    EXPECT_EQ(DataFileOpen(defStream, ""), kNoStream);
    EXPECT_TRUE(files.log.entries.empty());
}

TEST_F(DataFileTest, WholeNameOpensWithKindOneAndNoRelativeTry) {
    files.Add("SALES.dbm", Counting(10));
    BufStream* s = DataFileOpen(defStream, "SALES.dbm");
    ASSERT_NE(s, kNoStream);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(files.Opened().size(), 1u);
    // The stream must work on the very handle the host produced, as the close further down has to
    // reach that handle.
    EXPECT_EQ(s->io, files.Opened()[0]->io_handle());
    EXPECT_THAT(files.log.Lines(), ElementsAre("open 1 \"SALES.dbm\" -> 0"));
    EXPECT_EQ(files.log.entries[0].flags, 1u);
    // The stream reads the data file from its start.
    EXPECT_EQ(BufStreamGetByte(s), 1);

    proc->dataStream = s;
    files.log.Clear();
    EXPECT_EQ(DataFileClose(proc), 0);
    // The pointer stays in dataStream after the close. It must not be read through again until
    // another open has replaced it.
    EXPECT_EQ(proc->dataStream, s);
    EXPECT_THAT(files.log.Lines(), ElementsAre("close SALES.dbm -> 0"));
}

TEST_F(DataFileTest, CloseOfNoneDoesNothing) {
    // kNoStream is a marker of its own, distinct from null: it stands for "no data file", and
    // closing it is a success without a host call.
    proc->dataStream = kNoStream;
    EXPECT_EQ(DataFileClose(proc), 0);
    EXPECT_TRUE(files.log.entries.empty());
}

// One lookup and the host calls it must cause. The calls list is compared in full, so an extra
// open or query fails the case just as a missing one does.
struct LookupCase {
    const char* what;
    const char* name;
    const char* present;  // the one file beside SALES.DBD ("" for none)
    bool failWholeOpen;   // refuse the kind-1 open even when the file exists
    bool opens;
    std::vector<std::string> calls;  // opens and getInfo queries, in order
};

TEST_F(DataFileTest, LookupByWholeNameThenBaseName) {
    // The route under test: open the whole name with kind 1; if that fails, ask the definition
    // file's handle for information 14, then open with kind 9 what follows the last backslash,
    // slash or colon. In "a:b\c/d\e:SALES.dbm" the last separator is the final colon, which leaves
    // "SALES.dbm". A name without a separator is tried again unchanged, and "DATA/" leaves an
    // empty name that is still tried.
    const LookupCase cases[] = {
        {"whole name", "SALES.dbm", "SALES.dbm", false, true,
         {"open 1 \"SALES.dbm\" -> 0"}},
        {"no separator: retried whole", "SALES.dbm", "SALES.dbm", true, true,
         {"open 1 \"SALES.dbm\" -> 1 (injected)", "getInfo SALES.DBD 14 -> 0",
          "open SALES.DBD 9 \"SALES.dbm\" -> 0"}},
        {"after a backslash", "C:\\DATA\\SALES.dbm", "SALES.dbm", false, true,
         {"open 1 \"C:\\DATA\\SALES.dbm\" -> 2", "getInfo SALES.DBD 14 -> 0",
          "open SALES.DBD 9 \"SALES.dbm\" -> 0"}},
        {"after a slash", "/data/db/SALES.dbm", "SALES.dbm", false, true,
         {"open 1 \"/data/db/SALES.dbm\" -> 2", "getInfo SALES.DBD 14 -> 0",
          "open SALES.DBD 9 \"SALES.dbm\" -> 0"}},
        {"after a colon", "D:SALES.dbm", "SALES.dbm", false, true,
         {"open 1 \"D:SALES.dbm\" -> 2", "getInfo SALES.DBD 14 -> 0",
          "open SALES.DBD 9 \"SALES.dbm\" -> 0"}},
        {"the last of mixed separators", "a:b\\c/d\\e:SALES.dbm", "SALES.dbm", false, true,
         {"open 1 \"a:b\\c/d\\e:SALES.dbm\" -> 2", "getInfo SALES.DBD 14 -> 0",
          "open SALES.DBD 9 \"SALES.dbm\" -> 0"}},
        {"only separator first", "\\SALES.dbm", "SALES.dbm", false, true,
         {"open 1 \"\\SALES.dbm\" -> 2", "getInfo SALES.DBD 14 -> 0",
          "open SALES.DBD 9 \"SALES.dbm\" -> 0"}},
        {"separator last: empty base name", "DATA/", "", false, false,
         {"open 1 \"DATA/\" -> 2", "getInfo SALES.DBD 14 -> 0",
          "open SALES.DBD 9 \"\" -> 2"}},
        {"under neither name", "C:\\DATA\\SALES.dbm", "", false, false,
         {"open 1 \"C:\\DATA\\SALES.dbm\" -> 2", "getInfo SALES.DBD 14 -> 0",
          "open SALES.DBD 9 \"SALES.dbm\" -> 2"}},
        {"only the whole name, not the base name", "DIR/SALES.dbm", "DIR/SALES.dbm", false,
         true, {"open 1 \"DIR/SALES.dbm\" -> 0"}},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so whatever an earlier case put beside the definition file,
        // and any fault it set, has to go before the next one starts.
        files.Remove("SALES.dbm");
        files.Remove("DIR/SALES.dbm");
        if (*c.present != 0) {
            files.Add(c.present, Counting(10));
        }
        files.ClearFaults();
        if (c.failWholeOpen) {
            // Only the first open of this name is refused. The second, relative open uses the same
            // name and goes through, which is the only way to see the retry when the name has no
            // separator.
            files.FailAt(IoRoutine::kOpen, 1, 1, c.name);
        }
        files.log.Clear();
        EXPECT_EQ(OpenAndClose(c.name), c.opens);
        EXPECT_THAT(OpenAndGetInfoLines(), ElementsAreArray(c.calls));
        EXPECT_EQ(files.StillOpenCount(), 0u);
    }
}

TEST_F(DataFileTest, RelativeNameWidthFollowsGetInfo14) {
    const struct {
        uint32_t status, answer;
        bool wide;
    } cases[] = {{0, 4, true}, {0, 1, false}, {0, 2, false}, {0, 0, false}, {0, 8, false}};
    // The file exists only under its base name, so the path used below misses on the whole name
    // and takes the relative route each time. Just the answer 4 selects 16-bit characters; 0, 1, 2
    // and 8 all give the narrow name.
    files.Add("SALES.dbm", Counting(10));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        doc->options.nameWidthStatus = c.status;
        doc->options.nameWidthAnswer = c.answer;
        files.log.Clear();
        EXPECT_TRUE(OpenAndClose("C:\\DB\\SALES.dbm"));
        ASSERT_EQ(files.log.Count(IoRoutine::kOpen), 2u);
        // Index 2, because the log holds the failed whole-name open, the getInfo query and then
        // the relative open.
        const auto& relative = files.log.entries[2];
        ASSERT_EQ(relative.routine, IoRoutine::kOpen);
        EXPECT_EQ(relative.kind, 9u);
        EXPECT_EQ(relative.flags, 1u);
        EXPECT_EQ(relative.wideName, c.wide);
        // The handle decodes the name in the width it announced: a name in
        // the other width would not be found.
        EXPECT_EQ(relative.name, "SALES.dbm");
    }
}

TEST_F(DataFileTest, GetInfo14FailingMeansNoRelativeOpen) {
    files.Add("SALES.dbm", Counting(10));
    // The answer is set to 4, a usable width, although the query fails. Only the status can then
    // explain why no relative open follows: without a known width the name cannot be passed on.
    doc->options.nameWidthStatus = 1;
    doc->options.nameWidthAnswer = 4;
    EXPECT_FALSE(OpenAndClose("C:\\DB\\SALES.dbm"));
    EXPECT_THAT(OpenAndGetInfoLines(),
                ElementsAre("open 1 \"C:\\DB\\SALES.dbm\" -> 2", "getInfo SALES.DBD 14 -> 1"));
}

TEST_F(DataFileTest, HandleWithEveryBitSetIsNone) {
    files.Add("SALES.dbm", Counting(10));
    // The host reports success but yields a handle with all bits set. Such a handle must not be
    // wrapped in a stream, so the answer is kNoStream and no block stays allocated.
    files.openYieldsInvalidHandle = true;
    EXPECT_EQ(DataFileOpen(defStream, "SALES.dbm"), kNoStream);
    // The whole-name open answered success: no second open is tried.
    EXPECT_THAT(files.log.Lines(), ElementsAre("open 1 \"SALES.dbm\" -> 0"));
    EXPECT_EQ(ProcessHeapLiveCount(), liveBefore);

    files.log.Clear();
    // With the first open refused, the relative open is the one that yields the invalid handle, so
    // both routes are checked for it.
    files.FailAt(IoRoutine::kOpen, 1, 1, "SALES.dbm");
    EXPECT_EQ(DataFileOpen(defStream, "SALES.dbm"), kNoStream);
    EXPECT_EQ(files.log.Count(IoRoutine::kOpen), 2u);
}

// Allocation n (counted from the call) refused: the wide copy (relative
// route with 16-bit names only), the stream record, the stream buffer.
TEST_F(DataFileTest, HeapRefusalsLeaveNothingBehind) {
    // The numbers follow the order of allocation. With a whole name the stream record is 1 and the
    // buffer 2; on the wide route the name copy comes first and moves them to 2 and 3. The handle
    // is opened before the stream record is allocated, so each refusal after the open must also
    // close that handle.
    const struct {
        const char* what;
        bool relativeWide;
        uint64_t failAt;
        size_t openedHandles;  // made by the filter, all of them closed again
    } cases[] = {
        {"stream record, whole name", false, 1, 1},
        {"stream buffer, whole name", false, 2, 1},
        {"wide copy", true, 1, 0},
        {"stream record, wide name", true, 2, 1},
        {"stream buffer, wide name", true, 3, 1},
    };
    files.Add("SALES.dbm", Counting(10));
    doc->options.nameWidthAnswer = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The files object counts opens over the whole test, so each case measures its own share
        // as a difference.
        const size_t openedBefore = files.OpenedCount();
        files.log.Clear();
        ProcessHeapFailAt(c.failAt);
        const char* name = c.relativeWide ? "X:\\SALES.dbm" : "SALES.dbm";
        EXPECT_EQ(DataFileOpen(defStream, name), kNoStream);
        ProcessHeapFailAt(0);
        EXPECT_EQ(ProcessHeapLiveCount(), liveBefore);
        EXPECT_EQ(files.OpenedCount() - openedBefore, c.openedHandles);
        EXPECT_EQ(files.StillOpenCount(), 0u);
        EXPECT_EQ(files.log.Count(IoRoutine::kClose), c.openedHandles);
        if (c.failAt == 1 && c.relativeWide) {
            // No copy, no relative open.
            EXPECT_EQ(files.log.Count(IoRoutine::kOpen), 1u);
        }
    }
    // Without refusals the same names open.
    EXPECT_TRUE(OpenAndClose("SALES.dbm"));
    EXPECT_TRUE(OpenAndClose("X:\\SALES.dbm"));
}

// ---- RecordWindowFetch ------------------------------------------------------

class RecordWindowTest : public DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        // 4096 bytes make two full windows: a reload at 2040 still gets 2048 bytes, while one at
        // 4096 gets none.
        data = Counting(4096);
        files.Add("SALES.dbm", data);
    }

    // The host calls of one reload at pos that read `count` bytes.
    static std::vector<std::string> Reload(int32_t pos, uint32_t count) {
        // A reload opens the data file, seeks, reads once and closes again, so no handle stays
        // open between fetches. The read asks for 2048 bytes whatever the length of the request.
        return {"open 1 \"SALES.dbm\" -> 0", "seek SALES.dbm 0 " + std::to_string(pos) + " -> 0",
                "read SALES.dbm size 2048 -> 0 count " + std::to_string(count),
                "close SALES.dbm -> 0"};
    }

    uint16_t Fetch(int32_t pos, int16_t len) {
        // Emptying the log first lets a test tell hit from reload: after a hit it is still empty.
        // The result is the request's offset inside the window, or kEndMarker if the bytes cannot
        // be had.
        files.log.Clear();
        return RecordWindowFetch(pos, len, proc);
    }

    Bytes data;
};

TEST_F(RecordWindowTest, HundredByteDataFile) {
    files.Add("SALES.dbm", Counting(100));
    // The 0xEE filling makes visible what a reload writes: the 100 bytes read and one zero behind
    // them, with the rest of the window untouched.
    std::memset(proc->window, 0xEE, sizeof proc->window);

    EXPECT_EQ(Fetch(0, 10), 0);
    EXPECT_THAT(files.log.Lines(), ElementsAreArray(Reload(0, 100)));
    EXPECT_EQ(proc->windowPos, 0);
    EXPECT_EQ(proc->windowLen, 100);
    EXPECT_EQ(0, std::memcmp(proc->window, Counting(100).data(), 100));
    EXPECT_EQ(proc->window[100], 0);
    EXPECT_EQ(proc->window[101], 0xEE);

    // 90 + 10 = 100 ends exactly at the window's length, so this is still a hit at offset 90.
    EXPECT_EQ(Fetch(90, 10), 90);
    EXPECT_TRUE(files.log.entries.empty());

    // 95 + 10 = 105 runs past the 100 bytes held, which forces a reload at 95. Only 5 bytes are
    // left in the file, so the request fails, yet the window now describes those 5 bytes.
    EXPECT_EQ(Fetch(95, 10), kEndMarker);
    EXPECT_THAT(files.log.Lines(), ElementsAreArray(Reload(95, 5)));
    EXPECT_EQ(proc->windowPos, 95);
    EXPECT_EQ(proc->windowLen, 5);
    EXPECT_EQ(0, std::memcmp(proc->window, Counting(100).data() + 95, 5));
    EXPECT_EQ(proc->window[5], 0);

    // The short window still serves what it holds.
    EXPECT_EQ(Fetch(96, 2), 1);
    EXPECT_TRUE(files.log.entries.empty());
}

TEST_F(RecordWindowTest, EdgesOfAFullWindow) {
    std::memset(proc->window, 0xEE, sizeof proc->window);
    EXPECT_EQ(Fetch(0, 10), 0);
    EXPECT_EQ(proc->windowLen, 2048);
    EXPECT_EQ(0, std::memcmp(proc->window, data.data(), 2048));

    // Ending exactly at the window's end: a hit.
    EXPECT_EQ(Fetch(2040, 8), 2040);
    EXPECT_TRUE(files.log.entries.empty());
    EXPECT_EQ(Fetch(0, 2048), 0);
    EXPECT_TRUE(files.log.entries.empty());

    // One byte later: a reload at the request's position.
    EXPECT_EQ(Fetch(2040, 9), 0);
    EXPECT_THAT(files.log.Lines(), ElementsAreArray(Reload(2040, 2048)));
    EXPECT_EQ(proc->windowPos, 2040);
    EXPECT_EQ(0, std::memcmp(proc->window, data.data() + 2040, 2048));

    // Starting before the window reloads, though it ends inside it.
    EXPECT_EQ(Fetch(2039, 2), 0);
    EXPECT_THAT(files.log.Lines(), ElementsAreArray(Reload(2039, 2048)));
    EXPECT_EQ(proc->windowPos, 2039);
}

TEST_F(RecordWindowTest, AtTheEndOfTheDataFile) {
    // Seeking to the end and reading 0 bytes are both successes for the host; the fetch fails only
    // because the window then holds less than the one byte asked for.
    EXPECT_EQ(Fetch(4096, 1), kEndMarker);
    EXPECT_THAT(files.log.Lines(), ElementsAreArray(Reload(4096, 0)));
    EXPECT_EQ(proc->windowPos, 4096);
    EXPECT_EQ(proc->windowLen, 0);
    EXPECT_EQ(proc->window[0], 0);
    // An empty window holds nothing: the same request reloads again.
    EXPECT_EQ(Fetch(4096, 1), kEndMarker);
    EXPECT_EQ(files.log.Count(IoRoutine::kOpen), 1u);
}

TEST_F(RecordWindowTest, MoreThanTheWindowAlwaysFailsAndReopens) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The window takes 2048 bytes at most, so 2049 can be met neither before nor after a
        // reload. Each attempt therefore pays for a complete reload, even when the window already
        // starts at the right place.
        EXPECT_EQ(Fetch(0, 2049), kEndMarker);
        EXPECT_THAT(files.log.Lines(), ElementsAreArray(Reload(0, 2048)));
        EXPECT_EQ(proc->windowLen, 2048);
    }
    EXPECT_EQ(Fetch(0, std::numeric_limits<int16_t>::max()), kEndMarker);
    EXPECT_EQ(files.log.Count(IoRoutine::kOpen), 1u);
    // What was read still serves requests that fit.
    EXPECT_EQ(Fetch(100, 50), 100);
    EXPECT_TRUE(files.log.entries.empty());
}

TEST_F(RecordWindowTest, PositionsNearTheTopDoNotWrapIntoAHit) {
    // A window high in the file; a request whose end lies past 2^31 must
    // not count as inside it.
    proc->windowPos = 0x7FFFF000;
    // The window is planted by hand, as no file here is that large. 0x7FFFFFF0 + 100 is 84 past
    // 2^31; wrapped to a signed 32-bit value it would be negative, thus below the window's end at
    // 0x7FFFF3E8, and would look like a hit.
    proc->windowLen = 1000;
    EXPECT_EQ(Fetch(0x7FFFFFF0, 100), kEndMarker);
    EXPECT_EQ(files.log.Count(IoRoutine::kOpen), 1u);
    EXPECT_EQ(proc->windowPos, 0x7FFFFFF0);
    EXPECT_EQ(proc->windowLen, 0);

    proc->windowPos = 0x7FFFF000;
    proc->windowLen = 2048;
    EXPECT_EQ(Fetch(std::numeric_limits<int32_t>::max(), 1), kEndMarker);
    EXPECT_EQ(files.log.Count(IoRoutine::kOpen), 1u);
}

TEST_F(RecordWindowTest, FailedOpenKeepsTheWindow) {
    EXPECT_EQ(Fetch(100, 10), 0);
    files.Remove("SALES.dbm");
    EXPECT_EQ(Fetch(3000, 10), kEndMarker);
    // Two opens, since the whole name and then the relative one are tried. Both fail before the
    // window's position, length or bytes are touched, so the old window at 100 stays valid.
    EXPECT_EQ(files.log.Count(IoRoutine::kOpen), 2u);
    EXPECT_EQ(proc->dataStream, kNoStream);
    EXPECT_EQ(proc->windowPos, 100);
    EXPECT_EQ(proc->windowLen, 2048);
    EXPECT_EQ(0, std::memcmp(proc->window, data.data() + 100, 2048));
    // Requests inside it are still served.
    EXPECT_EQ(Fetch(110, 10), 10);
    EXPECT_TRUE(files.log.entries.empty());
}

TEST_F(RecordWindowTest, FailedSeekEmptiesTheWindowAndCloses) {
    EXPECT_EQ(Fetch(0, 10), 0);
    files.FailAt(IoRoutine::kSeek, 1, 7, "SALES.dbm");
    EXPECT_EQ(Fetch(3000, 10), kEndMarker);
    EXPECT_THAT(files.log.Lines(),
                ElementsAre("open 1 \"SALES.dbm\" -> 0", "seek SALES.dbm 0 3000 -> 7 (injected)",
                            "close SALES.dbm -> 0"));
    // Once the open has succeeded, the old window is given up: the position is already the new one
    // and the length 0, so stale bytes cannot be served for 3000. The handle is closed in spite of
    // the failure.
    EXPECT_EQ(proc->windowPos, 3000);
    EXPECT_EQ(proc->windowLen, 0);
    // The fault applied to one seek only. The empty window makes the same request reload, and it
    // now succeeds.
    EXPECT_EQ(Fetch(3000, 10), 0);
    EXPECT_EQ(proc->window[0], data[3000]);
}

TEST_F(RecordWindowTest, FailedReadEmptiesTheWindowAndCloses) {
    EXPECT_EQ(Fetch(0, 10), 0);
    files.FailAt(IoRoutine::kRead, 1, 5, "SALES.dbm");
    EXPECT_EQ(Fetch(3000, 10), kEndMarker);
    EXPECT_THAT(files.log.Lines(),
                ElementsAre("open 1 \"SALES.dbm\" -> 0", "seek SALES.dbm 0 3000 -> 0",
                            "read SALES.dbm size 2048 -> 5 (injected)", "close SALES.dbm -> 0"));
    EXPECT_EQ(proc->windowPos, 3000);
    EXPECT_EQ(proc->windowLen, 0);
    EXPECT_EQ(proc->window[0], 0);
}

TEST_F(RecordWindowTest, ShortReadKeepsWhatCame) {
    // Each read now delivers at most 50 bytes and still reports success. The reload does not read
    // again for the rest, so 60 bytes at 1000 fail while 40 bytes at 1010, ending exactly at 1050,
    // are a hit.
    files.OptionsFor("SALES.dbm").maxReadCount = 50;
    EXPECT_EQ(Fetch(1000, 60), kEndMarker);
    EXPECT_EQ(proc->windowPos, 1000);
    EXPECT_EQ(proc->windowLen, 50);
    EXPECT_EQ(proc->window[50], 0);
    EXPECT_EQ(Fetch(1010, 40), 10);
    EXPECT_TRUE(files.log.entries.empty());
    // A request that fits in what a short read delivered succeeds.
    EXPECT_EQ(Fetch(2000, 30), 0);
    EXPECT_EQ(proc->windowLen, 50);
}

TEST_F(RecordWindowTest, RelativeNameCostsTwoOpensAndOneGetInfoPerReload) {
    SetDocName("C:\\DB\\SALES.dbm");
    // Each position misses the window before it: 0 meets an empty one, 2048 lies just past bytes 0
    // to 2047, 0 lies before 2048, and 3000 is again past 2047. So all four fetches reload, and
    // each repeats the full name lookup.
    const int32_t positions[] = {0, 2048, 0, 3000};
    for (int32_t pos : positions) {
        EXPECT_EQ(Fetch(pos, 16), 0);
        EXPECT_THAT(OpenAndGetInfoLines(),
                    ElementsAre("open 1 \"C:\\DB\\SALES.dbm\" -> 2", "getInfo SALES.DBD 14 -> 0",
                                "open SALES.DBD 9 \"SALES.dbm\" -> 0"));
        EXPECT_EQ(files.log.Count(IoRoutine::kClose), 1u);
        EXPECT_EQ(proc->window[0], data[static_cast<size_t>(pos)]);
    }
    // Only the successful relative opens count here; the failed whole-name opens produced no
    // handle.
    EXPECT_EQ(files.OpenedCount(), 4u);
}

TEST_F(RecordWindowTest, ReloadNeverReadsThroughTheDefinitionStream) {
    const int32_t tellBefore = BufStreamTell(defStream);
    EXPECT_EQ(Fetch(0, 16), 0);
    // The whole name is found at once, so even the name width query to SALES.DBD is not needed,
    // and no call at all may reach that handle.
    for (const auto& e : files.log.entries) {
        EXPECT_NE(e.handle, "SALES.DBD") << de4test::CallLog::Render(e);
    }
    EXPECT_EQ(BufStreamTell(defStream), tellBefore);
    EXPECT_EQ(InfoCount(IO_INFO_HAS_64BIT), 0u);
}

}  // namespace
