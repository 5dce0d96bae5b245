// An output file that appears only whole: the writer fills a temporary
// file beside the target (one without a name where the file system allows
// it, linked when complete), and Commit renames it into place. A file that is
// not committed (a failed conversion, an exception) is removed, so that a
// failed export leaves nothing behind. "-" (or an empty name) is stdout;
// a device or a pipe (/dev/null, a FIFO) is written directly. The
// temporary file is removed too when a signal stops the process
// (SignalCleanup).
#pragma once

#include <string>

#include "writers/signal_cleanup.h"

namespace libde4 {

class OutputFile {
public:
    // Throws OutputError naming the cause when the file cannot be made.
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    bool isStdout() const { return stdout_; }
    // What is written can be taken back (Discard): false for stdout, a
    // device or a pipe, which see each byte as it is written.
    bool withdrawable() const { return !stdout_ && !direct_; }
    // The name for messages: the target path, or "stdout".
    const std::string& name() const { return name_; }
    // The file being written, beside the target (empty for stdout, a
    // device or a pipe): for a library that writes a file by its name.
    // A file without a name has none but "/proc/self/fd/N".
    const std::string& temporaryPath() const { return anonymous_.empty() ? temp_ : anonymous_; }

    // Moves the finished file into place; throws OutputError.
    void Commit();
    // Removes the temporary file (nothing happens for stdout).
    void Discard();

private:
    void LinkAnonymous();

    std::string path_;
    std::string name_;
    std::string temp_;
    std::string pattern_;    // of the temporary name, mkostemp's
    std::string anonymous_;  // a file without a name (O_TMPFILE): its /proc path
    int fd_ = -1;
    bool stdout_ = false;
    bool direct_ = false;  // not a regular file: no temporary, no rename
    RemoveOnSignal removal_;  // the temporary file, while there is one
};

}  // namespace libde4
