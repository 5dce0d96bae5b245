// The command line of de4: subcommand, options, operands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libde4/conversion/document_export.h"

namespace de4cli {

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
    de4host::ExportOptions exportOptions;
    int32_t position = 0;           // record
    // Options given where they change nothing, in words.
    std::vector<std::string> warnings;
};

// Parses argv; throws de4host::UsageError with the message to show.
Options ParseOptions(int argc, char** argv);

// The --help text of a command (kNone: the overview).
std::string HelpText(Command command);

}  // namespace de4cli
