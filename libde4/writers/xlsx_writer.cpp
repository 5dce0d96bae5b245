// A spreadsheet workbook of one document (the target's path): its table on
// one sheet, or on several when it has more rows than a sheet holds. End
// writes the workbook and puts it in place; a writer destroyed before End
// leaves nothing behind. Many documents into one workbook go through
// XlsxBatch instead.
#include <optional>

#include "libde4/error.h"
#include "libde4/writers/xlsx_book.h"

namespace de4host {
namespace {

class XlsxWriter : public Writer {
public:
    explicit XlsxWriter(std::string path) : path_(std::move(path)) {}

    void Begin(const TableHeader& table) override {
        columns_ = table.columns;
        values_.resize(columns_.size());
        book_.emplace(path_);
        sheet_.emplace(*book_, table);
        sheet_->Begin();
    }

    void Record(const RecordView& record) override {
        for (size_t i = 0; i < columns_.size(); ++i) {
            values_[i] = SheetValueOf(record, record.cell(columns_[i].cell));
        }
        sheet_->Row(values_.data());
    }

    void End() override {
        const std::string message = sheet_->End();
        if (!message.empty()) {
            messages_.push_back(message);
        }
        book_->Commit();
    }

    std::vector<std::string> Messages() const override { return messages_; }

private:
    std::string path_;
    std::vector<Column> columns_;
    std::vector<SheetValue> values_;
    std::optional<XlsxBook> book_;
    std::optional<XlsxTable> sheet_;
    std::vector<std::string> messages_;
};

}  // namespace

std::unique_ptr<Writer> MakeXlsxWriter(const WriterOptions& options, WriterTarget& target) {
    (void)options;
    if (target.path.empty() || target.path == "-") {
        throw UsageError("-f xlsx writes a workbook file: give its name with -o FILE.xlsx");
    }
    return std::make_unique<XlsxWriter>(target.path);
}

}  // namespace de4host
