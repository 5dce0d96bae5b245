/*
 * Refuses a run whose output would overwrite one of its own inputs. Each document is expanded into
 * itself plus the .dbm files beside it that share its stem in any ASCII case, and these are
 * compared with the outputs by file identity, so two spellings of one path still match. A batch
 * plan is first flattened into lists of outputs and documents, then takes the same check. The
 * first clash throws UsageError, whose text says nothing was written, so the check has to run
 * before any output is opened.
 */
#include "conversion/input_clash.h"

#include <map>

#include "conversion/batch.h"
#include "error.h"
#include "system/files.h"
#include "system/paths.h"

namespace libde4 {
namespace {

using Identity = sys::FileId;

// False for a directory or a path whose identity cannot be had; callers then leave the path out of
// the comparison.
bool IdentityOf(const std::string& path, Identity& id) {
    return !sys::IsDirectory(path) && sys::Identity(path, &id);
}

// The names in a directory by their lower-case form; listed once per
// directory however many documents it holds.
class Listings {
public:
    // The reference stays valid while other folders are added, since a std::map does not move its
    // elements.
    const std::multimap<std::string, std::string>& Of(const std::string& dir) {
        auto found = cache_.find(dir);
        if (found != cache_.end()) {
            return found->second;
        }
        std::multimap<std::string, std::string>& names = cache_[dir];
        std::vector<sys::FolderEntry> entries;
        sys::ListFolder(dir, &entries);
        for (const sys::FolderEntry& e : entries) {
            names.emplace(Lower(e.name), e.name);
        }
        return names;
    }

    // Folds ASCII letters only, independent of the locale; other bytes must match exactly.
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
    const std::string prefix(paths::FolderPrefix(documentPath));
    const std::string dir = prefix.empty() ? "." : prefix;
    const std::string stem(paths::Stem(paths::BaseName(documentPath)));
    // With stem "CUSTOMER" the key is "customer.dbm", which finds both "Customer.DBM" and
    // "customer.dbm" where a folder holds the two.
    const auto [from, to] = listings.Of(dir).equal_range(Listings::Lower(stem + ".dbm"));
    for (auto it = from; it != to; ++it) {
        // Uses the spelling found in the folder, so the path also opens on a case-sensitive file
        // system.
        inputs.push_back(prefix + it->second);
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
    std::map<Identity, std::string> targets;
    for (const std::string& out : outputs) {
        Identity id{};
        if (!out.empty() && out != "-" && IdentityOf(out, id)) {
            // If two outputs are the same file, the first one is kept and named in the error.
            targets.emplace(id, out);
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
            // Index 0 is the document itself and later ones are its .dbm files, which picks the
            // wording below.
            const auto out = targets.find(in);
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
    // May be empty or "-", which the check skips.
    outputs.push_back(plan.output);
    for (const BatchDocument& d : plan.documents) {
        outputs.push_back(d.output);
        documents.push_back(d.path);
    }
    CheckOutputsAgainstInputs(outputs, documents);
}

}  // namespace libde4
