/*
 * Builds the error texts for a document that cannot be opened or a position that starts no record.
 * OpenRefusalMessage picks the text from the filter's status and from what DocumentFiles noted
 * during the open, and hands the longer cases to the other functions here. They return strings and
 * leave throwing to the caller. DefinitionHint may read a folder through FolderListings.
 */
#include "reading/reader_messages.h"

#include <iterator>

#include "reading/posix_handle.h"
#include "system/paths.h"
#include "text/text_util.h"

namespace libde4 {
namespace {

enum : uint32_t {
    kNotDefinition = 9,
    kUnreadable = 10,
    kNoDataFile = 12,
};

std::string NamesList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) {
        list += (list.empty() ? "" : ", ") + n;
    }
    return list;
}

// Indexed by the count itself, so the words reach up to six; CandidatesMessage writes larger
// counts in digits.
const char* const kCountWords[] = {"no", "one", "two", "three", "four", "five", "six"};

}  // namespace

std::string OpenRefusalMessage(uint32_t status, DocumentFiles& files) {
    switch (status) {
        case kNotDefinition:
            // A noted I/O error comes first: the filter's verdict on the content says little when
            // the content could not be read.
            if (files.ioFailed()) {
                return "cannot be read: " + files.ioErrorMessage();
            }
            return "not a DataEase 4.x definition file" +
                   DefinitionHint(files.documentPath(), files.listings());
        case kUnreadable:
            if (files.ioFailed()) {
                return "cannot be read: " + files.ioErrorMessage();
            }
            return "cannot be read: too short to be a DataEase 4.x definition file";
        case kNoDataFile:
            // Several matching files explain the failure better than "not found" would. Only the
            // first ambiguous name is reported.
            if (!files.ambiguous().empty()) {
                return CandidatesMessage(files.ambiguous().front());
            }
            return NoDataFileMessage(files.namesAsked(), files.directory(),
                                     files.lastOpenError());
        default:
            return "the filter refused the document (status " + std::to_string(status) + ")";
    }
}

std::string NoDataFileMessage(const std::vector<std::string>& namesAsked,
                              const std::string& directory, const std::string& lastOpenError) {
    std::string message = "no data file found";
    if (!namesAsked.empty()) {
        message += " (looked for " + NamesList(namesAsked) + " in " + directory +
                   ", ignoring case)";
    }
    if (!lastOpenError.empty()) {
        message += "; " + lastOpenError;
    }
    return message;
}

std::string CandidatesMessage(const std::string& noted) {
    // For "SALES.dbm (sales.dbm, Sales.dbm)" the list starts after " (" and loses its last ")",
    // leaving "sales.dbm, Sales.dbm". One separator makes the count 2, hence "two". Text without "
    // (" is taken as the list itself.
    const size_t open = noted.find(" (");
    std::string list = open == std::string::npos ? noted : noted.substr(open + 2);
    if (!list.empty() && list.back() == ')') {
        list.pop_back();
    }
    size_t count = 1;
    for (size_t at = list.find(", "); at != std::string::npos; at = list.find(", ", at + 2)) {
        ++count;
    }
    const std::string howMany = count < std::size(kCountWords) ? kCountWords[count]
                                                               : std::to_string(count);
    return howMany + " files could be the data file: " + list + "; rename one";
}

std::string DefinitionHint(const std::string& path, FolderListings& listings) {
    const size_t nameAt = paths::NameStart(path);
    const size_t dot = path.rfind('.');
    // The dot must come after at least one character of the file name, so a dot in a folder name
    // or a file called just ".dbm" gives no hint.
    if (dot == std::string::npos || dot < nameAt + 1 ||
        !EqualsIgnoreAsciiCase(std::string_view(path).substr(dot), ".dbm")) {
        return {};
    }
    const std::string dir = paths::DirName(path);
    const std::string wanted = path.substr(nameAt, dot - nameAt) + ".dbd";
    const std::vector<std::string> found = listings.MatchesIgnoringCase(dir, wanted);
    // For "old/sales.dbm" the search is for "sales.dbd" in "old". A match such as "Sales.dbd" is
    // shown with its real spelling, joined to the folder; without one the text names
    // "old/sales.DBD" and says it is not there. A path given without a folder gets a bare name
    // back.
    const std::string name = found.empty() ? path.substr(0, dot) + ".DBD"
                             : nameAt == 0 ? found.front()
                                           : paths::Join(dir, found.front());
    return " (it looks like a data file: give its definition file, " + name +
           (found.empty() ? ", which is not there)" : ")");
}

// Length 120 gives "0, 120, 240" as examples of valid starts. Zero or a negative length has no
// multiples to offer, so the other wording is used.
std::string NoRecordStartMessage(int64_t position, int64_t length) {
    const std::string where =
        length > 0 ? "records start at 0, " + std::to_string(length) + ", " +
                         std::to_string(2 * length) + ", \u2026"
                   : "the filter reports no record, so only 0 can be one";
    return "no record starts at byte " + std::to_string(position) + " (" + where + ")";
}

}  // namespace libde4
