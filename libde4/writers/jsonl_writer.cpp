// JSON Lines: one object per record, one record per line.
#include "writers/json_text.h"

namespace libde4 {
namespace {

class JsonLinesWriter : public Writer {
public:
    JsonLinesWriter(const WriterOptions& options, OutputBuffer& out)
        : options_(options), out_(out) {}

    // Writes nothing, so a table without records adds no output; it must run before the first
    // Record, which takes its keys from here.
    void Begin(const TableHeader& table) override { columns_ = JsonColumns(table.columns); }
    void Record(const RecordView& record) override {
        AppendJsonObject(out_, columns_, record, options_);
        // The last record gets its line end too, so End has nothing to close.
        out_.Put('\n');
    }
    void End() override {}

private:
    WriterOptions options_;
    OutputBuffer& out_;
    JsonColumns columns_;
};

}  // namespace

std::unique_ptr<Writer> MakeJsonLinesWriter(const WriterOptions& options, WriterTarget& target) {
    return std::make_unique<JsonLinesWriter>(options, *target.stream);
}

}  // namespace libde4
