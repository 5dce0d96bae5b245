// For people: each record as "NAME  value" lines, names aligned, records
// apart by a blank line. Values stay on their line: line breaks and other
// control characters are shown as escapes.
#include "writers/writer.h"

namespace libde4 {
namespace {

// Display width of UTF-8 text, counting code points.
size_t Width(std::string_view s) {
    size_t n = 0;
    for (const char c : s) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return n;
}

class TextWriter : public Writer {
public:
    TextWriter(const WriterOptions& options, OutputBuffer& out) : options_(options), out_(out) {}

    void Begin(const TableHeader& table) override {
        columns_ = table.columns;
        for (const Column& c : columns_) {
            nameWidth_ = std::max(nameWidth_, Width(c.name));
        }
    }

    void Record(const RecordView& record) override {
        if (!first_) {
            out_.Put('\n');
        }
        first_ = false;
        for (const Column& col : columns_) {
            out_.Append(col.name);
            for (size_t n = Width(col.name); n < nameWidth_ + 2; ++n) {
                out_.Put(' ');
            }
            const Cell& c = record.cell(col.cell);
            Value(c.type == CellType::kNull ? std::string_view(options_.nullText)
                                            : record.Text(c));
            out_.Put('\n');
        }
    }

    void End() override {}
    void FollowOthers() override { first_ = false; }

private:
    void Value(std::string_view s) {
        static const char kHex[] = "0123456789abcdef";
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x20 && c != 0x7F) {
                out_.Put(ch);
            } else {
                const char e[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
                out_.Append(std::string_view(e, 4));
            }
        }
    }

    WriterOptions options_;
    OutputBuffer& out_;
    std::vector<Column> columns_;
    size_t nameWidth_ = 0;
    bool first_ = true;
};

}  // namespace

std::unique_ptr<Writer> MakeTextWriter(const WriterOptions& options, WriterTarget& target) {
    return std::make_unique<TextWriter>(options, *target.stream);
}

}  // namespace libde4
