#include "libde4/conversion/input_clash.h"

#include <dirent.h>
#include <sys/stat.h>

#include "libde4/conversion/batch.h"
#include "libde4/error.h"
#include "libde4/text/text_util.h"

namespace de4host {
namespace {

struct Identity {
    dev_t device;
    ino_t inode;
};

bool IdentityOf(const std::string& path, Identity& id) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return false;
    }
    id = {st.st_dev, st.st_ino};
    return true;
}

}  // namespace

std::vector<std::string> DocumentInputs(const std::string& documentPath) {
    std::vector<std::string> inputs{documentPath};
    const size_t slash = documentPath.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : documentPath.substr(0, slash + 1);
    std::string stem = documentPath.substr(slash == std::string::npos ? 0 : slash + 1);
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) {
        stem.resize(dot);
    }
    const std::string dataName = stem + ".dbm";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return inputs;
    }
    while (const dirent* e = readdir(d)) {
        if (EqualsIgnoreAsciiCase(e->d_name, dataName)) {
            inputs.push_back(slash == std::string::npos ? std::string(e->d_name)
                                                        : dir + e->d_name);
        }
    }
    closedir(d);
    return inputs;
}

void CheckOutputsAgainstInputs(const std::vector<std::string>& outputs,
                               const std::vector<std::string>& documents) {
    std::vector<std::pair<Identity, std::string>> targets;
    for (const std::string& out : outputs) {
        Identity id{};
        if (!out.empty() && out != "-" && IdentityOf(out, id)) {
            targets.emplace_back(id, out);
        }
    }
    if (targets.empty()) {
        return;
    }
    for (const std::string& doc : documents) {
        const std::vector<std::string> inputs = DocumentInputs(doc);
        for (size_t i = 0; i < inputs.size(); ++i) {
            Identity in{};
            if (!IdentityOf(inputs[i], in)) {
                continue;
            }
            for (const auto& [out, name] : targets) {
                if (out.device == in.device && out.inode == in.inode) {
                    throw UsageError("the output " + name + " is the input " + inputs[i] +
                                     (i == 0 ? " (a definition file)" : " (a data file)") +
                                     ": it would be overwritten; nothing was written");
                }
            }
        }
    }
}

void CheckPlanAgainstInputs(const BatchPlan& plan) {
    std::vector<std::string> outputs;
    std::vector<std::string> documents;
    outputs.push_back(plan.output);
    for (const BatchDocument& d : plan.documents) {
        outputs.push_back(d.output);
        documents.push_back(d.path);
    }
    CheckOutputsAgainstInputs(outputs, documents);
}

}  // namespace de4host
