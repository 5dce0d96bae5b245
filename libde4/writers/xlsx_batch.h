// Many documents into one workbook, a sheet (or more) per document, in the
// order of the documents whatever the number of converting threads.
//
// The workbook library is not made for threads, and a sheet cannot be
// taken out of a workbook again; so each document's writer first spools
// its cells to a temporary file beside the workbook (unlinked at once, so
// nothing is left behind) on its converting thread. Once the document has
// been read whole and its turn has come (every document before it written
// or passed over), End copies the spool into the document's sheets. A
// document that fails leaves no sheet; the others are kept. Memory stays
// bounded: a spool is written in chunks of kChunkBytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "writers/xlsx_book.h"

namespace libde4 {

class XlsxBatch {
public:
    static constexpr size_t kChunkBytes = 256 * 1024;

    // Starts the workbook (throws OutputError).
    XlsxBatch(const std::string& path, size_t documents, const WriterOptions& options);
    XlsxBatch(const XlsxBatch&) = delete;
    XlsxBatch& operator=(const XlsxBatch&) = delete;

    // The writer of document `index`, taken once for every document, also
    // for one that fails before its table begins: destroying it unended
    // passes the document over. Its End waits for the document's turn and
    // throws OutputError when the workbook cannot take the sheet.
    std::unique_ptr<Writer> WriterFor(size_t index);

    // Writes the workbook and puts it in place, or, when no document gave
    // a sheet (or a sheet could not be written), leaves nothing. Throws
    // OutputError when the workbook cannot be written.
    void Finish();

private:
    class DocumentWriter;

    // Blocks until every document before `index` is written or passed over.
    void WaitForTurn(size_t index);
    // The document is written or passed over: the next one's turn.
    void Done(size_t index);

    XlsxBook book_;
    WriterOptions options_;
    std::mutex lock_;
    std::condition_variable turn_;
    std::vector<bool> done_;
    size_t current_ = 0;
    // A sheet that could not be written spoils the workbook: why.
    std::string broken_;
};

}  // namespace libde4
