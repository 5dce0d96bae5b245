#include "writers/xlsx_book.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "system/paths.h"
#include "text/text_util.h"
#include "writers/sql_text.h"
#include "writers/xlsx_quiet.h"

namespace libde4 {
namespace {

constexpr size_t kSheetNameMax = LXW_SHEETNAME_MAX;
// The widest column a field gets, in characters.
constexpr double kWidestColumn = 80;

std::string LxwWhy(const char* what, lxw_error error) {
    return std::string(what) + ": " + lxw_strerror(error);
}

void Check(lxw_error error, const char* what) {
    if (error != LXW_NO_ERROR) {
        throw OutputError(LxwWhy(what, error));
    }
}

size_t CodePoints(std::string_view s) {
    size_t n = 0;
    for (const char c : s) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return n;
}

// The first `n` code points of `s`.
std::string FirstCodePoints(const std::string& s, size_t n) {
    size_t i = 0;
    for (size_t seen = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) {
            break;
        }
    }
    return s.substr(0, i);
}

// The length of the UTF-8 sequence at `p` (of `left` bytes), or 0 when
// it is none that XML takes (a stray byte, an overlong form, a surrogate).
size_t Utf8Sequence(const unsigned char* p, size_t left) {
    const unsigned char b = p[0];
    size_t n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b < 0x80) {
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (left < n || p[1] < low || p[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < n; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return n;
}

// What a spreadsheet takes for a sheet name: none of []:*?/\, no control
// character and nothing but UTF-8 (the name is an XML attribute; a file
// name may be in any encoding), no apostrophe first or last.
std::string CleanSheetName(const std::string& name) {
    std::string clean;
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    for (size_t i = 0; i < name.size();) {
        const size_t n = Utf8Sequence(p + i, name.size() - i);
        const char c = name[i];
        if (n == 0 || (n == 1 && (std::strchr("[]:*?/\\", c) != nullptr || p[i] < 0x20 ||
                                  p[i] == 0x7F))) {
            clean += '_';
            ++i;
            continue;
        }
        clean.append(name, i, n);
        i += n;
    }
    if (clean.empty()) {
        clean = "Sheet";
    }
    if (clean.front() == '\'') {
        clean.front() = '_';
    }
    if (clean.back() == '\'') {
        clean.back() = '_';
    }
    return clean;
}

// The name with its letters folded to lower case, as a spreadsheet compares
// sheet names: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic, which
// hold every letter of the DOS code pages.
std::u32string FoldedName(std::string_view utf8) {
    std::u32string folded;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra && i + static_cast<size_t>(k) < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
        }
        i += static_cast<size_t>(extra) + 1;
        if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
            (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
            c += 0x20;
        } else if (c == 0x178) {
            c = 0xFF;  // Y with diaeresis, whose small letter is Latin-1's
        } else if (c >= 0x400 && c <= 0x40F) {
            c += 0x50;
        } else if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 &&
                   c != 0x149 && c != 0x17F) {
            // Pairs: even upper, odd lower, except in the runs that start odd.
            const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
            if ((c % 2 == 1) == oddUpper) {
                c += 1;
            }
        }
        folded += c;
    }
    return folded;
}

// The date's serial number: its days since the spreadsheet's epoch.
double DateSerial(int year, int month, int day) {
    lxw_datetime dt{};
    dt.year = year;
    dt.month = month;
    dt.day = day;
    return lxw_datetime_to_excel_datetime(&dt);
}

// YYYY-MM-DD, as the value formatter converts dates.
double IsoDateSerial(std::string_view iso) {
    auto number = [&](size_t at, size_t len) {
        int v = 0;
        for (size_t i = at; i < at + len; ++i) {
            v = v * 10 + (iso[i] - '0');
        }
        return v;
    };
    return DateSerial(number(0, 4), number(5, 2), number(8, 2));
}

double TimeSerial(std::string_view hms) {
    const int h = (hms[0] - '0') * 10 + (hms[1] - '0');
    const int m = (hms[3] - '0') * 10 + (hms[4] - '0');
    const int s = (hms[6] - '0') * 10 + (hms[7] - '0');
    return (h * 3600 + m * 60 + s) / 86400.0;
}

SheetValue SheetValueOf(const RecordView& record, const Cell& cell) {
    SheetValue v;
    switch (cell.type) {
        case CellType::kNull: return v;
        case CellType::kInteger:
            // Beyond 2^53 a spreadsheet's number is no longer this integer.
            if (cell.integer <= (int64_t{1} << 53) && cell.integer >= -(int64_t{1} << 53)) {
                v.kind = SheetValue::kNumber;
                v.number = static_cast<double>(cell.integer);
                return v;
            }
            break;
        case CellType::kReal: {
            const SqlValue real = SqlValueOf(record, cell);
            if (std::isfinite(real.real)) {
                v.kind = SheetValue::kNumber;
                v.number = real.real;
                return v;
            }
            break;
        }
        case CellType::kText:
            switch (cell.shape) {
                case TextShape::kDate:
                    v.kind = SheetValue::kDate;
                    v.number = IsoDateSerial(record.Text(cell));
                    return v;
                case TextShape::kTime:
                    v.kind = SheetValue::kTime;
                    v.number = TimeSerial(record.Text(cell));
                    return v;
                case TextShape::kBlank: return v;
                case TextShape::kPlain: break;
            }
            break;
    }
    v.kind = SheetValue::kText;
    v.text = record.Text(cell);
    return v;
}

}  // namespace

SheetCells::SheetCells(const TableHeader& table, const WriterOptions& options)
    : columns_(table.columns), pivot_(options.centuryPivot), values_(table.columns.size()) {
    // Under iso dates the formatter has shaped the texts already.
    const bool raw = options.dateFormat == DateFormat::kRaw;
    for (const Column& c : columns_) {
        dated_.push_back(raw && c.field != nullptr && c.field->mayHoldDates());
    }
}

const SheetValue* SheetCells::Of(const RecordView& record) {
    for (size_t i = 0; i < columns_.size(); ++i) {
        const Cell& cell = record.cell(columns_[i].cell);
        if (dated_[i] && cell.type == CellType::kText && cell.length == 8) {
            values_[i] = RawText(record.Text(cell), record.position());
        } else {
            values_[i] = SheetValueOf(record, cell);
        }
    }
    return values_.data();
}

SheetValue SheetCells::RawText(std::string_view text, int32_t position) {
    SheetValue v;
    if (text[2] == '/' && text[5] == '/') {
        char iso[10];
        if (IsoDate(text, pivot_, iso)) {
            const auto two = [&](size_t at) { return (iso[at] - '0') * 10 + (iso[at + 1] - '0'); };
            v.kind = SheetValue::kShortDate;
            v.number = DateSerial(two(0) * 100 + two(2), two(5), two(8));
            return v;
        }
        if (text == "  /  /  ") {
            return v;  // left blank
        }
        if (invalid_++ == 0) {
            firstInvalid_ = position;
        }
    } else if (text[2] == ':' && text[5] == ':') {
        if (IsTimeOfDay(text)) {
            v.kind = SheetValue::kTime;
            v.number = TimeSerial(text);
            return v;
        }
        if (text == "  :  :  ") {
            return v;
        }
    }
    v.kind = SheetValue::kText;
    v.text = text;
    return v;
}

std::string SheetCells::Note() const {
    if (invalid_ == 0) {
        return "";
    }
    return Plural(invalid_, "value", "values") + " of date fields " +
           (invalid_ == 1 ? "is" : "are") + " not a valid date and " +
           (invalid_ == 1 ? "is a text cell" : "are text cells") + " (the first in the record at byte " +
           std::to_string(firstInvalid_) + ")";
}

uint32_t SheetRowLimit() {
    // For tests only: DE4_XLSX_SHEET_ROWS lowers the rows of a worksheet so
    // that the split into further sheets can be shown on a small table. It
    // is not documented for users.
    if (const char* rows = std::getenv("DE4_XLSX_SHEET_ROWS")) {
        const long n = std::strtol(rows, nullptr, 10);
        if (n >= 2 && n <= static_cast<long>(LXW_ROW_MAX)) {
            return static_cast<uint32_t>(n);
        }
    }
    return LXW_ROW_MAX;
}

XlsxBook::XlsxBook(const std::string& path) : file_(path) {
    if (file_.temporaryPath().empty()) {
        // The workbook is put together at the end and renamed into place.
        throw OutputError("a workbook is written to a regular file, not to " +
                          std::string(file_.isStdout() ? "stdout" : "a device or pipe"));
    }
    const std::string& temp = file_.temporaryPath();
    // Beside the output (the temporary may be a file without a name,
    // /proc/self/fd/N).
    tmpdir_ = paths::DirName(path);
    // Rows wait in temporary files beside the output, not in /tmp (which
    // may be memory); the library removes them as it opens them.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir_.data();
    // A sheet of a million rows of wide records passes 4 GB of XML; the
    // zip's 64-bit extensions let it be written rather than refused.
    options.use_zip64 = LXW_TRUE;
    // The library's messages do not reach the terminal, and its failed
    // writes are noticed.
    QuietXlsxLibrary();
    book_ = workbook_new_opt(temp.c_str(), &options);
    if (book_ == nullptr) {
        throw OutputError("cannot create the workbook");
    }
}

XlsxBook::~XlsxBook() { Discard(); }

lxw_worksheet* XlsxBook::AddSheet(const std::string& base, const std::string& suffix) {
    const std::string clean = CleanSheetName(base);
    std::string name;
    for (int n = 1;; ++n) {
        const std::string tail = (n == 1 ? std::string() : "_" + std::to_string(n)) + suffix;
        name = FirstCodePoints(clean, kSheetNameMax - CodePoints(tail));
        if (tail.empty() && name.back() == '\'') {
            name.back() = '_';  // the cut left an apostrophe last
        }
        name += tail;
        const std::u32string folded = FoldedName(name);
        if (std::none_of(names_.begin(), names_.end(), [&](const std::string& s) {
                return FoldedName(s) == folded;
            })) {
            break;
        }
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book_, name.c_str());
    if (sheet == nullptr) {
        throw OutputError("cannot add the worksheet \"" + name + "\"");
    }
    names_.push_back(name);
    return sheet;
}

lxw_format* XlsxBook::HeaderFormat() {
    if (header_ == nullptr) {
        header_ = workbook_add_format(book_);
        format_set_bold(header_);
    }
    return header_;
}

lxw_format* XlsxBook::DateFormat(bool asStored) {
    lxw_format*& f = asStored ? shortDate_ : date_;
    if (f == nullptr) {
        f = workbook_add_format(book_);
        format_set_num_format(f, asStored ? "mm/dd/yy" : "yyyy-mm-dd");
    }
    return f;
}

lxw_format* XlsxBook::TimeFormat() {
    if (time_ == nullptr) {
        time_ = workbook_add_format(book_);
        format_set_num_format(time_, "hh:mm:ss");
    }
    return time_;
}

lxw_format* XlsxBook::NumberFormat(int places) {
    if (places < 0) {
        return nullptr;
    }
    lxw_format*& f = numbers_[places];
    if (f == nullptr) {
        f = workbook_add_format(book_);
        // Amounts with a fixed number of places read with thousands
        // separators; integers (numbers, accounts, years) without.
        const std::string pattern =
            places == 0 ? "0" : "#,##0." + std::string(static_cast<size_t>(places), '0');
        format_set_num_format(f, pattern.c_str());
    }
    return f;
}

void XlsxBook::Commit() {
    lxw_workbook* book = book_;
    book_ = nullptr;
    // The library assembles the workbook from files of its own, whose
    // writes it does not check: a disk that fills here would give a cut
    // sheet in a workbook it calls written.
    ClearXlsxWriteFailure();
    const lxw_error error = workbook_close(book);
    if (const int failure = XlsxWriteFailure(); failure != 0) {
        file_.Discard();
        throw OutputError(std::string("cannot write the workbook: ") + std::strerror(failure));
    }
    if (error != LXW_NO_ERROR) {
        file_.Discard();
        throw OutputError(LxwWhy("cannot write the workbook", error));
    }
    file_.Commit();
}

void XlsxBook::Discard() {
    if (book_ != nullptr) {
        // The library has no way to drop a workbook unwritten: it goes to
        // the temporary name and is removed with it.
        workbook_close(book_);
        book_ = nullptr;
    }
    file_.Discard();
}

XlsxTable::XlsxTable(XlsxBook& book, const TableHeader& table)
    : book_(book), name_(table.tableName), limit_(SheetRowLimit()) {
    for (const Column& c : table.columns) {
        headers_.push_back(c.name);
        double width = 10;  // the record position
        int places = 0;
        if (c.field != nullptr) {
            width = c.field->displayWidth;
            switch (c.field->kind) {
                case FieldKind::kFloat32:
                case FieldKind::kFloat64: places = c.field->places.value_or(-1); break;
                case FieldKind::kInteger:
                case FieldKind::kInteger64: break;
                case FieldKind::kText:
                case FieldKind::kUnknown: places = -1; break;
            }
        }
        // Room for the name and the filter's button beside it.
        width = std::min(kWidestColumn, std::max(width, static_cast<double>(CodePoints(c.name) + 2)));
        // A margin, so that a right-aligned number and the left-aligned
        // text of the next column do not touch.
        widths_.push_back(width + 2);
        formats_.push_back(book_.NumberFormat(places));
    }
}

void XlsxTable::Begin() { NewSheet(); }

void XlsxTable::NewSheet() {
    const std::string suffix =
        sheetNames_.empty() ? std::string() : " (" + std::to_string(sheetNames_.size() + 1) + ")";
    ClearXlsxWriteFailure();
    sheet_ = book_.AddSheet(name_, suffix);
    sheetNames_.push_back(book_.lastName());
    for (size_t c = 0; c < headers_.size(); ++c) {
        const auto col = static_cast<lxw_col_t>(c);
        Check(worksheet_set_column(sheet_, col, col, widths_[c], nullptr),
              "cannot set a column's width");
        Check(worksheet_write_string(sheet_, 0, col, Terminated(headers_[c]), book_.HeaderFormat()),
              "cannot write the header row");
    }
    worksheet_freeze_panes(sheet_, 1, 0);
    // Printed: landscape, one page wide, the header row on every page,
    // with gridlines.
    worksheet_set_landscape(sheet_);
    worksheet_fit_to_pages(sheet_, 1, 0);
    Check(worksheet_repeat_rows(sheet_, 0, 0), "cannot repeat the header row");
    worksheet_gridlines(sheet_, LXW_SHOW_ALL_GRIDLINES);
    row_ = 1;
}

void XlsxTable::FinishSheet() {
    if (!headers_.empty()) {
        worksheet_autofilter(sheet_, 0, 0, row_ - 1, static_cast<lxw_col_t>(headers_.size() - 1));
    }
    // The library does not look at the writes of the rows to its temporary
    // file: a full disk would cut the sheet short unnoticed.
    if (FILE* rows = sheet_->optimize_tmpfile) {
        const bool flushed = std::fflush(rows) == 0 && std::ferror(rows) == 0;
        const int failure = XlsxWriteFailure() != 0 ? XlsxWriteFailure() : errno;
        if (!flushed || XlsxWriteFailure() != 0) {
            throw OutputError(std::string("cannot write the rows of sheet \"") +
                              sheetNames_.back() + "\": " + std::strerror(failure));
        }
    }
}

const char* XlsxTable::Terminated(std::string_view text) {
    text_.assign(text);
    // The library writes control characters as _xHHHH_, which is how a
    // spreadsheet reads them; a text that holds such a sequence itself
    // must have its underscore written as _x005F_ to read back as it is.
    for (size_t at = 0; (at = text_.find("_x", at)) != std::string::npos;) {
        const bool escape = at + 7 <= text_.size() && text_[at + 6] == '_' &&
                            std::all_of(text_.begin() + static_cast<ptrdiff_t>(at) + 2,
                                        text_.begin() + static_cast<ptrdiff_t>(at) + 6,
                                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (escape) {
            text_.replace(at, 1, "_x005F_");
            at += 7;
        }
        at += 2;
    }
    return text_.c_str();
}

void XlsxTable::Row(const SheetValue* values) {
    if (row_ == limit_) {
        FinishSheet();
        NewSheet();
    }
    for (size_t c = 0; c < headers_.size(); ++c) {
        const SheetValue& v = values[c];
        const auto col = static_cast<lxw_col_t>(c);
        lxw_error error = LXW_NO_ERROR;
        switch (v.kind) {
            case SheetValue::kEmpty: continue;
            case SheetValue::kNumber:
                error = worksheet_write_number(sheet_, row_, col, v.number, formats_[c]);
                break;
            case SheetValue::kDate:
            case SheetValue::kShortDate:
                error = worksheet_write_number(sheet_, row_, col, v.number,
                                               book_.DateFormat(v.kind == SheetValue::kShortDate));
                break;
            case SheetValue::kTime:
                error = worksheet_write_number(sheet_, row_, col, v.number, book_.TimeFormat());
                break;
            case SheetValue::kText:
                error = worksheet_write_string(sheet_, row_, col, Terminated(v.text), nullptr);
                break;
        }
        Check(error, "cannot write a cell");
    }
    ++row_;
    ++records_;
}

std::string XlsxTable::End() {
    FinishSheet();
    if (sheetNames_.size() < 2) {
        return "";
    }
    std::string more;
    for (size_t i = 1; i < sheetNames_.size(); ++i) {
        more += (i > 1 ? ", \"" : "\"") + sheetNames_[i] + "\"";
    }
    return std::to_string(records_) + " records are more than a worksheet holds (" +
           std::to_string(limit_ - 1) + " rows below the header): sheet \"" +
           sheetNames_.front() + "\" goes on in " + more;
}

}  // namespace libde4
