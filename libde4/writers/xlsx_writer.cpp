// A spreadsheet workbook of one document (the target's path): its table on
// one sheet, or on several when it has more rows than a sheet holds. End
// writes the workbook and puts it in place; a writer destroyed before End
// leaves nothing behind. Many documents into one workbook go through
// XlsxBatch instead.
#include <optional>

#include "error.h"
#include "writers/xlsx_book.h"

namespace libde4 {
namespace {

class XlsxWriter : public Writer {
public:
    XlsxWriter(const WriterOptions& options, std::string path)
        : options_(options), path_(std::move(path)) {}

    void Begin(const TableHeader& table) override {
        cells_.emplace(table, options_);
        book_.emplace(path_);
        sheet_.emplace(*book_, table);
        sheet_->Begin();
    }

    void Record(const RecordView& record) override {
        sheet_->Row(cells_->Of(record));
    }

    void End() override {
        for (std::string message : {cells_->Note(), sheet_->End()}) {
            if (!message.empty()) {
                messages_.push_back(std::move(message));
            }
        }
        book_->Commit();
    }

    std::vector<std::string> Messages() const override { return messages_; }

private:
    WriterOptions options_;
    std::string path_;
    std::optional<SheetCells> cells_;
    std::optional<XlsxBook> book_;
    std::optional<XlsxTable> sheet_;
    std::vector<std::string> messages_;
};

}  // namespace

std::unique_ptr<Writer> MakeXlsxWriter(const WriterOptions& options, WriterTarget& target) {
    if (target.path.empty() || target.path == "-") {
        throw UsageError("xlsx writes a workbook file, not a stream: give its path");
    }
    return std::make_unique<XlsxWriter>(options, target.path);
}

}  // namespace libde4
