// The words a DocumentReader's failures are told in: built from what the
// reader and its files noted, apart from the reading itself.
//
//   throw DocumentError(OpenRefusalMessage(status, files));
//   throw PositionError(NoRecordStartMessage(position, length));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reading/folder_listings.h"

namespace libde4 {

class DocumentFiles;

// Why VwStreamOpen refused the document with `status` (9 not a
// definition file, 10 unreadable, 12 no data file, others as numbers),
// from what `files` noted while the filter looked.
std::string OpenRefusalMessage(uint32_t status, DocumentFiles& files);

// "no data file found (looked for A, B in DIR, ignoring case); WHY": the
// names the filter asked for, the folder, the last open's failure; each
// part left out when empty.
std::string NoDataFileMessage(const std::vector<std::string>& namesAsked,
                              const std::string& directory, const std::string& lastOpenError);

// From what the lookup noted for a name that several files match ignoring
// case, "SALES.dbm (sales.dbm, Sales.dbm)": "two files could be the data
// file: sales.dbm, Sales.dbm; rename one".
std::string CandidatesMessage(const std::string& noted);

// For `path` ending in .dbm (any case), a data file given where its
// definition file belongs: " (it looks like a data file: give its
// definition file, DIR/NAME.DBD)", with the definition file's name as
// `listings` finds it in the folder, or the name it would have. Empty for
// any other path.
std::string DefinitionHint(const std::string& path, FolderListings& listings);

// "no record starts at byte POS (records start at 0, L, 2L, ...)" for a
// record length `length`; 0: the filter reports no record.
std::string NoRecordStartMessage(int64_t position, int64_t length);

}  // namespace libde4
