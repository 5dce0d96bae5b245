// The exceptions of the host library. Every message is written for the
// person who asked for the conversion: it names the cause in words, and an
// option by the name the C API gives it. The C API turns each into its
// status (handle.h, Guard).
#pragma once

#include <stdexcept>
#include <string>

namespace libde4 {

// A document (or its output) cannot be converted; a batch goes on with
// the next document (DE4_ERROR, DE4_OUTPUT).
class DocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No record starts at the position given (a DocumentError); the C API
// answers DE4_RANGE.
class PositionError : public DocumentError {
public:
    using DocumentError::DocumentError;
};

// The options ask for something impossible (DE4_BAD_OPTION).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A name of the option "columns" that is no field of the document: a bad
// option for one document, but in a batch the document's own failure
// (DE4_ERROR), as the other documents may have that field.
class MissingColumnError : public UsageError {
public:
    using UsageError::UsageError;
};

// The filter library cannot be found (DE4_FILTER_NOT_FOUND) or loaded.
class FilterLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writing the output failed (disk full, closed pipe, ...): DE4_OUTPUT.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace libde4
