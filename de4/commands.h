// The subcommands of de4. Each answers the process's exit status.
#pragma once

#include "options.h"

namespace de4cli {

enum ExitStatus : int { kSuccess = 0, kFailed = 1, kUsage = 2 };

struct Context {
    const Options& options;
    size_t columns = 0;  // the fields --columns names; 0: every field
};

int RunSchema(const Context& c);
int RunExport(const Context& c);
int RunRecord(const Context& c);
int RunInfo(const Context& c);
int RunTrace(const Context& c);

// "de4: FILE: message" (or "de4: message" without a file) on stderr.
void Complain(const std::string& file, const std::string& message);

}  // namespace de4cli
