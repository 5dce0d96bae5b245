// The entries of folders, each folder read at most once by a run.
//
// A name that has to be matched ignoring case (a DOS companion, SALES.DBD
// with sales.dbm) can only be found by reading the whole folder, and an
// archive keeps thousands of databases in one folder: reading it again for
// every database would make each one cost as much as the folder is large.
// So a run reads a folder once, on first need, and every document of the
// run looks its names up in that listing; expanding a directory operand
// reads it through the same object. One FolderListings is shared by the
// run's threads (it locks) and lives as long as the run: nothing of it is
// process-wide.
//
// A listing shows the folder as it was when it was read: a file made in
// that folder later in the run is not in it. Exact names never come from
// here; they are looked up on the file system each time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "system/files.h"

namespace libde4 {

class FolderListings {
public:
    // A name and what the listing told of its type (kUnknown or kLink: a
    // look is needed).
    using Entry = sys::FolderEntry;
    struct Listing {
        int error = 0;               // errno when the folder could not be read
        std::vector<Entry> entries;  // sorted by name, byte by byte
        // Indexes into entries, sorted by the name with ASCII letters in
        // lower case.
        std::vector<uint32_t> byFoldedName;
    };

    FolderListings();
    ~FolderListings();
    FolderListings(const FolderListings&) = delete;
    FolderListings& operator=(const FolderListings&) = delete;

    // The listing of `folder`, read now when this run has not read that
    // folder yet (under any name). The reference stays valid as long as
    // this object.
    const Listing& Of(const std::string& folder);

    // The names of the entries of `folder` that equal `name` when the case
    // of ASCII letters is ignored, sorted by name.
    std::vector<std::string> MatchesIgnoringCase(const std::string& folder, std::string_view name);

    // How many folders were read: once per folder, however many lookups.
    uint64_t foldersRead() const;

private:
    struct Folder;
    Folder& FolderOf(const std::string& folder);

    mutable std::mutex lock_;
    std::map<std::string, std::unique_ptr<Folder>> folders_;
    uint64_t foldersRead_ = 0;
};

}  // namespace libde4
