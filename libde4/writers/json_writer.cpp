// One JSON array holding an object per record, one record per line.
#include "writers/json_text.h"

namespace libde4 {
namespace {

class JsonWriter : public Writer {
public:
    JsonWriter(const WriterOptions& options, OutputBuffer& out) : options_(options), out_(out) {}

    void Begin(const TableHeader& table) override {
        columns_ = JsonColumns(table.columns);
        out_.Put('[');
    }
    void Record(const RecordView& record) override {
        // The separator goes before each record because the writer cannot know whether another
        // will follow.
        out_.Append(first_ ? "\n" : ",\n");
        first_ = false;
        AppendJsonObject(out_, columns_, record, options_);
    }
    // With no record the array closes on its opening line as "[]"; otherwise the bracket gets a
    // line of its own.
    void End() override { out_.Append(first_ ? "]\n" : "\n]\n"); }
    // Makes the first record here start with a comma, as if records already stood before it.
    void FollowOthers() override { first_ = false; }

private:
    WriterOptions options_;
    OutputBuffer& out_;
    JsonColumns columns_;
    bool first_ = true;
};

}  // namespace

std::unique_ptr<Writer> MakeJsonWriter(const WriterOptions& options, WriterTarget& target) {
    return std::make_unique<JsonWriter>(options, *target.stream);
}

}  // namespace libde4
