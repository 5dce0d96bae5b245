/*
 * Carries the command line's settings into a libde4 document or conversion handle and turns the
 * library's statuses into exit statuses. The constructors apply the settings but have no return
 * value, so the first refusal is kept in optionStatus_ and optionMessage_. Open, Check, Trace and
 * Run answer that status before they call the library, so a handle with a refused option does no
 * work.
 */
#include "library.h"

#include <new>
#include <utility>
#include <vector>

#include "commands.h"

namespace de4cli {
namespace {

// Sets every setting through `set` (de4_set_option or
// de4_conversion_set_option); keeps the first refusal's status and message.
template <typename Handle, typename Set, typename Message>
void Apply(Handle* handle, const std::vector<Setting>& settings, Set set, Message message,
           int& status, std::string& text) {
    for (const auto& [name, value] : settings) {
        const int rc = set(handle, name.c_str(), value.c_str());
        // The settings after a refusal are still passed on through the same handle, so the message
        // is copied right here, while it belongs to the first refusal.
        if (rc != DE4_OK && status == DE4_OK) {
            status = rc;
            text = message(handle);
        }
    }
}

}  // namespace

LibraryDocument::LibraryDocument(const Options& options) : doc_(de4_new()) {
    if (doc_ == nullptr) {
        throw std::bad_alloc();
    }
    Apply(doc_, options.settings, de4_set_option, de4_errmsg, optionStatus_, optionMessage_);
}

size_t LibraryDocument::ColumnCount() const {
    size_t count = 0;
    de4_columns_count(doc_, &count);
    return count;
}

int LibraryDocument::Open(const std::string& path) {
    // An option the library refused: its message stands until the open.
    if (optionStatus_ != DE4_OK) {
        return optionStatus_;
    }
    return de4_open(doc_, path.c_str());
}

int LibraryDocument::Check() {
    return optionStatus_ != DE4_OK ? optionStatus_ : de4_check_options(doc_);
}

int LibraryDocument::Trace(const std::string& path, const std::string& output) {
    if (optionStatus_ != DE4_OK) {
        return optionStatus_;
    }
    return de4_trace_file(doc_, path.c_str(), output.c_str());
}

LibraryConversion::LibraryConversion(const Options& options) : conv_(de4_conversion_new()) {
    if (conv_ == nullptr) {
        throw std::bad_alloc();
    }
    // A copy, because the four settings added below are kept by ParseOptions in fields of Options
    // and not in its settings.
    std::vector<Setting> settings = options.settings;
    settings.push_back({"format", options.format});
    settings.push_back({"output", options.output});
    // Empty means that -j was not given; the library then keeps its own default.
    if (!options.jobs.empty()) {
        settings.push_back({"jobs", options.jobs});
    }
    settings.push_back({"recursive", options.recursive ? "1" : "0"});
    Apply(conv_, settings, de4_conversion_set_option, de4_conversion_errmsg, optionStatus_,
          optionMessage_);
    for (const std::string& operand : options.files) {
        if (de4_conversion_add(conv_, operand.c_str()) != DE4_OK && optionStatus_ == DE4_OK) {
            optionStatus_ = de4_conversion_errcode(conv_);
            optionMessage_ = de4_conversion_errmsg(conv_);
        }
    }
}

int LibraryConversion::Run(de4_conversion_progress_fn progress, de4_conversion_outcome_fn outcome, void* user) {
    if (optionStatus_ != DE4_OK) {
        return optionStatus_;
    }
    return de4_conversion_run(conv_, progress, outcome, user);
}

// For failed calls only: DE4_OK would come out as kFailed too.
int ExitStatusOf(int status) { return status == DE4_BAD_OPTION ? kUsage : kFailed; }

}  // namespace de4cli
