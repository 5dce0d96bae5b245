// The exceptions of the host library. Every message is written for the
// person running the converter: it names the cause in words.
#pragma once

#include <stdexcept>
#include <string>

namespace de4host {

// A document (or its output) cannot be converted; the command goes on
// with the next document and exits 1 at the end.
class DocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No record starts at the position given (a DocumentError: the command
// exits 1); the C API answers DE4_RANGE.
class PositionError : public DocumentError {
public:
    using DocumentError::DocumentError;
};

// The command line asks for something impossible: exit 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A --columns name that is no field of the document: a usage error for one
// document, but in a batch the document's own failure (exit 1), as the
// other documents may have that field.
class MissingColumnError : public UsageError {
public:
    using UsageError::UsageError;
};

// The filter library cannot be loaded or lacks an entry point.
class FilterLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writing the output failed (disk full, closed pipe, ...).
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace de4host
