/*
 * Runs programs as child processes for the tests and builds the database files they read.
 * RunProgram sends the child's output to files in a temporary directory, waits for the child to
 * end and reads them back; De4 does this for the de4 executable. Databases go from a
 * DatabaseBuilder to a definition file and a data file in a TempDir. The TempDir deletes its
 * directory when destroyed, so a path it returned is good only while it lives.
 */
#include "run_de4.h"

#include "bench_db.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace libde4test {

namespace fs = std::filesystem;

// Blocks until the child ends, with no time limit. Output goes to files, not pipes, so a child
// that writes a lot to both streams cannot stall on a full pipe. Throws if the program cannot be
// started.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
              const RunSpec& how) {
    TempDir capture;
    const std::string outPath = how.stdoutPath.empty() ? capture / "stdout" : how.stdoutPath;
    const std::string errPath = capture / "stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads standard input sees its end at once and does not wait on a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Actions run in the order they were added, so a relative stdoutPath is opened from the test's
    // own directory before the child changes to cwd.
    if (!how.cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, how.cwd.c_str());
    }
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argStrings is complete, since growing it could move the strings
    // and leave them dangling. The environment below follows the same order, and both arrays must
    // end in a null pointer.
    for (std::string& a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        envStrings.emplace_back(*e);
    }
    envStrings.insert(envStrings.end(), how.env.begin(), how.env.end());
    std::vector<char*> envp;
    for (std::string& e : envStrings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot run " + program);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    // A child killed by a signal is reported as shells do it: signal 11 gives 139.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // When the caller chose the output path, r.out stays empty and the caller reads the file.
    if (how.stdoutPath.empty()) {
        r.out = ReadFile(outPath);
    }
    r.err = ReadFile(errPath);
    return r;
}

RunResult De4(const std::vector<std::string>& args, const RunSpec& how) {
    return RunProgram(DE4_EXE, args, how);
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != 0 ? base : "/tmp") +
                          "/de4-host-test-XXXXXX";
    // mkdtemp creates the directory and replaces the X characters in place, so pattern holds the
    // real path only after the call.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing, which matters in a
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string path = *this / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string TempDir::Write(const std::string& name, const de4test::Bytes& bytes) const {
    return Write(name, std::string(bytes.begin(), bytes.end()));
}

std::vector<std::string> TempDir::List() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) {
        names.push_back(e.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted to let tests compare the list
    // directly.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file; use
// Exists to tell them apart.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) { return fs::exists(path); }

// Has to stay in step with kSmallCsv, which is its expected export.
de4test::DatabaseBuilder SmallDatabase() {
    using namespace de4test;
    DatabaseBuilder db;
    db.AddField(TextField("NAME", 12));
    db.AddField(IntField("QTY", 2));
    db.AddField(DateField("SOLD"));
    db.AddField(FloatField("PRICE", 8, 2));
    db.AddRecord({EncodeText("  Anvil"), EncodeInt(3, 2), EncodeDate(12, 31, 99),
                  EncodeFloat64(19.5)});
    db.AddDeleted({EncodeText("gone"), EncodeInt(1, 2), EncodeDate(1, 1, 90),
                   EncodeFloat64(1)});
    db.AddRecord({EncodeText("Rope, 10 m"), EncodeNullInt(2), EncodeDate(2, 29, 0),
                  EncodeFloat64(-0.25)});
    db.AddRecord({EncodeText("Say \"hi\""), EncodeInt(-7, 2), Bytes(6, 0),
                  EncodeFloat64(1234.567)});
    return db;
}

// The deleted record is absent, the leading spaces of Anvil are gone, and the null quantity and
// all-zero date are empty fields. With two decimals 1234.567 becomes 1234.57.
const char kSmallCsv[] =
    "NAME,QTY,SOLD,PRICE\r\n"
    "Anvil,3,12/31/99,19.50\r\n"
    "\"Rope, 10 m\",,02/29/00,-0.25\r\n"
    "\"Say \"\"hi\"\"\",-7,,1234.57\r\n";

// Returns the path of the definition file, which is the one the commands are given.
std::string Install(const TempDir& dir, const de4test::DatabaseBuilder& db,
                    const std::string& definition, const std::string& data) {
    const de4test::BuiltDatabase built = db.Build();
    dir.Write(data, built.data);
    return dir.Write(definition, built.definition);
}

// Each case gives a name, a record count, a shape for each record index, the bytes to cut off the
// end and how reading should end. The list is built once and lives until the program ends.
const std::vector<RangeEdgeCase>& RangeEdgeCases() {
    static const std::vector<RangeEdgeCase> cases = {
        {"every 33rd deleted", 1500,
         [](uint64_t i) -> uint8_t { return de4bench::BenchDeleted(i); }, 0, ShapedEnd::kEndOfData},
        // Runs of deleted records longer than a range, one at the first
        // record after the probe, and the last records deleted.
        {"long deleted runs", 1500,
         [](uint64_t i) -> uint8_t {
             // Deletes 20 to 94, then 500 to 519, because 517 to 519 also meet the modulo test,
             // then three in each 40 and the last ten.
             return (i >= 20 && i < 95) || (i >= 500 && i < 517) || (i % 40 >= 37) || i >= 1490;
         },
         0, ShapedEnd::kEndOfData},
        // Records after the end mark are never read.
        {"end mark", 1500, [](uint64_t i) -> uint8_t { return i == 900 ? 16 : i % 7 == 3; }, 0,
         ShapedEnd::kEndMarker},
        {"cut inside the last record", 1500, [](uint64_t i) -> uint8_t { return i % 11 == 0; }, 5,
         ShapedEnd::kTruncated},
        {"cut after deleted records", 1500, [](uint64_t i) -> uint8_t { return i >= 1400; }, 50,
         ShapedEnd::kTruncated},
    };
    return cases;
}

std::string InstallShaped(const TempDir& dir, uint64_t count,
                          const std::function<uint8_t(uint64_t)>& shape, size_t cut) {
    de4test::DatabaseBuilder db = de4bench::BenchFields();
    de4bench::Mix mix;
    for (uint64_t i = 0; i < count; ++i) {
        std::vector<de4test::Bytes> values = de4bench::BenchValues(i, mix);
        // Records 5, 102, 199 and so on get month 13 and day 40, which is no real date.
        if (i % 97 == 5) {
            values[3] = de4test::EncodeDate(13, 40, 1990);
        }
        uint8_t s = shape(i);
        // This shape is not a stored status: it spoils one value, then the record is added as a
        // normal one with status 0.
        if (s == kShapeBroken) {
            values[9] = de4test::EncodeChoice(9);  // past the list of four
            s = 0;
        }
        // Only 1 means deleted; other shapes, such as the end mark 16, go to AddRecord as the
        // status.
        if (s == 1) {
            db.AddDeleted(std::move(values));
        } else {
            db.AddRecord(std::move(values), s);
        }
    }
    de4test::BuiltDatabase built = db.Build();
    // A cut of 0 keeps the data whole, and 5 leaves the last record incomplete. The cut must not
    // exceed the data size, or the unsigned subtraction wraps round to a huge size.
    built.data.resize(built.data.size() - cut);
    dir.Write("PAR.DBD", built.definition);
    dir.Write("PAR.dbm", built.data);
    return dir / "PAR.DBD";
}

}  // namespace libde4test
