// The progress line: what it draws over a pipe standing in for the
// terminal, how messages make way for it, and that it draws nothing when
// it is off or stderr is no terminal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "progress.h"
#include "sql_support.h"

namespace de4sqltest {
namespace {

using de4cli::Progress;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Owns both descriptors, so writer() is good only while the Pipe lives. The tests declare it
// before the Progress that writes to it, which is therefore destroyed first.
class Pipe {
public:
    Pipe() {
        EXPECT_EQ(pipe(fds_), 0);
        // Only the read end is non-blocking. The write end stays open in this process, so a
        // blocking read of an empty pipe would wait for ever instead of ending Drain's loop.
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        close(fds_[0]);
        close(fds_[1]);
    }
    int writer() const { return fds_[1]; }
    // What has been written so far.
    std::string Drain() const {
        std::string all;
        char buf[4096];
        ssize_t n;
        // An empty pipe gives -1 here, which ends the loop. The bytes are consumed, so each Drain
        // returns only what came after the one before.
        while ((n = read(fds_[0], buf, sizeof buf)) > 0) {
            all.append(buf, static_cast<size_t>(n));
        }
        return all;
    }
    // Waits for the first byte.
    void WaitForData() const {
        // Clearing the flags makes the read wait for the writer. The byte it takes is gone from
        // the next Drain.
        fcntl(fds_[0], F_SETFL, 0);
        char c;
        ASSERT_EQ(read(fds_[0], &c, 1), 1);
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }

private:
    int fds_[2] = {-1, -1};
};

Progress::Settings On(int fd) {
    Progress::Settings s;
    s.fd = fd;
    // Set by hand, because ForStderr would leave the display off for a pipe.
    s.enabled = true;
    s.delay = std::chrono::milliseconds(0);
    s.interval = std::chrono::milliseconds(10);
    return s;
}

TEST(Progress, TheLineSaysDocumentsRecordsBytesAndRate) {
    Pipe pipe;
    Progress p(On(pipe.writer()), 3);
    p.Add(1500, 2'500'000);
    p.Add(20, 0);
    p.DocumentDone();
    EXPECT_EQ(p.StatusLine(0), "de4: 1/3 documents, 1520 records, 2.5 MB read");
    // 2,500,000 bytes over 2 seconds are 1.25 MB/s, expected as 1.2. With 0 seconds, above, there
    // is no rate to give.
    EXPECT_EQ(p.StatusLine(2), "de4: 1/3 documents, 1520 records, 2.5 MB read, 1.2 MB/s");
}

TEST(Progress, IsDrawnOverItselfAndMakesWayForMessages) {
    Pipe pipe;
    Progress p(On(pipe.writer()), 2);
    p.Add(7, 1000);
    // Drawn from the test's own thread, without Start, so the output is there when Drain looks.
    p.Redraw();
    const std::string drawn = pipe.Drain();
    EXPECT_THAT(drawn, StartsWith("\rde4: 0/2 documents, 7 records, 1.0 kB read"));
    EXPECT_EQ(drawn.find('\n'), std::string::npos);
    ASSERT_TRUE(p.shown());
    // All that was drawn but the leading carriage return: the number of blanks needed to cover the
    // line.
    const size_t width = drawn.size() - 1;

    p.Print("de4: X.DBD: 7 records, 1 field, 0.001 s\n");
    const std::string printed = pipe.Drain();
    // Blanks over the line, the message at the start of the line, then
    // the line again.
    const std::string clear = "\r" + std::string(width, ' ') + "\r";
    EXPECT_THAT(printed, StartsWith(clear + "de4: X.DBD: 7 records, 1 field, 0.001 s\n\rde4: "));

    p.Stop();
    EXPECT_THAT(pipe.Drain(), ::testing::EndsWith("\r"));
    EXPECT_FALSE(p.shown());
}

TEST(Progress, TheDrawingThreadDrawsAndStopClears) {
    Pipe pipe;
    Progress p(On(pipe.writer()), 1);
    p.Start();
    // Without this wait Stop could come before the thread's first drawing, leaving nothing to
    // clear.
    pipe.WaitForData();
    p.Stop();
    const std::string rest = pipe.Drain();
    // The blank before the carriage return shows that the line was wiped, not just returned to its
    // start.
    EXPECT_THAT(rest, ::testing::EndsWith(" \r"));
    EXPECT_FALSE(p.shown());
}

TEST(Progress, WhenOffOnlyMessagesAreWritten) {
    Pipe pipe;
    Progress::Settings off = On(pipe.writer());
    off.enabled = false;
    Progress p(off, 1);
    p.Start();
    p.Add(10, 10);
    p.Redraw();
    p.Print("de4: a message\n");
    p.Stop();
    EXPECT_EQ(pipe.Drain(), "de4: a message\n");
}

// The display is for a terminal on stderr only, and never with --quiet.
TEST(Progress, IsOnForATerminalOnly) {
    // Kept so that the real stderr can be put back before the expectations run; the answers wait
    // in bools until then.
    const int saved = dup(STDERR_FILENO);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // The terminal side can be opened only after grantpt and unlockpt.
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int screen = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(screen, 0);
    Pipe pipe;

    dup2(screen, STDERR_FILENO);
    const bool onTerminal = Progress::ForStderr(false).enabled;
    const bool quiet = Progress::ForStderr(true).enabled;
    dup2(pipe.writer(), STDERR_FILENO);
    const bool onPipe = Progress::ForStderr(false).enabled;
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(screen);
    close(terminal);

    EXPECT_TRUE(onTerminal);
    EXPECT_FALSE(quiet);
    EXPECT_FALSE(onPipe);
}

TEST(Progress, OffTheTerminalARunWritesNoneOfIt) {
    TempDir dir;
    const std::string one = Install(dir.path(), Numbered(3000), "ONE");
    const std::string two = Install(dir.path(), Numbered(5), "TWO");
    const RunResult r = De4({"export", "-f", "sqlite", "-o", dir / "x.db", one, two});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    // MatchesRegex must match the whole text, so any stray drawing would fail it too.
    EXPECT_THAT(r.err, ::testing::MatchesRegex(
                           "de4: [^\n]*/ONE.DBD: 3000 records, 4 fields, [0-9.]+ s\n"
                           "de4: [^\n]*/TWO.DBD: 5 records, 4 fields, [0-9.]+ s\n"
                           "de4: 2 documents: 2 converted, 0 failed, 3005 records, [0-9.]+ s\n"));
}

TEST(Progress, BytesAreCountedInThousands) {
    // Units step by 1000, not 1024: 999 is still whole bytes, 1000 is already 1.0 kB.
    const struct {
        double bytes;
        const char* text;
    } cases[] = {{0, "0 B"}, {999, "999 B"}, {1000, "1.0 kB"}, {2'500'000, "2.5 MB"},
                 {3e9, "3.0 GB"}};
    for (const auto& c : cases) {
        EXPECT_EQ(de4cli::FormatBytes(c.bytes), c.text);
    }
}

}  // namespace
}  // namespace de4sqltest
