// CSV as RFC 4180 has it: CRLF line ends, fields that hold the delimiter,
// a quote or a line break in double quotes, quotes doubled.
#include "host/writers/writer.h"

namespace de4host {
namespace {

// Begin must run before Record, even with the header off, since it supplies the columns that
// Record walks. The output buffer is held by reference and must outlive the writer.
class CsvWriter : public Writer {
public:
    CsvWriter(const WriterOptions& options, OutputBuffer& out) : options_(options), out_(out) {}

    void Begin(const TableHeader& table) override {
        // Stored ahead of the header test: with the header off, Record would otherwise find no
        // columns and write bare line ends.
        columns_ = table.columns;
        if (!options_.header) {
            return;
        }
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) {
                out_.Put(options_.delimiter);
            }
            Field(columns_[i].name);
        }
        out_.Append("\r\n");
    }

    void Record(const RecordView& record) override {
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) {
                out_.Put(options_.delimiter);
            }
            // Cells are looked up through the column, so the output follows the order of columns_,
            // not that of the record's cells.
            const Cell& c = record.cell(columns_[i].cell);
            if (c.type == CellType::kNull) {
                // Unquoted even under --quote all, so that a null and an
                // empty text stay apart.
                out_.Append(options_.nullText);
            } else {
                Field(record.Text(c));
            }
        }
        out_.Append("\r\n");
    }

    void End() override {}

private:
    bool NeedsQuotes(std::string_view s) const {
        for (const char c : s) {
            if (c == options_.delimiter || c == '"' || c == '\r' || c == '\n') {
                return true;
            }
        }
        return false;
    }

    void Field(std::string_view s) {
        const bool quote = options_.quote == QuoteStyle::kAll ||
                           (options_.quote == QuoteStyle::kMinimal && NeedsQuotes(s));
        if (!quote) {
            out_.Append(s);
            return;
        }
        out_.Put('"');
        size_t start = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '"') {
                // Each run is copied up to and including its quote, then one more quote follows.
                // For a"b the quote at i = 1 sends a" and then ", start becomes 2, and the tail b
                // completes "a""b".
                out_.Append(s.substr(start, i + 1 - start));
                out_.Put('"');
                start = i + 1;
            }
        }
        // When the text ends in a quote, start equals s.size(); substr accepts that and yields an
        // empty tail.
        out_.Append(s.substr(start));
        out_.Put('"');
    }

    WriterOptions options_;
    OutputBuffer& out_;
    std::vector<Column> columns_;
};

}  // namespace

std::unique_ptr<Writer> MakeCsvWriter(const WriterOptions& options, WriterTarget& target) {
    return std::make_unique<CsvWriter>(options, *target.stream);
}

}  // namespace de4host
