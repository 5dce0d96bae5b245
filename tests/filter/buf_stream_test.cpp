// BufStream over an in-memory handle: which host calls each operation makes
// (from the handle's call log), which bytes it answers and the state it
// leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "de4filter.h"
#include "input/buf_stream.h"
#include "support/memory_handle.h"
#include "processheap.h"
#include "vantric.h"

namespace {

using de4test::Bytes;
using de4test::CallEntry;
using de4test::IoRoutine;
using de4test::MemoryFiles;
using de4test::MemoryHandle;
using testing::ElementsAre;
using testing::IsEmpty;

// A recognisable byte at every position; 0xFF occurs, so a byte of 255 is
// seen to be data and not the end marker.
Bytes Pattern(size_t n) {
    // 131 is odd, so any 256 neighbouring positions hold all 256 byte values; 0xFF first comes at
    // 168 (168 * 131 + 7 = 22015 = 85 * 256 + 255). Positions 2048 apart hold equal bytes, so it
    // is the logged calls and BufStreamTell that tell one buffer's fill from the next.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    return b;
}

// The calls of the log, short: "getInfo 24", "tell 100", "seek 0 2048",
// "read 2048 -> 100" (asked, then given), with "!" for an injected failure.
std::string Short(const CallEntry& e) {
    const std::string bang = e.injected ? " !" : "";
    switch (e.routine) {
        case IoRoutine::kGetInfo:
            // The suffix appears when nullAnswer is false, so a test that expects a bare "getInfo
            // 24" also demands that nullAnswer was set.
            return "getInfo " + std::to_string(e.id) + (e.nullAnswer ? "" : " answer") + bang;
        case IoRoutine::kTell:
            return "tell " + std::to_string(e.position) + bang;
        case IoRoutine::kTell64:
            return "tell64 " + std::to_string(e.position) + bang;
        case IoRoutine::kSeek:
            return "seek " + std::to_string(e.origin) + " " + std::to_string(e.position) + bang;
        case IoRoutine::kSeek64:
            return "seek64 " + std::to_string(e.origin) + " " + std::to_string(e.position) + bang;
        case IoRoutine::kRead:
            return "read " + std::to_string(e.size) + " -> " + std::to_string(e.count) + bang;
        default:
            // Other routines are logged by name, so an unexpected host call still breaks an exact
            // comparison of the list.
            return de4test::IoRoutineName(e.routine) + bang;
    }
}

// Holds one document, its handle and the stream over it. Open or OpenBytes must run before Take,
// which reads through stream_ and compares with bytes_. A test that releases the stream itself
// must set stream_ to null, or TearDown releases it a second time.
class BufStreamTest : public testing::Test {
protected:
    void SetUp() override {
        // The option outlives a single stream, so it is cleared on both sides of a test; otherwise
        // a size set by one test would change the read sizes expected by the next.
        VantricClearOption(VANTRIC_OPTION_BUFFER_KB);
        liveAtStart_ = ProcessHeapLiveCount();
    }
    void TearDown() override {
        // The release has to come before the heap count below, which would otherwise include the
        // stream's own blocks.
        if (stream_ != nullptr) {
            BufStreamRelease(stream_);
        }
        VantricClearOption(VANTRIC_OPTION_BUFFER_KB);
        EXPECT_EQ(ProcessHeapLiveCount(), liveAtStart_) << "a block was left behind";
    }

    // A stream over a document of `size` pattern bytes.
    BufStream* Open(size_t size, de4test::HandleOptions options = {}) {
        return OpenBytes(Pattern(size), options);
    }
    BufStream* OpenBytes(Bytes bytes, de4test::HandleOptions options = {}) {
        bytes_ = std::move(bytes);
        files_.defaults = options;
        files_.Add("DOC", bytes_);
        doc_ = files_.Handle("DOC");
        stream_ = BufStreamCreate(doc_->io_handle());
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // cannot stand in a function that returns a pointer.
        EXPECT_NE(stream_, nullptr);
        return stream_;
    }

    // Renders the log from the oldest call on, starting at the last ForgetCalls, so that a test
    // can compare the exact sequence.
    std::vector<std::string> Calls() const {
        std::vector<std::string> out;
        for (const CallEntry& e : files_.log.entries) {
            out.push_back(Short(e));
        }
        return out;
    }
    void ForgetCalls() { files_.log.Clear(); }

    // Takes n bytes and checks each against the document from `from` on.
    void Take(size_t n, size_t from) {
        for (size_t i = 0; i < n; ++i) {
            // A fatal failure here leaves Take but not the test that called it; the test's later
            // lines still run.
            ASSERT_EQ(BufStreamGetByte(stream_), bytes_[from + i]) << "position " << from + i;
        }
    }

    MemoryFiles files_;
    MemoryHandle* doc_ = nullptr;
    BufStream* stream_ = nullptr;
    Bytes bytes_;
    int64_t liveAtStart_ = 0;
};

// A nonzero status for getInfo 24 keeps the stream on tell and seek, although the handle still
// offers the 64-bit routines.
de4test::HandleOptions Narrow() {
    de4test::HandleOptions o;
    o.has64Status = 1;
    return o;
}

// ---- creation and release ---------------------------------------------

TEST_F(BufStreamTest, NewStreamHoldsNothingAndCallsNoOne) {
    BufStream* s = Open(100);
    EXPECT_EQ(s->avail, 0);
    EXPECT_EQ(s->filled, 0u);
    EXPECT_EQ(s->bufPos, 0);
    EXPECT_EQ(s->io, doc_->io_handle());
    EXPECT_EQ(s->selfRef, s);
    ASSERT_NE(s->buf, nullptr);
    EXPECT_EQ(s->bufSize, 2048u);
    for (uint32_t i = 0; i < s->bufSize; ++i) {
        ASSERT_EQ(s->buf[i], 0) << i;
    }
    EXPECT_EQ(BufStreamTell(s), 0);
    EXPECT_THAT(Calls(), IsEmpty());
    // Two blocks: the stream itself and its buffer.
    EXPECT_EQ(ProcessHeapLiveCount(), liveAtStart_ + 2);
}

TEST_F(BufStreamTest, ReleaseHandsBackTheOpenHandleAndFreesBoth) {
    BufStream* s = Open(100);
    Take(10, 0);
    ForgetCalls();
    // Cleared before the release so that TearDown leaves the stream alone.
    stream_ = nullptr;
    EXPECT_EQ(BufStreamRelease(s), doc_->io_handle());
    EXPECT_THAT(Calls(), IsEmpty());  // not closed
    EXPECT_FALSE(doc_->closed);
    EXPECT_EQ(ProcessHeapLiveCount(), liveAtStart_);
}

TEST_F(BufStreamTest, EitherRefusedAllocationLeavesNothing) {
    files_.Add("DOC", Pattern(10));
    // Refusal 1 hits the first allocation, refusal 2 the second. In the second case the block
    // already obtained has to be given back for the count to match.
    for (uint64_t refused : {1u, 2u}) {
        ProcessHeapFailAt(refused);
        EXPECT_EQ(BufStreamCreate(files_.Handle("DOC")->io_handle()), nullptr) << refused;
        // Ends the injection before the next round sets its own.
        ProcessHeapFailAt(0);
        EXPECT_EQ(ProcessHeapLiveCount(), liveAtStart_) << refused;
    }
}

TEST_F(BufStreamTest, BufferSizeComesFromOption112AtEveryCreation) {
    struct Case {
        bool set;
        uint32_t kb;
        uint32_t bytes;
    };
    // The unset row after several set ones shows that clearing the option brings back 2048 and not
    // the last size used.
    const Case cases[] = {
        {false, 0, 2048}, {true, 8, 8192}, {true, 1, 1024}, {true, 0, 0},
        // Kilobytes to bytes in 32-bit unsigned arithmetic: 4 GB + 1 KB is 1 KB.
        {true, 0x400001, 1024}, {false, 0, 2048}, {true, 64, 65536},
    };
    files_.Add("DOC", Pattern(10));
    IOHandle* io = files_.Handle("DOC")->io_handle();
    for (const Case& c : cases) {
        if (c.set) {
            VantricSetOptionU32(VANTRIC_OPTION_BUFFER_KB, c.kb);
        } else {
            VantricClearOption(VANTRIC_OPTION_BUFFER_KB);
        }
        // Kept in a local and released in the same round, so stream_ stays null. One handle can
        // serve all rounds because a release does not close it.
        BufStream* s = BufStreamCreate(io);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->bufSize, c.bytes) << "option " << (c.set ? std::to_string(c.kb) : "unset");
        BufStreamRelease(s);
    }
}

TEST_F(BufStreamTest, ReadsAskForTheWholeBuffer) {
    // Has to precede Open, since the buffer size is fixed when the stream is created.
    VantricSetOptionU32(VANTRIC_OPTION_BUFFER_KB, 8);
    Open(10000, Narrow());
    // One byte more than the buffer holds forces a second fill. It again asks for 8192 but gets
    // the remaining 10000 - 8192 = 1808.
    Take(8193, 0);
    EXPECT_THAT(Calls(), ElementsAre("getInfo 24", "tell 0", "read 8192 -> 8192", "getInfo 24",
                                     "tell 8192", "read 8192 -> 1808"));
}

TEST_F(BufStreamTest, ZeroSizedBufferAnswersTheEndMarkerAtEveryTake) {
    VantricSetOptionU32(VANTRIC_OPTION_BUFFER_KB, 0);
    BufStream* s = Open(100, Narrow());
    // With no room in the buffer each take refills, asks for 0 bytes and gets none, which looks
    // the same as the end of the data; the position stays at 0 although the document has 100
    // bytes.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(BufStreamGetByte(s), kEndMarker);
    }
    EXPECT_EQ(files_.log.Count(IoRoutine::kRead), 3u);
    EXPECT_EQ(Calls().back(), "read 0 -> 0");
    EXPECT_EQ(BufStreamTell(s), 0);
}

// ---- the refill: route, position, read ---------------------------------

TEST_F(BufStreamTest, FirstByteComesFromPositionZeroWhereverTheHandleStood) {
    Open(5000, Narrow());
    // A new stream starts at its own position 0, not where the handle stands, so the first refill
    // has to seek back from 300.
    doc_->SetPosition(300);
    EXPECT_EQ(BufStreamGetByte(stream_), bytes_[0]);
    EXPECT_THAT(Calls(), ElementsAre("getInfo 24", "tell 300", "seek 0 0", "read 2048 -> 2048"));
    EXPECT_EQ(BufStreamTell(stream_), 1);
}

// One row of conditions, with wide as the expected outcome: whether the refill uses tell64 and
// seek64 or the narrow pair.
struct RouteCase {
    const char* name;
    uint32_t has64Status;
    bool seek64, tell64;
    bool wide;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class BufStreamRouteTest : public BufStreamTest,
                           public testing::WithParamInterface<RouteCase> {};

// The handle stands elsewhere at each refill, so every route must seek.
TEST_P(BufStreamRouteTest, RouteIsChosenFromGetInfo24AndBothWideRoutines) {
    const RouteCase c = GetParam();
    de4test::HandleOptions options;
    options.has64Status = c.has64Status;
    Open(5000, options);
    // The routines are removed after the stream exists. That is early enough, because creation
    // calls nothing and the route is chosen at the refill.
    if (!c.seek64) {
        doc_->io.seek64 = nullptr;
    }
    if (!c.tell64) {
        doc_->io.tell64 = nullptr;
    }
    doc_->SetPosition(77);
    // Byte 2049 causes a second refill. The first must seek from 77 to 0; the second finds the
    // handle at 2048, just where it wants to read, and makes no seek.
    Take(2049, 0);
    const std::string tell = c.wide ? "tell64 " : "tell ";
    const std::string seek = c.wide ? "seek64 0 " : "seek 0 ";
    EXPECT_THAT(Calls(), ElementsAre("getInfo 24", tell + "77", seek + "0", "read 2048 -> 2048",
                                     "getInfo 24", tell + "2048", "read 2048 -> 2048"));
}

// The wide route needs status 0 and both routines; the other rows take away one condition, or both
// routines together. Status 5 shows that a refusal need not be 1. The names become part of the
// test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Routes, BufStreamRouteTest,
    testing::Values(RouteCase{"Wide", 0, true, true, true},
                    RouteCase{"RefusedByGetInfo", 5, true, true, false},
                    RouteCase{"NoTell64", 0, true, false, false},
                    RouteCase{"NoSeek64", 0, false, true, false},
                    RouteCase{"NeitherWideRoutine", 0, false, false, false}),
    [](const testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

TEST_F(BufStreamTest, RouteIsAskedAgainAtEveryRefill) {
    Open(5000);
    Take(2048, 0);
    // Changed between two fills of the same stream: a route remembered from the first fill would
    // show up as tell64 in the second. The last read gets 5000 - 4096 = 904 bytes.
    doc_->options.has64Status = 1;
    Take(2048, 2048);
    doc_->options.has64Status = 0;
    Take(1, 4096);
    EXPECT_THAT(Calls(), ElementsAre("getInfo 24", "tell64 0", "read 2048 -> 2048",
                                     "getInfo 24", "tell 2048", "read 2048 -> 2048",
                                     "getInfo 24", "tell64 4096", "read 2048 -> 904"));
}

TEST_F(BufStreamTest, TakesFromTheBufferCallNoOne) {
    Open(5000, Narrow());
    Take(1, 0);
    ForgetCalls();
    // The rest of the first fill: 1 + 2047 = 2048. The position reaches the buffer's end, yet no
    // refill happens until another byte is asked for.
    Take(2047, 1);
    EXPECT_THAT(Calls(), IsEmpty());
    EXPECT_EQ(BufStreamTell(stream_), 2048);
}

TEST_F(BufStreamTest, HandleMovedBetweenRefillsIsSoughtBack) {
    Open(5000, Narrow());
    Take(2048, 0);
    // The stream goes by its own position, so the refill compares the 10 it is told with the 2048
    // it needs and seeks back.
    doc_->SetPosition(10);
    ForgetCalls();
    Take(1, 2048);
    EXPECT_THAT(Calls(), ElementsAre("getInfo 24", "tell 10", "seek 0 2048", "read 2048 -> 2048"));
}

TEST_F(BufStreamTest, ShortReadsAreServedAndTheNextFillStartsBehindThem) {
    de4test::HandleOptions options = Narrow();
    // Fills of 700, 700 and 100 bytes make up the 1500. A read shorter than asked is not taken for
    // the end; it takes a read of 0 bytes to give the end marker.
    options.maxReadCount = 700;
    BufStream* s = Open(1500, options);
    Take(1500, 0);
    EXPECT_EQ(BufStreamGetByte(s), kEndMarker);
    EXPECT_THAT(Calls(), ElementsAre("getInfo 24", "tell 0", "read 2048 -> 700",
                                     "getInfo 24", "tell 700", "read 2048 -> 700",
                                     "getInfo 24", "tell 1400", "read 2048 -> 100",
                                     "getInfo 24", "tell 1500", "read 2048 -> 0"));
    EXPECT_EQ(BufStreamTell(s), 1500);
}

TEST_F(BufStreamTest, WholeDocumentComesThroughByteForByte) {
    // 6144 is a multiple of 1024, 2048 and 3072, so at all three sizes the last fill is a partial
    // one of 7000 - 6144 = 856 bytes.
    for (uint32_t kb : {1u, 2u, 3u}) {
        VantricSetOptionU32(VANTRIC_OPTION_BUFFER_KB, kb);
        BufStream* s = Open(7000);
        Take(7000, 0);
        EXPECT_EQ(BufStreamGetByte(s), kEndMarker);
        EXPECT_EQ(BufStreamTell(s), 7000);
        BufStreamRelease(s);
        // Open overwrites stream_ in the next round, and TearDown releases what it finds there, so
        // the released pointer must not stay.
        stream_ = nullptr;
        ForgetCalls();
    }
}

// ---- the end of the data -----------------------------------------------

TEST_F(BufStreamTest, AfterTheEndEveryTakeAsksTheHandleAgain) {
    BufStream* s = Open(10, Narrow());
    Take(10, 0);
    ForgetCalls();
    // The end is not remembered: each take runs a whole refill, and the position stays at 10
    // however often the marker is answered.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(BufStreamGetByte(s), kEndMarker);
        EXPECT_EQ(s->avail, 0);
        EXPECT_EQ(s->filled, 0u);
        EXPECT_EQ(s->bufPos, 10);
        EXPECT_EQ(BufStreamTell(s), 10);
    }
    EXPECT_THAT(Calls(), ElementsAre("getInfo 24", "tell 10", "read 2048 -> 0",
                                     "getInfo 24", "tell 10", "read 2048 -> 0",
                                     "getInfo 24", "tell 10", "read 2048 -> 0"));
    // A seek brings the stream out of it.
    EXPECT_EQ(BufStreamSeek(s, 4), 0u);
    // Bytes 4 to 9, up to the end of the document.
    Take(6, 4);
}

// ---- failures in the refill ---------------------------------------------

TEST_F(BufStreamTest, FailedReadGivesTheEndMarkerAndForgetsTheLastFill) {
    BufStream* s = Open(5000, Narrow());
    Take(2048, 0);
    // Lets the first fill succeed and the next read fail, so the fields below would still show the
    // old fill if the refill did not reset them.
    doc_->FailAt(IoRoutine::kRead, 1);
    ForgetCalls();
    EXPECT_EQ(BufStreamGetByte(s), kEndMarker);
    EXPECT_EQ(s->filled, 0u);
    EXPECT_EQ(s->avail, 0);
    // cur stands one past the start although nothing was filled. BufStreamTell must still answer
    // 2048, so after a failed fill the position cannot be taken as bufPos plus the distance of cur
    // from buf.
    EXPECT_EQ(s->cur, s->buf + 1);
    EXPECT_EQ(s->bufPos, 2048);
    EXPECT_EQ(BufStreamTell(s), 2048);
    // The next take tries the same position again.
    Take(1, 2048);
    EXPECT_THAT(Calls(), ElementsAre("getInfo 24", "tell 2048", "read 2048 -> 0 !",
                                     "getInfo 24", "tell 2048", "read 2048 -> 2048"));
}

TEST_F(BufStreamTest, FailedSeekInTheRefillGivesTheEndMarker) {
    BufStream* s = Open(5000);
    Take(2048, 0);
    doc_->SetPosition(3);
    // The refill gives up before reading: the first attempt logs no read at all. The status 9 does
    // not reach the caller of BufStreamGetByte, who sees the end marker, and the next take repeats
    // the refill from getInfo on.
    doc_->FailAt(IoRoutine::kSeek64, 1, 9);
    ForgetCalls();
    EXPECT_EQ(BufStreamGetByte(s), kEndMarker);
    EXPECT_EQ(s->filled, 0u);
    EXPECT_EQ(s->avail, 0);
    EXPECT_EQ(s->cur, s->buf + 1);
    EXPECT_EQ(s->bufPos, 2048);
    Take(1, 2048);
    EXPECT_THAT(Calls(), ElementsAre("getInfo 24", "tell64 3", "seek64 0 2048 !",
                                     "getInfo 24", "tell64 3", "seek64 0 2048",
                                     "read 2048 -> 2048"));
}

TEST_F(BufStreamTest, FailedTellLeavesZeroSoTheRefillSeeksUnlessAtZero) {
    Open(5000, Narrow());
    // A failed tell counts as position 0. The first fill wants 0 and skips the seek; the second
    // wants 2048 and seeks there, even though the handle already stands at 2048.
    doc_->FailAt(IoRoutine::kTell, 1);
    Take(2048, 0);
    doc_->FailAt(IoRoutine::kTell, 1);
    Take(1, 2048);
    EXPECT_THAT(Calls(), ElementsAre("getInfo 24", "tell 0 !", "read 2048 -> 2048",
                                     "getInfo 24", "tell 0 !", "seek 0 2048",
                                     "read 2048 -> 2048"));
}

// ---- BufStreamSeek and BufStreamTell -------------------------------------

TEST_F(BufStreamTest, SeekInsideTheBufferCallsNoOne) {
    BufStream* s = Open(5000);
    Take(100, 0);
    ForgetCalls();
    // Covers a forward jump, the first and last buffered bytes and a step back. Taking byte 2047
    // uses the buffer up, yet the seek to 99 is still served from it, because the buffered range
    // counts and not what is left to take.
    for (int32_t pos : {1000, 0, 2047, 99, 100}) {
        EXPECT_EQ(BufStreamSeek(s, pos), 0u);
        EXPECT_EQ(BufStreamTell(s), pos);
        Take(1, static_cast<size_t>(pos));
        EXPECT_EQ(BufStreamTell(s), pos + 1);
    }
    EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(BufStreamTest, SeekInsideALaterBuffer) {
    BufStream* s = Open(5000);
    Take(2049, 0);  // the buffer now holds 2048 to 4095
    ForgetCalls();
    // 4095 and 2048 are the last and the first position of this buffer; both ends count as inside.
    EXPECT_EQ(BufStreamSeek(s, 4095), 0u);
    Take(1, 4095);
    EXPECT_EQ(BufStreamSeek(s, 2048), 0u);
    Take(3, 2048);
    EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(BufStreamTest, SeekJustBehindTheBufferCallsTheNarrowSeek) {
    BufStream* s = Open(5000);  // offers the wide routines
    Take(1, 0);
    ForgetCalls();
    // 2048 is the first position past the buffered 0 to 2047 and counts as outside. The buffer is
    // dropped at once, before any new read, and the narrow seek is used even though the refill
    // that follows takes the wide route.
    EXPECT_EQ(BufStreamSeek(s, 2048), 0u);
    EXPECT_EQ(s->filled, 0u);
    EXPECT_EQ(s->avail, 0);
    EXPECT_EQ(s->bufPos, 2048);
    EXPECT_EQ(BufStreamTell(s), 2048);
    // The handle already stands there: one tell and no second seek.
    Take(1, 2048);
    EXPECT_THAT(Calls(), ElementsAre("seek 0 2048", "getInfo 24", "tell64 2048",
                                     "read 2048 -> 2048"));
}

TEST_F(BufStreamTest, SeekBeforeTheBufferGoesToTheHandle) {
    BufStream* s = Open(5000, Narrow());
    Take(2049, 0);
    ForgetCalls();
    // One position before the buffered 2048 to 4095. The old fill is dropped and the new one
    // starts exactly at 2047, so both bytes taken next come from a single read.
    EXPECT_EQ(BufStreamSeek(s, 2047), 0u);
    Take(2, 2047);
    EXPECT_THAT(Calls(), ElementsAre("seek 0 2047", "getInfo 24", "tell 2047",
                                     "read 2048 -> 2048"));
}

TEST_F(BufStreamTest, FailedSeekIsPassedOnAndTheRefillTriesAgain) {
    BufStream* s = Open(5000, Narrow());
    Take(1, 0);
    doc_->FailAt(IoRoutine::kSeek, 1, 7);
    ForgetCalls();
    // The handle's status 7 is returned, but the stream moves to 3000 all the same. The refill
    // then finds the handle still at 2048, where the first fill left it, seeks again and reads the
    // remaining 2000 bytes.
    EXPECT_EQ(BufStreamSeek(s, 3000), 7u);
    EXPECT_EQ(s->bufPos, 3000);
    EXPECT_EQ(BufStreamTell(s), 3000);
    Take(1, 3000);
    EXPECT_THAT(Calls(), ElementsAre("seek 0 3000 !", "getInfo 24", "tell 2048", "seek 0 3000",
                                     "read 2048 -> 2000"));
}

TEST_F(BufStreamTest, SeekOnANewStreamGoesToTheHandle) {
    BufStream* s = Open(5000, Narrow());
    // Position 0 equals bufPos here, but nothing has been filled yet, so no position counts as
    // inside the buffer and the handle is asked.
    EXPECT_EQ(BufStreamSeek(s, 0), 0u);
    Take(1, 0);
    EXPECT_THAT(Calls(), ElementsAre("seek 0 0", "getInfo 24", "tell 0", "read 2048 -> 2048"));
}

// ---- BufStreamReadWord ----------------------------------------------------

TEST_F(BufStreamTest, WordIsLowByteFirst) {
    // The first pair gives 0x34 + 0x12 * 256 = 0x1234; the last has its top bit set and must still
    // come out as 0x8000.
    OpenBytes({0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80});
    uint16_t value = 0;
    ASSERT_TRUE(BufStreamReadWord(stream_, &value));
    EXPECT_EQ(value, 0x1234);
    ASSERT_TRUE(BufStreamReadWord(stream_, &value));
    EXPECT_EQ(value, 0xFFFF);  // two bytes of 255 are a value, not the end
    ASSERT_TRUE(BufStreamReadWord(stream_, &value));
    EXPECT_EQ(value, 0x8000);
}

TEST_F(BufStreamTest, WordWithOneByteLeftIsMissingAndTakesThatByte) {
    BufStream* s = Open(3, Narrow());
    Take(2, 0);
    ForgetCalls();
    uint16_t value = 0x5555;
    // The low byte is taken before the high one turns out to be missing, and it is not put back:
    // the position moves from 2 to 3.
    EXPECT_FALSE(BufStreamReadWord(s, &value));
    EXPECT_EQ(BufStreamTell(s), 3);
    EXPECT_THAT(Calls(), ElementsAre("getInfo 24", "tell 3", "read 2048 -> 0"));
}

TEST_F(BufStreamTest, WordAtTheEndTakesBothBytesThroughTwoRefills) {
    BufStream* s = Open(4, Narrow());
    Take(4, 0);
    ForgetCalls();
    uint16_t value = 0x5555;
    // A missing low byte does not stop the call. It asks for the high byte as well, and since the
    // end is not remembered, that costs a second full refill.
    EXPECT_FALSE(BufStreamReadWord(s, &value));
    EXPECT_EQ(BufStreamTell(s), 4);
    EXPECT_THAT(Calls(), ElementsAre("getInfo 24", "tell 4", "read 2048 -> 0",
                                     "getInfo 24", "tell 4", "read 2048 -> 0"));
}

}  // namespace
