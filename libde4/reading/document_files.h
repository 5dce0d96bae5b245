// The record of one document's files: which files the filter asked for
// relative to the document and which it got, what was read of the data
// file, the first I/O error, and the data file's descriptor held across
// the filter's window loads during a scan (see posix_handle.h, whose
// handles report here).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reading/folder_listings.h"

namespace libde4 {

// The last window load of the data file as the host saw it: one seek,
// then one read.
struct DataFileRead {
    bool any = false;
    int64_t position = 0;  // where the read started
    uint32_t asked = 0;
    uint32_t count = 0;    // what it delivered
};

struct PosixHandle;

class DocumentFiles {
public:
    // `documentPath`: the definition file as the user named it.
    // `listings`: the run's folder listings, shared with the other
    // documents of the run; null: the document reads its folder itself.
    explicit DocumentFiles(std::string documentPath, FolderListings* listings = nullptr);
    ~DocumentFiles();
    DocumentFiles(const DocumentFiles&) = delete;
    DocumentFiles& operator=(const DocumentFiles&) = delete;

    const std::string& documentPath() const { return documentPath_; }
    const std::string& directory() const { return directory_; }
    // The name handed to VwStreamOpen: the document's base name, or a
    // short alias when the filter could not hold or use the real one.
    const std::string& filterName() const { return filterName_; }
    bool aliased() const { return aliased_; }
    // The folder listings this document's names are looked up in: the
    // run's, or its own; for readers of the same document.
    FolderListings& listings() const { return *listings_; }

    // The path a name asked for relative to the document stands for, or
    // the empty text when there is none (or more than one candidate). The
    // data file's exact names are looked up first, one stat each; only
    // when none is there is the folder's listing consulted, so that the
    // cost per document does not grow with the folder.
    std::string Resolve(std::string_view name);

    // What the filter asked to open relative to the document, each name
    // once, in the order of the first request.
    const std::vector<std::string>& namesAsked() const { return namesAsked_; }
    // Names that matched more than one file ignoring case.
    const std::vector<std::string>& ambiguous() const { return ambiguous_; }

    // The companion file the filter's open last resolved to, and its size
    // when it was opened (-1: none opened yet).
    const std::string& dataPath() const { return dataPath_; }
    int64_t dataSize() const { return dataSize_; }
    uint64_t dataOpens() const { return dataOpens_; }
    uint64_t dataOpenFailures() const { return dataOpenFailures_; }
    uint64_t dataBytesRead() const { return dataBytesRead_; }
    const DataFileRead& lastDataRead() const { return lastDataRead_; }

    // Opens of the companion that went to the file system (the filter's
    // own opens are dataOpens()).
    uint64_t dataFileOpens() const { return dataFileOpens_; }

    // While held, the data file's descriptor outlives the filter's close,
    // and the next open of the same name is served from it. Ending the
    // hold closes it (at once, or at the filter's close when the filter
    // has it open).
    void HoldDataFile(bool hold);
    bool holdsDataFile() const { return hold_; }

    // The first read or seek error on any file of the document.
    bool ioFailed() const { return ioErrno_ != 0; }
    const std::string& ioErrorMessage() const { return ioError_; }

    // ---- for the handles ----
    void NoteDataOpened(const std::string& path, int64_t size);
    void NoteDataOpenFailed(const std::string& path, int error);
    // Why the last failed open of a file that was found failed.
    const std::string& lastOpenError() const { return lastOpenError_; }
    // The system's error number behind a failure to open or read: the
    // document's own open, else the last failed open of a file found for
    // it, else the first read error; 0 when none.
    int systemError() const;
    void NoteDocumentOpenFailed(int error) { documentErrno_ = error; }
    void NoteDataRead(int64_t position, uint32_t asked, uint32_t count);
    void NoteIoError(const std::string& path, const char* operation, int error);
    void NoteDataFileOpened() { ++dataFileOpens_; }
    // The held handle, ready to be read from the start, when it was
    // opened under `name` and is not in use; else null.
    PosixHandle* ReuseHeld(std::string_view name);
    // Keeps a handle just opened under `name` when a hold is on and none
    // is kept yet.
    void Keep(PosixHandle* handle, std::string_view name);
    // The filter closed a kept handle: false when it must really close.
    bool Release(PosixHandle* handle);

    // Whether a base name can go to the filter as it is: it and the data
    // file name formed from it fit in 19 characters, it has an extension
    // after its first character, and it holds none of the characters that
    // the filter takes for path separators.
    static bool FilterCanUseName(std::string_view base);

private:
    struct Resolved {
        std::string name;
        std::string path;
    };
    std::string documentPath_;
    std::string directory_;
    std::string baseName_;
    std::string filterName_;
    bool aliased_ = false;
    FolderListings* listings_;
    std::unique_ptr<FolderListings> ownListings_;
    std::vector<Resolved> cache_;
    std::vector<std::string> namesAsked_;
    std::vector<std::string> ambiguous_;
    std::string dataPath_;
    int64_t dataSize_ = -1;
    uint64_t dataOpens_ = 0;
    uint64_t dataOpenFailures_ = 0;
    uint64_t dataBytesRead_ = 0;
    uint64_t dataFileOpens_ = 0;
    DataFileRead lastDataRead_;
    bool hold_ = false;
    PosixHandle* held_ = nullptr;  // owned; open or idle
    std::string heldName_;         // the name the filter opened it by
    std::string lastOpenError_;
    int ioErrno_ = 0;
    int documentErrno_ = 0;
    int lastOpenErrno_ = 0;
    std::string ioError_;
};

}  // namespace libde4
