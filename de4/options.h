// The command line of de4: subcommand, options, operands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <stdexcept>

namespace de4cli {

// A mistake on the command line, with the message to show (exit status 2).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What export and record write, in the words of the library's options.
struct ExportSettings {
    std::string format = "csv";
    bool header = true;
    char delimiter = ',';
    std::string quote = "minimal";
    std::optional<std::string> nullText;  // --null; none: the format's own
    std::vector<std::string> columns;     // empty: every field
    bool withPosition = false;
    std::string dateFormat = "raw";
    int centuryPivot = 50;
    bool rawNumbers = false;
    std::string dialect = "sqlite";
    bool replace = false;
    bool copy = false;  // sql, postgres: COPY ... FROM STDIN
    bool keepGoing = false;
};

enum class Command { kNone, kSchema, kExport, kRecord, kInfo, kTrace };

struct Options {
    Command command = Command::kNone;
    std::string commandName;
    bool help = false;
    bool version = false;

    // Every command.
    std::string filterPath;        // --filter
    std::string encoding = "CP437";
    std::optional<uint32_t> bufferKb;
    bool quiet = false;
    bool strict = false;            // export, record: any warning is a failure

    std::vector<std::string> files;
    bool json = false;              // schema, info
    bool sql = false;               // schema: CREATE TABLE statements
    unsigned jobs = 0;              // export: documents at once; 0: one per core
    bool recursive = false;         // export: directories with their subdirectories
    std::string output = "-";       // export, record, trace
    ExportSettings exportOptions;
    int32_t position = 0;           // record
    // Options given where they change nothing, in words.
    std::vector<std::string> warnings;
    // What the command chose for the user, in words ("note: ...").
    std::vector<std::string> notes;
};

// Parses argv; throws UsageError with the message to show.
Options ParseOptions(int argc, char** argv);

// The --help text of a command (kNone: the overview).
std::string HelpText(Command command);

}  // namespace de4cli
