/*
 * Reads folders on demand and answers case-insensitive name lookups from the stored listings. Of
 * finds or creates the folder's slot under lock_, then fills it through the slot's once_flag with
 * the lock released. MatchesIgnoringCase searches the folded index that Read built.
 */
#include "reading/folder_listings.h"

#include <algorithm>
#include <cerrno>

#include "text/text_util.h"

namespace libde4 {
namespace {

// Orders names as if their ASCII letters were lower case.
bool FoldedLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            // Compared as unsigned, so a byte such as 0xE9 counts as 233 and sorts after ASCII
            // even where char is signed.
            return static_cast<unsigned char>(AsciiLower(x)) <
                   static_cast<unsigned char>(AsciiLower(y));
        });
}

// A failed read is a result too: its error is stored in the listing, and Of does not try that
// folder again.
FolderListings::Listing Read(const std::string& folder) {
    FolderListings::Listing listing;
    listing.error = sys::ListFolder(folder, &listing.entries);
    std::vector<FolderListings::Entry>& entries = listing.entries;
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    listing.byFoldedName.resize(entries.size());
    for (uint32_t i = 0; i < entries.size(); ++i) {
        listing.byFoldedName[i] = i;
    }
    // Stable: names equal but for case stay in name order.
    std::stable_sort(listing.byFoldedName.begin(), listing.byFoldedName.end(),
                     [&](uint32_t a, uint32_t b) {
                         return FoldedLess(entries[a].name, entries[b].name);
                     });
    return listing;
}

}  // namespace

// Once the flag is set the listing no longer changes, which lets threads read it without lock_.
struct FolderListings::Folder {
    std::once_flag once;
    Listing listing;
};

// Defined here because destroying the map's unique_ptrs needs the complete Folder.
FolderListings::FolderListings() = default;
FolderListings::~FolderListings() = default;

FolderListings::Folder& FolderListings::FolderOf(const std::string& folder) {
    // A folder is the same under any of its names ("old", "./old/").
    sys::FileId id;
    const std::string key = sys::Identity(folder, &id) ? id.Key() : "path:" + folder;
    std::lock_guard<std::mutex> guard(lock_);
    std::unique_ptr<Folder>& f = folders_[key];
    if (f == nullptr) {
        f = std::make_unique<Folder>();
    }
    return *f;
}

const FolderListings::Listing& FolderListings::Of(const std::string& folder) {
    Folder& f = FolderOf(folder);
    // Threads asking for the same folder wait for the one reading it;
    // other folders are read meanwhile.
    std::call_once(f.once, [&] {
        f.listing = Read(folder);
        // Takes lock_ itself, so Of must not hold it around call_once.
        std::lock_guard<std::mutex> guard(lock_);
        ++foldersRead_;
    });
    return f.listing;
}

std::vector<std::string> FolderListings::MatchesIgnoringCase(const std::string& folder,
                                                             std::string_view name) {
    const Listing& listing = Of(folder);
    const auto& entries = listing.entries;
    const auto& index = listing.byFoldedName;
    // The search must use the order the index was sorted by. For entries SALES.DBM, other,
    // sales.dbm the index is {1, 0, 2}; "Sales.dbm" lands on its second element and collects both
    // matches.
    auto at = std::lower_bound(
        index.begin(), index.end(), name,
        [&](uint32_t i, std::string_view n) { return FoldedLess(entries[i].name, n); });
    std::vector<std::string> matches;
    for (; at != index.end() && EqualsIgnoreAsciiCase(entries[*at].name, name); ++at) {
        matches.push_back(entries[*at].name);
    }
    return matches;
}

uint64_t FolderListings::foldersRead() const {
    std::lock_guard<std::mutex> guard(lock_);
    return foldersRead_;
}

}  // namespace libde4
