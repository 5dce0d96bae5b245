// The command line of de4: subcommand, options, operands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <stdexcept>

namespace de4cli {

// A mistake on the command line, with the message to show (exit status 2).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command { kNone, kSchema, kExport, kRecord, kInfo, kTrace };

// One option of the library (de4_set_option), as a flag of the command
// line gave it: the library checks the value.
struct Setting {
    std::string name;
    std::string value;
};

struct Options {
    Command command = Command::kNone;
    std::string commandName;
    bool help = false;
    bool version = false;

    // The library's options of a document, in the order given (the last of
    // a name counts): the command passes them on as they are.
    std::vector<Setting> settings;
    // The value the last setting of `name` gave, or null.
    const std::string* Find(const std::string& name) const;
    bool Given(const std::string& name, const char* value) const {
        const std::string* v = Find(name);
        return v != nullptr && *v == value;
    }

    // What the command itself uses; export passes them on to the
    // conversion ("format", "output", "jobs", "recursive").
    std::string format = "csv";     // export, record (text by default)
    std::string output = "-";       // export, record, trace
    std::string jobs;               // export: documents at once; "": one per core
    bool recursive = false;         // directories with their subdirectories
    bool quiet = false;
    bool strict = false;            // export, record: any warning is a failure
    bool json = false;              // schema, info
    bool sql = false;               // schema: CREATE TABLE statements

    std::vector<std::string> files;
    int32_t position = 0;           // record
    // Options given where they change nothing, in words.
    std::vector<std::string> warnings;
    // What the command chose for the user, in words ("note: ...").
    std::vector<std::string> notes;
};

// Parses argv; throws UsageError with the message to show.
Options ParseOptions(int argc, char** argv);

// A message of the library in the command's words: a leading "NAME: " of
// one of the library's options, and "the option \"NAME\"" in the text,
// become the flag that sets it ("date-format: ..." becomes
// "--date-format: ...").
std::string CommandWords(const std::string& message);

// The --help text of a command (kNone: the overview).
std::string HelpText(Command command);

}  // namespace de4cli
