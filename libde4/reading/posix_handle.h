// IOHandles over real files, and the per-document record of which files
// the filter asked for and which it got.
//
// The filter opens the data file itself, through the document handle's
// `open`: first by the whole name, then (kind 9) by the base name relative
// to the document. A relative open lands here with the document handle as
// its reference, and that handle leads to the document's DocumentFiles,
// which resolves the name in the document's directory, remembers the
// answer and counts what was read. Nothing of this is process-wide: two
// documents on two threads share no state.
//
// The filter reopens the data file for every 2 KB window load. While a
// scan runs (HoldDataFile), the companion's descriptor stays open across
// those close and open pairs: the filter still makes every call it makes,
// but a reopen costs no open, stat and close of the operating system, and
// a window load is a copy out of a block read ahead, not a read of its own.
// Outside a scan every open goes to the file system, so that a companion
// removed or replaced between scans is noticed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "de4filter.h"
#include "reading/data_file_blocks.h"
#include "reading/document_files.h"

namespace libde4 {

// An IOHandle over one open file. The IOHandle is the first member, so the
// filter's handle pointer is the PosixHandle's address.
struct PosixHandle {
    // A handle of the file open as `fd`, of `size` bytes.
    PosixHandle(const IOHandle& routines, int fd, int64_t size, bool isDocument,
                DocumentFiles* files, std::string path);

    IOHandle io;
    uint32_t magic;
    int fd;
    int64_t position;
    int64_t size;
    bool isDocument;
    DocumentFiles* files;  // the document this file belongs to; may be null
    std::string path;
    // Kept by `files` across the filter's close and open; inUse while the
    // filter has it open.
    bool kept = false;
    bool inUse = false;
    // A kept companion's reads come from large blocks (see data_file_blocks.h).
    std::unique_ptr<DataFileBlocks> blocks;

    // The document's own handle; the host closes it (CloseDocument) after
    // VwLocalDown handed it back. Throws DocumentError when the file cannot
    // be opened, naming the cause.
    static PosixHandle* OpenDocument(DocumentFiles& files);
    static void CloseDocument(PosixHandle* handle);
    // Closes the file and frees the handle, as the filter's close of a
    // handle that is not kept does.
    static void Close(PosixHandle* handle);
    // A handle of ours, or null for anything else.
    static PosixHandle* From(IOHandle* io);
};

}  // namespace libde4
