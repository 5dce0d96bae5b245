#include "library.h"

#include <new>
#include <utility>
#include <vector>

#include "commands.h"

namespace de4cli {
namespace {

using Setting = std::pair<const char*, std::string>;

const char* Flag(bool on) { return on ? "1" : "0"; }

// The parsed options, back in the words the library's options take.
std::vector<Setting> Settings(const Options& o) {
    const ExportSettings& e = o.exportOptions;
    std::vector<Setting> s = {
        {"filter", o.filterPath},
        {"encoding", o.encoding},
        {"date-format", e.dateFormat},
        {"century-pivot", std::to_string(e.centuryPivot)},
        {"raw-numbers", Flag(e.rawNumbers)},
        {"header", Flag(e.header)},
        {"bom", Flag(e.bom)},
        {"delimiter", std::string(1, e.delimiter)},
        {"quote", e.quote},
        {"with-position", Flag(e.withPosition)},
        {"dialect", e.dialect},
        {"replace", Flag(e.replace)},
        {"copy", Flag(e.copy)},
        {"keep-going", Flag(e.keepGoing)},
    };
    if (o.bufferKb) {
        s.emplace_back("buffer-kb", std::to_string(*o.bufferKb));
    }
    if (e.nullText) {
        s.emplace_back("null", *e.nullText);
    }
    return s;
}

// The names of --columns, as the library's list takes them.
std::vector<const char*> ColumnNames(const Options& o) {
    std::vector<const char*> names;
    for (const std::string& name : o.exportOptions.columns) {
        names.push_back(name.c_str());
    }
    return names;
}

// Sets every setting through `set` (de4_set_option or
// de4_conversion_set_option); keeps the first refusal's status and message.
template <typename Handle, typename Set, typename Message>
void Apply(Handle* handle, const std::vector<Setting>& settings, Set set, Message message,
           int& status, std::string& text) {
    for (const auto& [name, value] : settings) {
        const int rc = set(handle, name, value.c_str());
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
    Apply(doc_, Settings(options), de4_set_option, de4_errmsg, optionStatus_, optionMessage_);
    const std::vector<const char*> names = ColumnNames(options);
    if (de4_set_columns(doc_, names.data(), names.size()) != DE4_OK && optionStatus_ == DE4_OK) {
        optionStatus_ = de4_errcode(doc_);
        optionMessage_ = de4_errmsg(doc_);
    }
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
    std::vector<Setting> settings = Settings(options);
    settings.emplace_back("format", options.exportOptions.format);
    settings.emplace_back("output", options.output);
    settings.emplace_back("jobs", std::to_string(options.jobs));
    settings.emplace_back("recursive", Flag(options.recursive));
    settings.emplace_back("keep-going", Flag(options.exportOptions.keepGoing));
    Apply(conv_, settings, de4_conversion_set_option, de4_conversion_errmsg, optionStatus_,
          optionMessage_);
    const std::vector<const char*> names = ColumnNames(options);
    if (de4_conversion_set_columns(conv_, names.data(), names.size()) != DE4_OK &&
        optionStatus_ == DE4_OK) {
        optionStatus_ = de4_conversion_errcode(conv_);
        optionMessage_ = de4_conversion_errmsg(conv_);
    }
    for (const std::string& operand : options.files) {
        if (de4_conversion_add(conv_, operand.c_str()) != DE4_OK && optionStatus_ == DE4_OK) {
            optionStatus_ = de4_conversion_errcode(conv_);
            optionMessage_ = de4_conversion_errmsg(conv_);
        }
    }
}

int LibraryConversion::Run(de4_progress_fn progress, de4_outcome_fn outcome, void* user) {
    if (optionStatus_ != DE4_OK) {
        return optionStatus_;
    }
    return de4_conversion_run(conv_, progress, outcome, user);
}

int ExitStatusOf(int status) { return status == DE4_BAD_OPTION ? kUsage : kFailed; }

}  // namespace de4cli
