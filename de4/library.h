// The command's way into libde4: a document or a conversion handle of the
// C API, with the command line's options. Every command reads its
// documents through them and nothing else.
#pragma once

#include <string>

#include "de4.h"
#include "options.h"

namespace de4cli {

class LibraryDocument {
public:
    // A handle with every option of the command line that the library takes.
    explicit LibraryDocument(const Options& options);
    ~LibraryDocument() { de4_free(doc_); }
    LibraryDocument(const LibraryDocument&) = delete;
    LibraryDocument& operator=(const LibraryDocument&) = delete;

    // de4_open's status.
    int Open(const std::string& path);
    // de4_check_options's status.
    int Check();
    // de4_trace_file's status.
    int Trace(const std::string& path, const std::string& output);

    de4_document* get() const { return doc_; }
    // The message of the last call that failed, in the command's words.
    std::string message() const {
        return CommandWords(optionStatus_ != DE4_OK ? optionMessage_ : de4_errmsg(doc_));
    }
    // The fields the option "columns" names; 0: every field.
    size_t ColumnCount() const;

private:
    de4_document* doc_;
    int optionStatus_ = DE4_OK;
    std::string optionMessage_;
};

// A conversion handle of the C API with every option of the command line
// that the library takes: export's way into libde4.
class LibraryConversion {
public:
    explicit LibraryConversion(const Options& options);
    ~LibraryConversion() { de4_conversion_free(conv_); }
    LibraryConversion(const LibraryConversion&) = delete;
    LibraryConversion& operator=(const LibraryConversion&) = delete;

    // de4_conversion_run's status.
    int Run(de4_conversion_progress_fn progress, de4_conversion_outcome_fn outcome, void* user);
    // Whether the library refused an option as it was set (not the run).
    bool RefusedOption() const { return optionStatus_ != DE4_OK; }

    // In the command's words.
    std::string message() const {
        return CommandWords(optionStatus_ != DE4_OK ? optionMessage_
                                                    : de4_conversion_errmsg(conv_));
    }

private:
    de4_conversion* conv_;
    int optionStatus_ = DE4_OK;
    std::string optionMessage_;
};

// The exit status of a failed call: 2 for an option the library refused,
// else 1.
int ExitStatusOf(int status);

}  // namespace de4cli
