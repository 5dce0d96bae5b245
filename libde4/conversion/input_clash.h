// No output may land on an input: a slip of the keyboard (-o CUSTOMER.DBD)
// would otherwise replace the only copy of a database with its export.
// Files are compared by device and inode, so that a symbolic link or a
// hard link to an input is caught as well as its own name.
#pragma once

#include <string>
#include <vector>

namespace libde4 {

struct BatchPlan;

// The files a document is read from: the definition file and every file
// beside it that could be its data file (NAME.DBM in any case), whether
// the filter ends up taking it or not.
std::vector<std::string> DocumentInputs(const std::string& documentPath);

// Throws UsageError naming both files when one of `outputs` (that exists)
// is one of the inputs of `documents`. Outputs "-" and "" (stdout) never
// clash.
void CheckOutputsAgainstInputs(const std::vector<std::string>& outputs,
                               const std::vector<std::string>& documents);

// The same for every output file or database of a plan.
void CheckPlanAgainstInputs(const BatchPlan& plan);

}  // namespace libde4
