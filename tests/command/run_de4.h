// Running the built de4 (or any program) as a user would, and temporary
// directories to run it in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "de_builder.h"

namespace libde4test {

struct RunResult {
    int exit = -1;
    std::string out;
    std::string err;
};

struct RunSpec {
    std::string cwd;            // empty: the test's own
    std::string stdoutPath;     // empty: captured into RunResult::out
    std::vector<std::string> env;  // NAME=VALUE added to the environment

    static RunSpec InDir(std::string dir) {
        RunSpec s;
        s.cwd = std::move(dir);
        return s;
    }
    static RunSpec StdoutTo(std::string path) {
        RunSpec s;
        s.stdoutPath = std::move(path);
        return s;
    }
    static RunSpec WithEnv(std::string assignment) {
        RunSpec s;
        s.env.push_back(std::move(assignment));
        return s;
    }
};

// Runs `program` with `args`, collecting stdout, stderr and the exit status.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
              const RunSpec& how = {});
// The de4 under test.
RunResult De4(const std::vector<std::string>& args, const RunSpec& how = {});

// A fresh directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Writes `bytes` to the file `name` in the directory; answers its path.
    std::string Write(const std::string& name, const std::string& bytes) const;
    std::string Write(const std::string& name, const de4test::Bytes& bytes) const;
    // The names in the directory, sorted.
    std::vector<std::string> List() const;

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// A small database of every kind the host tells apart: a text, an
// integer, a date, a float64 with two places. Three live records and one
// deleted.
de4test::DatabaseBuilder SmallDatabase();
// Its CSV export, as de4 writes it.
extern const char kSmallCsv[];

// Writes the builder's files as `definition` and `data` into `dir`;
// answers the definition file's path.
std::string Install(const TempDir& dir, const de4test::DatabaseBuilder& db,
                    const std::string& definition, const std::string& data);

// The benchmark's records 0 .. count - 1 (tools/builder/bench_db.h) as PAR.DBD and
// PAR.dbm in `dir`, for reading in ranges: `shape(i)` decides record i, 0
// live, 1 deleted, other: its status byte (an end mark, say). Every 97th
// record from the 6th has a date no calendar has (counted as invalid).
// kShapeBroken: a live record whose STATUS choice lies past the field's
// list, so that reading stops there. The data file loses its last `cut`
// bytes. Answers the definition's path.
constexpr uint8_t kShapeBroken = 255;
std::string InstallShaped(const TempDir& dir, uint64_t count,
                          const std::function<uint8_t(uint64_t)>& shape, size_t cut = 0);

// Shapes for InstallShaped that put deleted records, an end mark and a
// cut data file where reading in ranges must get them right: at a range's
// first record, across ranges, at the end. `end` is how the scan of the
// whole file ends.
enum class ShapedEnd { kEndOfData, kEndMarker, kTruncated };
struct RangeEdgeCase {
    const char* name;
    uint64_t count;
    std::function<uint8_t(uint64_t)> shape;
    size_t cut;
    ShapedEnd end;
};
const std::vector<RangeEdgeCase>& RangeEdgeCases();

}  // namespace libde4test
