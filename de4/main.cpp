// de4: the command-line converter of DataEase 4.x databases.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "library.h"
#include "system.h"

#if DE4_WITH_SQLITE
#include <sqlite3.h>
#endif

#ifndef DE4_VERSION
#define DE4_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace de4cli;
#if DE4_WITH_SQLITE
    // Before anything uses SQLite: no count of the memory it has in use.
    // The count takes a lock of the whole process for every allocation,
    // which the threads that build a table's parts at once (one document
    // into a database) would queue for. The process uses SQLite only
    // through the library, which never asks for the count.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
#endif
    sys::PrepareStandardStreams();
    // The arguments in UTF-8 (on Windows, the wide command line's).
    std::vector<std::string> arguments = sys::Arguments(argc, argv);
    std::vector<char*> args;
    for (std::string& a : arguments) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    Options options;
    try {
        options = ParseOptions(argc, args.data());
    } catch (const UsageError& e) {
        Complain("", e.what());
        return kUsage;
    }
    if (options.help) {
        std::fputs(HelpText(options.command).c_str(), stdout);
        return kSuccess;
    }
    if (options.version) {
        std::printf("de4 %s\n", DE4_VERSION);
        return kSuccess;
    }
    // Ctrl-C, a closed terminal or a kill removes the unfinished output.
    de4_signal_remove_outputs();
    size_t columns = 0;
    {
        // The options, the encoding and the filter, before any document.
        LibraryDocument check(options);
        const int status = check.Check();
        if (status == DE4_BAD_OPTION) {
            Complain("", check.message());
            return kUsage;
        }
        if (status != DE4_OK) {
            Complain("", check.message());
            return kFailed;
        }
        columns = check.ColumnCount();
    }
    // Once the library took every option.
    for (const std::string& w : options.warnings) {
        Complain("", "warning: " + w);
    }
    for (const std::string& n : options.notes) {
        Complain("", "note: " + n);
    }
    const Context context{options, columns};
    switch (options.command) {
        case Command::kSchema: return RunSchema(context);
        case Command::kExport: return RunExport(context);
        case Command::kRecord: return RunRecord(context);
        case Command::kInfo: return RunInfo(context);
        case Command::kTrace: return RunTrace(context);
        case Command::kNone: break;
    }
    return kUsage;
}
