#include "conversion/input_clash.h"

#include <dirent.h>
#include <sys/stat.h>

#include <map>

#include "conversion/batch.h"
#include "error.h"

namespace libde4 {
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

// The names in a directory by their lower-case form; listed once per
// directory however many documents it holds.
class Listings {
public:
    const std::multimap<std::string, std::string>& Of(const std::string& dir) {
        auto found = cache_.find(dir);
        if (found != cache_.end()) {
            return found->second;
        }
        std::multimap<std::string, std::string>& names = cache_[dir];
        if (DIR* d = opendir(dir.c_str())) {
            while (const dirent* e = readdir(d)) {
                names.emplace(Lower(e->d_name), e->d_name);
            }
            closedir(d);
        }
        return names;
    }

    static std::string Lower(std::string s) {
        for (char& c : s) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return s;
    }

private:
    std::map<std::string, std::multimap<std::string, std::string>> cache_;
};

std::vector<std::string> InputsOf(const std::string& documentPath, Listings& listings) {
    std::vector<std::string> inputs{documentPath};
    const size_t slash = documentPath.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : documentPath.substr(0, slash + 1);
    std::string stem = documentPath.substr(slash == std::string::npos ? 0 : slash + 1);
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) {
        stem.resize(dot);
    }
    const auto [from, to] = listings.Of(dir).equal_range(Listings::Lower(stem + ".dbm"));
    for (auto it = from; it != to; ++it) {
        inputs.push_back(slash == std::string::npos ? it->second : dir + it->second);
    }
    return inputs;
}

}  // namespace

std::vector<std::string> DocumentInputs(const std::string& documentPath) {
    Listings listings;
    return InputsOf(documentPath, listings);
}

void CheckOutputsAgainstInputs(const std::vector<std::string>& outputs,
                               const std::vector<std::string>& documents) {
    // By identity, so that every input is looked up at once however many
    // outputs exist already (a batch run again into its directory).
    std::map<std::pair<dev_t, ino_t>, std::string> targets;
    for (const std::string& out : outputs) {
        Identity id{};
        if (!out.empty() && out != "-" && IdentityOf(out, id)) {
            targets.emplace(std::make_pair(id.device, id.inode), out);
        }
    }
    if (targets.empty()) {
        return;
    }
    Listings listings;
    for (const std::string& doc : documents) {
        const std::vector<std::string> inputs = InputsOf(doc, listings);
        for (size_t i = 0; i < inputs.size(); ++i) {
            Identity in{};
            if (!IdentityOf(inputs[i], in)) {
                continue;
            }
            const auto out = targets.find({in.device, in.inode});
            if (out != targets.end()) {
                throw UsageError("the output " + out->second + " is the input " + inputs[i] +
                                 (i == 0 ? " (a definition file)" : " (a data file)") +
                                 ": it would be overwritten; nothing was written");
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

}  // namespace libde4
