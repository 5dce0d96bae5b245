// de4: the command-line converter of DataEase 4.x databases.
#include <cstdio>
#include <optional>

#include "de4/commands.h"
#include "libde4/error.h"
#include "libde4/writers/signal_cleanup.h"
#include "vantric.h"

#ifndef DE4_VERSION
#define DE4_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace de4cli;
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const de4host::UsageError& e) {
        Complain("", e.what());
        return kUsage;
    }
    for (const std::string& w : options.warnings) {
        Complain("", "warning: " + w);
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
    de4host::SignalCleanup::Install();
    std::optional<de4host::CodePage> codePage;
    try {
        codePage.emplace(options.encoding);
    } catch (const de4host::UsageError& e) {
        Complain("", std::string("--encoding: ") + e.what());
        return kUsage;
    }
    if (options.bufferKb) {
        VantricSetOptionU32(VANTRIC_OPTION_BUFFER_KB, *options.bufferKb);
    }
    std::optional<de4host::FilterLibrary> filter;
    try {
        filter.emplace(de4host::FilterLibrary::Locate(options.filterPath));
    } catch (const de4host::FilterLoadError& e) {
        Complain("", e.what());
        return kFailed;
    }
    const Context context{options, *filter, *codePage};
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
