// Spreadsheet workbooks (.xlsx) through libxlsxwriter, in its constant-memory
// mode: a row goes to a temporary file as soon as the next one starts, so
// memory stays flat however long the table.
//
// XlsxBook is the workbook file: written beside its final name and renamed
// into place by Commit; a book that is not committed leaves nothing behind.
// XlsxTable is one document in it: a header row (bold, frozen, with an
// autofilter), columns as wide as the fields' display widths, and one
// typed cell per value. A table longer than a worksheet's rows goes on in
// sheets named "NAME (2)", "NAME (3)", each with the header again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "writers/output_file.h"
#include "writers/writer.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace libde4 {

// One value as a cell. Dates and times are the spreadsheet's serial
// numbers (days since its epoch, a time as a fraction of a day); a date
// is shown as YYYY-MM-DD (kDate) or as stored, MM/DD/YY (kShortDate).
struct SheetValue {
    enum Kind : uint8_t { kEmpty, kNumber, kText, kDate, kTime, kShortDate };
    Kind kind = kEmpty;
    double number = 0;
    std::string_view text;
};

// The cells of one table's records. Integers and finite reals are numbers
// (an integer beyond 2^53, which a spreadsheet cannot hold exactly, stays
// text, as do NaN and the infinities); the texts of date-shaped fields
// that are dates or times of day become dates and times, in either date
// format (raw texts through the century pivot), and those left blank are
// empty; a null is empty; everything else is its text. A raw text shaped
// like a date that is none stays text and is counted.
class SheetCells {
public:
    SheetCells(const TableHeader& table, const WriterOptions& options);

    // The record's cells, one per column, valid until the next call; their
    // texts lie in the record.
    const SheetValue* Of(const RecordView& record);
    // What the user should hear about raw dates that are no dates, or "".
    std::string Note() const;

private:
    SheetValue RawText(std::string_view text, int32_t position);

    std::vector<Column> columns_;
    std::vector<bool> dated_;  // of each column: may hold raw dates
    int pivot_;
    std::vector<SheetValue> values_;
    uint64_t invalid_ = 0;
    int32_t firstInvalid_ = -1;
};

// The rows a worksheet holds, its header row included.
uint32_t SheetRowLimit();

class XlsxBook {
public:
    // Starts the workbook beside `path`; throws OutputError naming the
    // cause when it cannot be made.
    explicit XlsxBook(const std::string& path);
    // Discards an uncommitted book.
    ~XlsxBook();
    XlsxBook(const XlsxBook&) = delete;
    XlsxBook& operator=(const XlsxBook&) = delete;

    const std::string& name() const { return file_.name(); }
    size_t sheets() const { return names_.size(); }
    // Where the workbook's temporary files go: beside it.
    const std::string& temporaryDirectory() const { return tmpdir_; }

    // A new worksheet named after `base` (UTF-8): characters a sheet name
    // cannot hold become '_', the name is cut to the 31 characters a name
    // may have, keeping room for `suffix` (" (2)"), and a name that another
    // sheet has already (ignoring case) gets _2, _3, ... Throws OutputError.
    lxw_worksheet* AddSheet(const std::string& base, const std::string& suffix);
    // The name the last AddSheet gave.
    const std::string& lastName() const { return names_.back(); }

    lxw_format* HeaderFormat();
    // "yyyy-mm-dd", or as stored: "mm/dd/yy".
    lxw_format* DateFormat(bool asStored);
    lxw_format* TimeFormat();
    // "0", "0.0", "0.00", ...; a negative count: none (General).
    lxw_format* NumberFormat(int places);

    // Writes the workbook and renames it into place; throws OutputError.
    void Commit();
    // Drops the workbook and its temporary file.
    void Discard();

private:
    OutputFile file_;
    std::string tmpdir_;
    lxw_workbook* book_ = nullptr;
    std::vector<std::string> names_;
    lxw_format* header_ = nullptr;
    lxw_format* date_ = nullptr;
    lxw_format* shortDate_ = nullptr;
    lxw_format* time_ = nullptr;
    std::map<int, lxw_format*> numbers_;
};

// One document's table in a workbook.
class XlsxTable {
public:
    // The columns' names and formats, from the document's header.
    XlsxTable(XlsxBook& book, const TableHeader& table);

    // Adds the first sheet; throws OutputError.
    void Begin();
    // One record's cells, one per column; throws OutputError.
    void Row(const SheetValue* values);
    // Sets the last sheet's autofilter. Answers what a user should hear
    // about the table (empty, or that it went on in further sheets).
    std::string End();

private:
    void NewSheet();
    void FinishSheet();
    // The text as the library takes it: terminated, _xHHHH_ kept literal.
    const char* Terminated(std::string_view text);

    XlsxBook& book_;
    std::string name_;
    std::vector<std::string> headers_;
    std::vector<double> widths_;
    std::vector<lxw_format*> formats_;  // of each column's numbers
    lxw_worksheet* sheet_ = nullptr;
    uint32_t limit_;
    uint32_t row_ = 0;  // the next row of the sheet
    uint64_t records_ = 0;
    std::vector<std::string> sheetNames_;
    std::string text_;  // a text cell's bytes, terminated
};

}  // namespace libde4
