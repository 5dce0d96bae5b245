#include "de4/library.h"

#include <new>
#include <utility>
#include <vector>

#include "de4/commands.h"

namespace de4cli {
namespace {

using Setting = std::pair<const char*, std::string>;

const char* Flag(bool on) { return on ? "1" : "0"; }

// The parsed options, back in the words the library's options take.
std::vector<Setting> Settings(const Options& o) {
    const de4host::ExportOptions& e = o.exportOptions;
    std::string columns;
    for (const std::string& name : e.columns) {
        columns += (columns.empty() ? "" : ",") + name;
    }
    std::vector<Setting> s = {
        {"filter", o.filterPath},
        {"encoding", o.encoding},
        {"date-format", e.values.dateFormat == de4host::DateFormat::kIso ? "iso" : "raw"},
        {"century-pivot", std::to_string(e.values.centuryPivot)},
        {"raw-numbers", Flag(e.values.rawNumbers)},
        {"header", Flag(e.writer.header)},
        {"delimiter", std::string(1, e.writer.delimiter)},
        {"quote", e.writer.quote == de4host::QuoteStyle::kAll    ? "all"
                  : e.writer.quote == de4host::QuoteStyle::kNone ? "none"
                                                                 : "minimal"},
        {"columns", columns},
        {"with-position", Flag(e.withPosition)},
        {"dialect", e.writer.sqlDialect == de4host::SqlDialect::kPostgres ? "postgres" : "sqlite"},
        {"replace", Flag(e.writer.replaceTables)},
    };
    if (o.bufferKb) {
        s.emplace_back("buffer-kb", std::to_string(*o.bufferKb));
    }
    if (e.writer.nullTextSet) {
        s.emplace_back("null", e.writer.nullText);
    }
    return s;
}

}  // namespace

LibraryDocument::LibraryDocument(const Options& options) : doc_(de4_new()) {
    if (doc_ == nullptr) {
        throw std::bad_alloc();
    }
    for (const auto& [name, value] : Settings(options)) {
        const int status = de4_set_option(doc_, name, value.c_str());
        if (status != DE4_OK && optionStatus_ == DE4_OK) {
            optionStatus_ = status;
            optionMessage_ = de4_errmsg(doc_);
        }
    }
}

int LibraryDocument::Open(const std::string& path) {
    // An option the library refused: its message stands until the open.
    if (optionStatus_ != DE4_OK) {
        return optionStatus_;
    }
    return de4_open(doc_, path.c_str());
}

int ExitStatusOf(int status) { return status == DE4_BAD_OPTION ? kUsage : kFailed; }

}  // namespace de4cli
