// CSV as RFC 4180 has it: CRLF line ends, fields that hold the delimiter,
// a quote or a line break in double quotes, quotes doubled.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/byte_copy.h"
#include "writers/byte_scan.h"
#include "writers/writer.h"

namespace libde4 {
namespace {

class CsvWriter : public Writer {
public:
    CsvWriter(const WriterOptions& options, OutputBuffer& out)
        : options_(options),
          out_(out),
          delimiterBytes_(kEveryByte * static_cast<uint8_t>(options.delimiter)) {
        for (const char c : {options.delimiter, '"', '\r', '\n'}) {
            special_[static_cast<uint8_t>(c)] = true;
        }
        // A number's text is made of these; unless the delimiter is one of
        // them, no number needs quotes.
        numbersPlain_ = true;
        for (const char c : std::string_view("0123456789-+.e")) {
            numbersPlain_ = numbersPlain_ && !special_[static_cast<uint8_t>(c)];
        }
    }

    void Begin(const TableHeader& table) override {
        columns_ = table.columns;
        cellRepeats_ = 1;
        for (const Column& a : columns_) {
            size_t times = 0;
            for (const Column& b : columns_) {
                times += a.cell == b.cell ? 1 : 0;
            }
            cellRepeats_ = std::max(cellRepeats_, times);
        }
        if (options_.bom) {
            out_.Append("\xEF\xBB\xBF");
        }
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
        // Read once per record: the output's byte stores may alias any
        // member, so that each would otherwise be loaded again per value.
        const char delimiter = options_.delimiter;
        const std::string_view nullText = options_.nullText;
        const bool plainNumbers = numbersPlain_ && options_.quote != QuoteStyle::kAll;
        const Column* const columns = columns_.data();
        const size_t count = columns_.size();
        const Cell* const cells = record.cells();
        const char* const arena = record.arena();
        position_ = record.position();
        if (count == 1 && BlankLine(cells[columns[0].cell], nullText)) {
            // A record of one empty value would be an empty line, which
            // readers skip: the record would be lost downstream.
            out_.Append("\"\"\r\n");
            return;
        }
        if (options_.quote == QuoteStyle::kMinimal) {
            // The whole record in place, after one look at the room: the
            // most it can take is every text quoted with each byte doubled,
            // or the null text, and a delimiter after each. The texts are
            // at most the record's text bytes, each as often as a column
            // shows it.
            const size_t most = 2 + kWordSlack + count * (3 + nullText.size()) +
                                2 * cellRepeats_ * record.textBytes();
            if (char* room = out_.Room(most)) {
                out_.Advance(RecordInPlace(room, record));
                return;
            }
        }
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) {
                out_.Put(delimiter);
            }
            const Cell& c = cells[columns[i].cell];
            const std::string_view text(arena + c.offset, c.length);
            if (c.type == CellType::kNull) {
                // Unquoted even under --quote all, so that a null and an
                // empty text stay apart.
                out_.Append(nullText);
            } else if (c.jsonNumber && plainNumbers) {
                out_.Append(text);
            } else {
                Field(text);
            }
        }
        out_.Append("\r\n");
    }

    void End() override {}

    WriterNotes notes() const override { return notes_; }

private:
    // Bytes that a value's copy may store past its end.
    static constexpr size_t kWordSlack = 16;

    // The row of a record under --quote minimal, written at `p`, which has
    // room for it and kWordSlack more; answers its end.
    char* RecordInPlace(char* p, const RecordView& record) const {
        // Everything read into locals first: the byte stores may alias
        // anything, which would have it loaded again after each.
        const char delimiter = options_.delimiter;
        const ByteVector delimiters = EveryLane(static_cast<uint8_t>(delimiter));
        const std::string_view nullText = options_.nullText;
        const bool plainNumbers = numbersPlain_;
        const Column* const columns = columns_.data();
        const size_t count = columns_.size();
        const Cell* const cells = record.cells();
        const char* const arena = record.arena();
        const size_t arenaSize = record.arenaSize();
        for (size_t i = 0; i < count; ++i) {
            const Cell& cell = cells[columns[i].cell];
            const CellType type = cell.type;
            const bool plain = cell.jsonNumber && plainNumbers;
            const uint32_t offset = cell.offset;
            const uint32_t length = cell.length;
            const char* const text = arena + offset;
            if (i > 0) {
                *p++ = delimiter;
            }
            if (type == CellType::kNull) {
                p = CopyBytes(p, nullText.data(), nullText.size());
            } else if (length <= 16 && arenaSize - offset >= 16) {
                // A text of 16 bytes at most, with 16 to load where it
                // starts, is looked through and copied as one vector.
                const ByteVector v = LoadVector(text);
                if (!plain && AnyInFirst(SpecialBytes(v, delimiters), length)) {
                    p = Quoted(p, std::string_view(text, length));
                } else {
                    std::memcpy(p, &v, 16);
                    p += length;
                }
            } else if (!plain && NeedsQuotes(std::string_view(text, length))) {
                p = Quoted(p, std::string_view(text, length));
            } else {
                p = CopyBytes(p, text, length);
            }
        }
        *p++ = '\r';
        *p++ = '\n';
        return p;
    }

    // The bytes of `v` that call for quotes.
    static ByteVector SpecialBytes(ByteVector v, ByteVector delimiters) {
        return reinterpret_cast<ByteVector>(v == delimiters) |
               reinterpret_cast<ByteVector>(v == EveryLane('"')) |
               reinterpret_cast<ByteVector>(v == EveryLane('\r')) |
               reinterpret_cast<ByteVector>(v == EveryLane('\n'));
    }

    // A text in quotes, its quotes doubled, written at `p`.
    static char* Quoted(char* p, std::string_view s) {
        *p++ = '"';
        for (const char c : s) {
            *p++ = c;
            if (c == '"') {
                *p++ = '"';
            }
        }
        *p++ = '"';
        return p;
    }

    // Whether the value alone would write nothing.
    static bool BlankLine(const Cell& c, std::string_view nullText) {
        return c.type == CellType::kNull ? nullText.empty() : c.length == 0;
    }

    bool WordNeedsQuotes(const char* p) const {
        uint64_t word;
        std::memcpy(&word, p, 8);
        return HasByte(word, delimiterBytes_) || HasByte(word, kEveryByte * '"') ||
               HasByte(word, kEveryByte * '\r') || HasByte(word, kEveryByte * '\n');
    }

    // Eight bytes at a time: every value is looked through once. A value
    // of eight bytes or more ends with the word of its last eight bytes,
    // which may look at some again, instead of a byte at a time.
    bool NeedsQuotes(std::string_view s) const {
        const char* p = s.data();
        size_t n = s.size();
        if (n >= 8) {
            for (; n > 8; p += 8, n -= 8) {
                if (WordNeedsQuotes(p)) {
                    return true;
                }
            }
            return WordNeedsQuotes(p + n - 8);
        }
        for (; n > 0; ++p, --n) {
            if (special_[static_cast<uint8_t>(*p)]) {
                return true;
            }
        }
        return false;
    }

    void Field(std::string_view s) {
        const bool quote = options_.quote == QuoteStyle::kAll ||
                           (options_.quote == QuoteStyle::kMinimal && NeedsQuotes(s));
        if (!quote) {
            if (options_.quote == QuoteStyle::kNone && position_ >= 0 && NeedsQuotes(s)) {
                if (notes_.ambiguousValues++ == 0) {
                    notes_.firstAmbiguousPosition = position_;
                }
            }
            out_.Append(s);
            return;
        }
        out_.Put('"');
        size_t start = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '"') {
                out_.Append(s.substr(start, i + 1 - start));
                out_.Put('"');
                start = i + 1;
            }
        }
        out_.Append(s.substr(start));
        out_.Put('"');
    }

    WriterOptions options_;
    OutputBuffer& out_;
    uint64_t delimiterBytes_;
    std::array<bool, 256> special_{};  // the bytes that call for quotes
    bool numbersPlain_ = true;
    std::vector<Column> columns_;
    size_t cellRepeats_ = 1;  // the most columns that show one cell
    int32_t position_ = -1;  // of the record being written; -1 in the header
    WriterNotes notes_;
};

}  // namespace

std::unique_ptr<Writer> MakeCsvWriter(const WriterOptions& options, WriterTarget& target) {
    return std::make_unique<CsvWriter>(options, *target.stream);
}

}  // namespace libde4
