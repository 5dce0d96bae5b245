// Tab-separated values: one record per line, fields split by tabs. A tab,
// line break or backslash inside a value is written as \t, \n, \r or \\, so
// that every line is one record and every tab a field boundary.
#include "writers/writer.h"

namespace libde4 {
namespace {

class TsvWriter : public Writer {
public:
    TsvWriter(const WriterOptions& options, OutputBuffer& out) : options_(options), out_(out) {}

    void Begin(const TableHeader& table) override {
        columns_ = table.columns;
        if (options_.bom) {
            out_.Append("\xEF\xBB\xBF");
        }
        if (!options_.header) {
            return;
        }
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) {
                out_.Put('\t');
            }
            Field(columns_[i].name);
        }
        out_.Put('\n');
    }

    void Record(const RecordView& record) override {
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) {
                out_.Put('\t');
            }
            const Cell& c = record.cell(columns_[i].cell);
            if (c.type == CellType::kNull) {
                out_.Append(options_.nullText);
            } else {
                Field(record.Text(c));
            }
        }
        out_.Put('\n');
    }

    void End() override {}

private:
    void Field(std::string_view s) {
        size_t start = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const char* escape = nullptr;
            switch (s[i]) {
                case '\t': escape = "\\t"; break;
                case '\n': escape = "\\n"; break;
                case '\r': escape = "\\r"; break;
                case '\\': escape = "\\\\"; break;
                default: continue;
            }
            out_.Append(s.substr(start, i - start));
            out_.Append(escape);
            start = i + 1;
        }
        out_.Append(s.substr(start));
    }

    WriterOptions options_;
    OutputBuffer& out_;
    std::vector<Column> columns_;
};

}  // namespace

std::unique_ptr<Writer> MakeTsvWriter(const WriterOptions& options, WriterTarget& target) {
    return std::make_unique<TsvWriter>(options, *target.stream);
}

}  // namespace libde4
