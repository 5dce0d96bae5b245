// A real SIGINT, SIGTERM or SIGHUP sent to de4 in the middle of an
// export: the process ends by that signal (a shell reports 130, 143, 129),
// the unfinished output is gone, temporaries and all, and an older file of
// that name is byte for byte what it was.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "bench_db.h"
#include "run_de4.h"

namespace libde4test {
namespace {

// Big enough that an export runs for a good while after its first write
// (about a quarter of a second in a release build); the test signals as
// soon as the output has begun, so a faster machine only waits less.
constexpr uint64_t kRecords = 250000;

void WriteBigDatabase(const TempDir& dir, const std::string& base) {
    de4bench::Mix mix;
    uint64_t deleted = 0;
    de4test::Bytes data;
    for (uint64_t first = 0; first < kRecords; first += 4096) {
        de4bench::DatabaseBuilder db = de4bench::BenchFields();
        de4bench::AddBenchRecords(db, first, std::min<uint64_t>(4096, kRecords - first), mix,
                                  &deleted);
        const de4test::Bytes part = db.Data();
        data.insert(data.end(), part.begin(), part.end());
    }
    dir.Write(base + ".DBD", de4bench::BenchFields().Definition());
    dir.Write(base + ".dbm", data);
}

pid_t Start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(DE4_EXE));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(DE4_EXE, argv.data());
        _exit(127);
    }
    return pid;
}

// Waits until `begun` says the output is being written, then signals.
// Answers the wait status, or -1 when de4 was done before the signal.
int SignalOnceBegun(pid_t pid, int sig, const std::function<bool()>& begun) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (!begun()) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return -1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, sig);
    waitpid(pid, &status, 0);
    return status;
}

bool HasTemporary(const TempDir& dir) {
    const std::vector<std::string> names = dir.List();
    return std::any_of(names.begin(), names.end(), [](const std::string& n) {
        return n.find(".de4-") != std::string::npos || n.find("-journal") != std::string::npos;
    });
}

// Whether process `pid` writes a file without a name (O_TMPFILE) in `dir`:
// the link of its descriptor reads "DIR/#INODE (deleted)".
bool WritesUnnamed(pid_t pid, const TempDir& dir) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 3; fd < 64; ++fd) {
        char target[4096];
        const ssize_t n = readlink((fds + std::to_string(fd)).c_str(), target, sizeof target);
        if (n > 0 && std::string(target, n).rfind(dir.path() + "/#", 0) == 0) {
            return true;
        }
    }
    return false;
}

// The output has begun: a temporary beside it, with a name or without.
bool Begun(pid_t pid, const TempDir& dir) { return HasTemporary(dir) || WritesUnnamed(pid, dir); }

// The database's tables and the rows of each: "NAME=ROWS;..."
std::string Tables(const std::string& path) {
    sqlite3* db = nullptr;
    std::string tables;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        std::vector<std::string> names;
        sqlite3_exec(
            db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
            [](void* out, int, char** row, char**) {
                static_cast<std::vector<std::string>*>(out)->push_back(row[0]);
                return 0;
            },
            &names, nullptr);
        for (const std::string& name : names) {
            sqlite3_stmt* count = nullptr;
            sqlite3_prepare_v2(db, ("SELECT count(*) FROM \"" + name + "\"").c_str(), -1, &count,
                               nullptr);
            if (sqlite3_step(count) == SQLITE_ROW) {
                tables += name + "=" + std::to_string(sqlite3_column_int64(count, 0)) + ";";
            }
            sqlite3_finalize(count);
        }
    }
    sqlite3_close(db);
    return tables;
}

struct SignalCase {
    const char* what;
    int sig;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.what; }

class BigDatabase : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        WriteBigDatabase(*dir_, "BIG");
        // A second document of the same data, for a run over a directory.
        dir_->Write("BIG2.DBD", ReadFile(*dir_ / "BIG.DBD"));
        ASSERT_EQ(symlink((*dir_ / "BIG.dbm").c_str(), (*dir_ / "BIG2.dbm").c_str()), 0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Big() { return *dir_ / "BIG.DBD"; }

    static TempDir* dir_;
};
TempDir* BigDatabase::dir_ = nullptr;

class StopSignal : public BigDatabase, public ::testing::WithParamInterface<SignalCase> {};

void ExpectStoppedBy(int status, int sig) {
    ASSERT_NE(status, -1) << "de4 finished before the signal: make the database bigger";
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
}

TEST_P(StopSignal, LeavesAnOlderFileAsItWas) {
    TempDir out;
    const std::string old = "an older file of the name\n";
    const std::string target = out.Write("out.csv", old);
    const pid_t pid = Start({"export", "-q", "-o", target, Big()});
    ExpectStoppedBy(SignalOnceBegun(pid, GetParam().sig, [&] { return Begun(pid, out); }),
                    GetParam().sig);
    EXPECT_EQ(out.List(), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(ReadFile(target), old);
}

// No handler runs for SIGKILL: where the file system has files without a
// name, the output is one until it is complete, so nothing stays behind.
TEST_F(BigDatabase, AKilledRunLeavesNothingWhereFilesNeedNoName) {
    TempDir out;
    const int probe = open(out.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0) {
        GTEST_SKIP() << "no O_TMPFILE here";
    }
    close(probe);
    for (const char* name : {"new.jsonl", "new.xlsx"}) {
        SCOPED_TRACE(name);
        const pid_t pid = Start({"export", "-q", "-o", out / name, Big()});
        ExpectStoppedBy(SignalOnceBegun(pid, SIGKILL, [&] { return WritesUnnamed(pid, out); }),
                        SIGKILL);
        EXPECT_EQ(out.List(), std::vector<std::string>{});
    }
}

TEST_P(StopSignal, RemovesANewSqliteDatabase) {
    TempDir out;
    const std::string target = out / "new.db";
    const pid_t pid = Start({"export", "-q", "-f", "sqlite", "-o", target, Big()});
    ExpectStoppedBy(
        SignalOnceBegun(pid, GetParam().sig, [&] { return Exists(target + "-journal"); }),
        GetParam().sig);
    EXPECT_EQ(out.List(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.what); });

// An existing database keeps its tables; the journal of the unfinished
// table is SQLite's to play back at the next open, which the read does.
TEST_F(BigDatabase, AnExistingDatabaseReadsAsItWas) {
    TempDir out;
    const std::string target = out / "old.db";
    ASSERT_EQ(De4({"export", "-q", "-f", "sqlite", "-o", target, *dir_ / "BIG2.DBD"}).exit, 0);
    const std::string before = Tables(target);
    const pid_t pid = Start({"export", "-q", "-f", "sqlite", "-o", target, Big()});
    ExpectStoppedBy(SignalOnceBegun(pid, SIGINT, [&] { return Exists(target + "-journal"); }),
                    SIGINT);
    // Read-write, as any later user opens it: SQLite plays the journal
    // back.
    EXPECT_EQ(Tables(target), before);
    uint64_t live = 0;
    for (uint64_t i = 0; i < kRecords; ++i) {
        live += de4bench::BenchDeleted(i) ? 0 : 1;
    }
    EXPECT_EQ(before, "BIG2=" + std::to_string(live) + ";");
}

// The first byte of a file, or -1 when it has none: a rollback journal
// whose first byte is zero is one SQLite does not play back (not hot).
int FirstByte(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return -1;
    }
    const int c = std::fgetc(f);
    std::fclose(f);
    return c == EOF ? -1 : c;
}

// Stopped at once, before SQLite has written anything to the database (its
// journal not yet hot), or well into the load (the journal hot), a load
// into an existing database leaves no journal that SQLite would not play
// back: after the next open the database reads as it was and no journal
// is left.
TEST_F(BigDatabase, AStoppedLoadLeavesNoJournalSqliteWouldNotUse) {
    TempDir out;
    const std::string target = out / "old.db";
    const std::string journal = target + "-journal";
    ASSERT_EQ(De4({"export", "-q", "-f", "sqlite", "-o", target, *dir_ / "BIG2.DBD"}).exit, 0);
    const std::string before = Tables(target);
    int early = 0;
    int hot = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const bool late = run % 5 == 4;
        const pid_t pid = Start({"export", "-q", "-f", "sqlite", "-o", target, Big()});
        ExpectStoppedBy(SignalOnceBegun(pid, SIGTERM,
                                        [&] {
                                            return late ? FirstByte(journal) > 0
                                                        : Exists(journal);
                                        }),
                        SIGTERM);
        const int first = FirstByte(journal);
        // Left, a journal is one SQLite plays back; stopped well into the
        // load, one it must (the database has pages of the unfinished
        // table).
        EXPECT_TRUE(!Exists(journal) || first > 0) << "first byte " << first;
        if (late) {
            EXPECT_GT(first, 0);
        }
        early += !late && first <= 0 ? 1 : 0;
        hot += first > 0 ? 1 : 0;
        EXPECT_EQ(Tables(target), before);
        EXPECT_FALSE(Exists(journal));
    }
    // Both timings were met.
    EXPECT_GT(early, 0);
    EXPECT_GT(hot, 0);
}

// Many documents into a directory, on two threads: every unfinished file
// goes, an older file of one of the names stays.
TEST_F(BigDatabase, ManyDocumentsLeaveNoTemporary) {
    TempDir out;
    const std::string old = "older\n";
    out.Write("BIG2.csv", old);
    const pid_t pid = Start({"export", "-q", "-j", "2", "-o", out.path() + "/", Big(),
                             *dir_ / "BIG2.DBD"});
    ExpectStoppedBy(SignalOnceBegun(pid, SIGTERM, [&] { return Begun(pid, out); }), SIGTERM);
    EXPECT_FALSE(HasTemporary(out));
    EXPECT_EQ(ReadFile(out / "BIG2.csv"), old);
}

}  // namespace
}  // namespace libde4test
