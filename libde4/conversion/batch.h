// The conversion of many documents at once, on several threads.
//
//   FolderListings listings;  // each folder read at most once by the run
//   std::vector<OperandProblem> problems;
//   std::vector<std::string> docs =
//       ExpandOperands({"old/", "X.DBD"}, problems, &listings);
//   BatchPlan plan = PlanBatch(docs, options);  // where each goes
//   int status = RunBatch(filter, codePage, plan, options, observer, &listings);
//
// Every document has a DocumentExport (and so a filter instance) of its
// own on the thread that converts it; the FilterLibrary and the CodePage
// are shared read-only. Threads take documents in list order. What a
// document's output holds does not depend on the number of threads; the
// observer hears of the documents in list order too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/code_page.h"
#include "conversion/document_export.h"
#include "reading/filter_library.h"
#include "reading/folder_listings.h"

namespace libde4 {

struct OperandProblem {
    std::string operand;
    std::string message;
};

// The definition files that `operands` name: a file (or anything that is
// no directory) as it is; a directory as every file in it whose name ends
// in .DBD in any case, sorted by name, and with `recursive` the files of
// its subdirectories too, each subdirectory's in the place of its name. A
// directory that cannot be read or holds no such file is a problem. The
// directories are read through `listings` (null: a listing of its own).
std::vector<std::string> ExpandOperands(const std::vector<std::string>& operands,
                                        std::vector<OperandProblem>& problems,
                                        FolderListings* listings = nullptr,
                                        bool recursive = false);

enum class BatchMode : uint8_t {
    kStream,     // one document, to stdout or a file
    kDirectory,  // each document to DIR/<name>.<extension>
    kDatabase,   // -f sqlite: each document a table of one database
    kWorkbook,   // -f xlsx: each document a sheet of one workbook
};

struct BatchOptions {
    ExportOptions exportOptions;
    std::string output = "-";
    unsigned jobs = 0;  // 0: one per core
    std::optional<uint32_t> bufferKb;  // the filter's input buffer (else the process's)
};

struct BatchDocument {
    std::string path;
    std::string output;  // the file (stream, directory) or the database
    std::string table;   // the table (database), the sheet (workbook)
    // Not converted, because an earlier document of the list is the same
    // file: why.
    std::string clash;
};

struct BatchPlan {
    BatchMode mode = BatchMode::kStream;
    const WriterFormat* format = nullptr;
    std::string output;
    std::vector<BatchDocument> documents;
    unsigned threads = 1;
};

// The base name of a path without its extension: "old/SALES.DBD" -> "SALES".
std::string DocumentBaseName(const std::string& path);

// PlanBatch's names of the documents' outputs (tables, sheets, files), one
// per document: its base name, with the path of its folder from where the
// folders of documents of the same name part, and a number where a name is
// still taken. Names are compared ignoring the case of ASCII letters. A
// file named twice keeps the first name (sameFileAs: the index of the
// first document that is the same file, the document's own when none).
struct OutputNames {
    std::vector<std::string> stems;  // the output's name without extension
    std::vector<size_t> sameFileAs;
};
OutputNames NameOutputs(const std::vector<std::string>& documents);

// Where each document goes: -o a directory (existing, or named with a
// trailing /) puts each into DIR/<name>.<extension>; -f sqlite with -o a
// file puts every document into that database; otherwise there must be
// one document. Documents of one name from different folders (in a
// database: names that differ only in case) get the folders' paths in
// their names, from where their paths part: a/SALES.DBD and b/SALES.DBD
// give a_SALES and b_SALES; a name still taken gets _2, _3, ... The same
// file named twice is converted once. Throws UsageError: several
// documents to stdout or to one file that is no database, a database to
// stdout.
BatchPlan PlanBatch(const std::vector<std::string>& documents, const BatchOptions& options);

struct DocumentOutcome {
    size_t index = 0;
    std::string path;
    std::string output;
    int status = 0;  // 0 converted, 1 failed (a --columns name it lacks, too), 2 usage
    std::string errorSubject;  // the document, or the output the error is about
    std::string error;
    ExportResult result;
    ScanReport report;         // its warnings, for a converted document
    std::vector<std::string> messages;  // what its writer had to say (Writer::Messages)
    double seconds = 0;
};

class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    // Records converted and data-file bytes read since the last call; from
    // the converting threads.
    virtual void Converting(uint64_t /*records*/, uint64_t /*bytes*/) {}
    // A document is done (converted, or not); in list order, one call at a
    // time, from any thread.
    virtual void Finished(const DocumentOutcome& /*outcome*/) {}
};

// Converts every document of the plan and answers the worst status.
// Throws OutputError when the output directory cannot be made or the
// database cannot be opened: nothing is converted then.
// The documents' companions are looked up through `listings`, shared by
// the threads (null: one for this run).
int RunBatch(const FilterLibrary& filter, const CodePage& codePage, const BatchPlan& plan,
             const BatchOptions& options, BatchObserver& observer,
             FolderListings* listings = nullptr);

}  // namespace libde4
