// DatabaseBuilder::Install, which needs the in-memory file table: the
// builder itself (tools/builder) knows nothing of the tests' handles.
#include "de_builder.h"
#include "support/memory_handle.h"

namespace de4test {

BuiltDatabase DatabaseBuilder::Install(MemoryFiles& files, const std::string& definitionName,
                                       const std::string& dataName) const {
    BuiltDatabase built = Build();
    files.Add(definitionName, built.definition);
    files.Add(dataName, built.data);
    return built;
}

}  // namespace de4test
