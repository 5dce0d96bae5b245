// The in-memory handles: what they answer, what they log, how they fail.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/memory_handle.h"

namespace de4test {
namespace {

// Drives handles through their IOHandle function pointers and compares both the answers and the
// logged text. The handles of one MemoryFiles object share its log, its faults and its counts of
// opened handles, so the order of calls decides the expected lines and which call a numbered fault
// hits. The later tests follow opens made from a handle, first among the added files and then on
// disk. Ten() holds one digit per position, so the bytes read show where a read began.
Bytes Ten() { return Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}; }

TEST(MemoryHandle, AnswersAndLogsEveryRoutine) {
    MemoryFiles files;
    files.Add("A.DBD", Ten());
    IOHandle* io = files.Handle("A.DBD")->io_handle();
    uint8_t buf[8] = {};
    // Starts at 99, which no call below should answer, so a routine that leaves its result
    // unwritten is noticed.
    uint32_t count = 99;
    uint32_t pos32 = 99;
    int64_t pos64 = 99;
    uint32_t width = 0;

    EXPECT_EQ(io->read(io, buf, 4, &count), 0u);
    EXPECT_EQ(std::string(buf, buf + count), "0123");
    // The offset counts from the start: the read before left the position at 4, and 4 + 8 would
    // lie past the ten bytes, yet the next read gives "89".
    EXPECT_EQ(io->seek(io, 0, 8), 0u);
    EXPECT_EQ(io->read(io, buf, 8, &count), 0u);
    EXPECT_EQ(std::string(buf, buf + count), "89");
    // Reading at the end is no error: the status stays 0 and only the count of 0 tells the caller
    // to stop.
    EXPECT_EQ(io->read(io, buf, 8, &count), 0u);  // past the end
    EXPECT_EQ(count, 0u);
    // A refused seek must leave the position alone, which the tell after it confirms with 10.
    EXPECT_NE(io->seek(io, 0, -1), 0u);
    EXPECT_EQ(io->tell(io, &pos32), 0u);
    EXPECT_EQ(pos32, 10u);
    EXPECT_EQ(io->seek64(io, 0, 3), 0u);
    EXPECT_EQ(io->tell64(io, &pos64), 0u);
    EXPECT_EQ(pos64, 3);
    EXPECT_EQ(io->getInfo(io, IO_INFO_NAME_WIDTH, &width), 0u);
    // The answer to this question is the status itself, so no result pointer is needed.
    EXPECT_EQ(io->getInfo(io, IO_INFO_HAS_64BIT, nullptr), 0u);
    EXPECT_EQ(io->close(io), 0u);

    EXPECT_EQ(files.log.Lines(), (std::vector<std::string>{
                                     "read A.DBD size 4 -> 0 count 4",
                                     "seek A.DBD 0 8 -> 0",
                                     "read A.DBD size 8 -> 0 count 2",
                                     "read A.DBD size 8 -> 0 count 0",
                                     "seek A.DBD 0 -1 -> 1",
                                     "tell A.DBD -> 0 pos 10",
                                     "seek64 A.DBD 0 3 -> 0",
                                     "tell64 A.DBD -> 0 pos 3",
                                     "getInfo A.DBD 14 -> 0",
                                     "getInfo A.DBD 24 -> 0",
                                     "close A.DBD -> 0",
                                 }));
    // Without a name the count covers the reads of all handles; with one, only matching entries,
    // and nothing here is named B.
    EXPECT_EQ(files.log.Count(IoRoutine::kRead), 3u);
    EXPECT_EQ(files.log.Count(IoRoutine::kRead, "B"), 0u);
    files.log.Clear();
    EXPECT_TRUE(files.log.entries.empty());
}

TEST(MemoryHandle, OptionsShapeTheAnswers) {
    MemoryFiles files;
    files.Add("A", Ten());
    // Set before Handle() is called, so that the handle it gives back answers by them.
    files.defaults.maxReadCount = 3;
    files.defaults.nameWidthAnswer = IO_INFO_NAME_WIDE;
    files.defaults.has64Status = 7;
    files.defaults.offer64 = false;
    MemoryHandle* h = files.Handle("A");
    IOHandle* io = h->io_handle();
    EXPECT_EQ(io->seek64, nullptr);
    EXPECT_EQ(io->tell64, nullptr);
    // The configured status comes back unchanged, even though the 64-bit routines are absent.
    EXPECT_EQ(io->getInfo(io, IO_INFO_HAS_64BIT, nullptr), 7u);
    uint32_t width = 0;
    EXPECT_EQ(io->getInfo(io, IO_INFO_NAME_WIDTH, &width), 0u);
    EXPECT_EQ(width, 4u);

    uint8_t buf[10];
    uint32_t count = 0;
    h->SetPosition(6);  // behind the reader's back
    EXPECT_EQ(io->read(io, buf, 10, &count), 0u);
    // Four bytes remain from position 6 and ten were asked for, but maxReadCount cuts the read to
    // three: "678", not "6789".
    EXPECT_EQ(std::string(buf, buf + count), "678");
}

TEST(MemoryFiles, FaultsCountPerRoutineAcrossHandlesOrPerHandle) {
    MemoryFiles files;
    files.Add("A", Ten());
    files.Add("B", Ten());
    IOHandle* a = files.Handle("A")->io_handle();
    MemoryHandle* bh = files.Handle("B");
    IOHandle* b = bh->io_handle();
    uint8_t buf[4];
    uint32_t count = 77;

    // The count runs over both handles: A reads once, then B twice, so B's second read is the
    // third and fails with 5. The fourth read succeeds again, since FailAt hits a single call.
    files.FailAt(IoRoutine::kRead, 3, 5);  // the third read, on any handle
    bh->FailFrom(IoRoutine::kSeek, 2, 6);  // B's seeks from its second on
    // Limited to A, so the tell on B that comes first neither fails nor uses up the count.
    files.FailAt(IoRoutine::kTell, 1, 8, "A");
    EXPECT_EQ(a->read(a, buf, 1, &count), 0u);
    EXPECT_EQ(b->read(b, buf, 1, &count), 0u);
    count = 77;
    EXPECT_EQ(b->read(b, buf, 1, &count), 5u);
    EXPECT_EQ(count, 77u);  // a failing read writes no count
    EXPECT_EQ(a->read(a, buf, 1, &count), 0u);
    EXPECT_EQ(b->seek(b, 0, 1), 0u);
    // FailFrom keeps failing from the second seek on, unlike FailAt. A's own seek below is
    // untouched by it.
    EXPECT_EQ(b->seek(b, 0, 1), 6u);
    EXPECT_EQ(b->seek(b, 0, 1), 6u);
    EXPECT_EQ(a->seek(a, 0, 1), 0u);
    uint32_t pos = 0;
    EXPECT_EQ(b->tell(b, &pos), 0u);
    EXPECT_EQ(a->tell(a, &pos), 8u);
    // Entries stand in call order from index 0, so this is the third read.
    EXPECT_EQ(files.log.entries[2].injected, true);
    EXPECT_EQ(CallLog::Render(files.log.entries[2]), "read B size 1 -> 5 (injected)");
    // Failed calls count too: one seek that worked and two that did not.
    EXPECT_EQ(bh->CallCount(IoRoutine::kSeek), 3u);

    // Also lifts the fault that was set through B's handle; otherwise B's fourth seek would answer
    // 6 again.
    files.ClearFaults();
    EXPECT_EQ(b->seek(b, 0, 1), 0u);
}

TEST(MemoryFiles, OpensByNameAndRelativeAndCountsWhatStaysOpen) {
    MemoryFiles files;
    files.Add("DIR\\SALES.DBD", Ten());
    files.Add("SALES.dbm", Bytes{'x', 'y'});
    MemoryHandle* doc = files.Handle("DIR\\SALES.DBD");
    IOHandle* io = doc->io_handle();

    IOHandle* opened = nullptr;
    // Names must match as added: the file is known as SALES.dbm, without the directory. The failed
    // open leaves the result pointer null.
    EXPECT_NE(io->open(&opened, IO_OPEN_NAME, "DIR\\SALES.dbm", 1), 0u);
    EXPECT_EQ(opened, nullptr);
    const char16_t wide[] = u"SALES.dbm";
    RelativeSpec beside{io, wide};
    // Must come before the open, because the name in the spec is 16-bit text and the handle's
    // width answer has to agree with it; the log then marks the name as wide.
    doc->options.nameWidthAnswer = IO_INFO_NAME_WIDE;
    ASSERT_EQ(io->open(&opened, IO_OPEN_RELATIVE, &beside, 1), 0u);
    ASSERT_NE(opened, nullptr);
    uint8_t buf[4];
    uint32_t count = 0;
    EXPECT_EQ(opened->read(opened, buf, 4, &count), 0u);
    EXPECT_EQ(count, 2u);
    // Only handles made by open are counted. The document from Handle() is in use as well, yet the
    // count is 1.
    EXPECT_EQ(files.StillOpenCount(), 1u);
    opened->close(opened);
    EXPECT_EQ(files.StillOpenCount(), 0u);

    IOHandle* second = nullptr;
    ASSERT_EQ(io->open(&second, IO_OPEN_NAME, "SALES.dbm", 1), 0u);
    EXPECT_NE(second, opened);  // a new handle, with its own position
    // The total keeps closed handles, while the other count drops them: two opened, one still
    // open.
    EXPECT_EQ(files.OpenedCount(), 2u);
    EXPECT_EQ(files.StillOpenCount(), 1u);

    files.openYieldsInvalidHandle = true;
    IOHandle* invalid = nullptr;
    // Status 0 arrives together with an unusable handle, so a caller that looks at the status
    // alone would miss this failure.
    EXPECT_EQ(io->open(&invalid, IO_OPEN_NAME, "SALES.dbm", 1), 0u);
    EXPECT_EQ(invalid, IO_INVALID_HANDLE);
    files.openYieldsInvalidHandle = false;
    // The count begins when the fault is set, so the earlier opens of SALES.dbm do not matter. For
    // an open, the name is that of the file being opened, not of the handle asked.
    files.FailAt(IoRoutine::kOpen, 1, 4, "SALES.dbm");
    EXPECT_EQ(io->open(&invalid, IO_OPEN_NAME, "SALES.dbm", 1), 4u);

    // Keeps the open entries only, so the read and the close above need no place in the expected
    // lines.
    const std::vector<std::string> opens = [&] {
        std::vector<std::string> lines;
        for (const CallEntry& e : files.log.entries) {
            if (e.routine == IoRoutine::kOpen) {
                lines.push_back(CallLog::Render(e));
            }
        }
        return lines;
    }();
    EXPECT_EQ(opens, (std::vector<std::string>{
                         "open 1 \"DIR\\SALES.dbm\" -> 2",
                         "open DIR\\SALES.DBD 9 wide \"SALES.dbm\" -> 0",
                         "open 1 \"SALES.dbm\" -> 0",
                         "open 1 \"SALES.dbm\" -> 0",
                         "open 1 \"SALES.dbm\" -> 4 (injected)",
                     }));
}

TEST(FileHandle, ReadsFromDiskAndOpensBesideItself) {
    char dir[] = "/tmp/de4-support-XXXXXX";
    // mkdtemp writes the final name into the array itself, so the path is copied into base only
    // afterwards.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base(dir);
    WriteDiskFile(base + "/T.DBD", Ten());
    WriteDiskFile(base + "/T.DBM", Bytes{'d', 'a', 't', 'a'});
    {
        // The inner scope ends the MemoryFiles object before the files on disk are removed.
        MemoryFiles files;
        FileHandle* doc = files.DiskHandle(base + "/T.DBD");
        ASSERT_NE(doc, nullptr);
        IOHandle* io = doc->io_handle();
        uint8_t buf[16];
        uint32_t count = 0;
        ASSERT_EQ(io->seek(io, 0, 7), 0u);
        ASSERT_EQ(io->read(io, buf, 16, &count), 0u);
        EXPECT_EQ(std::string(buf, buf + count), "789");

        IOHandle* data = nullptr;
        // The name carries no directory; the open takes it from the document's own path, as the
        // logged name checked below shows.
        RelativeSpec beside{io, "T.DBM"};
        ASSERT_EQ(io->open(&data, IO_OPEN_RELATIVE, &beside, 1), 0u);
        ASSERT_EQ(data->read(data, buf, 16, &count), 0u);
        EXPECT_EQ(std::string(buf, buf + count), "data");
        EXPECT_EQ(files.StillOpenCount(), 1u);
        data->close(data);
        EXPECT_EQ(files.StillOpenCount(), 0u);
        EXPECT_EQ(files.log.Count(IoRoutine::kRead, base + "/T.DBM"), 1u);
        io->close(io);
    }
    std::remove((base + "/T.DBD").c_str());
    std::remove((base + "/T.DBM").c_str());
    // rmdir removes only an empty directory, so both files have to go first.
    rmdir(dir);
}

}  // namespace
}  // namespace de4test
