// The command's way into libde4: a document handle of the C API, opened
// with the command line's options. schema, info and record read their
// documents through it and nothing else.
#pragma once

#include <string>

#include "de4.h"
#include "de4/options.h"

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

    de4_document* get() const { return doc_; }
    // The message of the last call that failed.
    std::string message() const {
        return optionStatus_ != DE4_OK ? optionMessage_ : de4_errmsg(doc_);
    }

private:
    de4_document* doc_;
    int optionStatus_ = DE4_OK;
    std::string optionMessage_;
};

// The exit status of a failed call: 2 for an option the library refused,
// else 1.
int ExitStatusOf(int status);

}  // namespace de4cli
