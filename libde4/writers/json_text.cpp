/*
 * Turns text and whole records into JSON on an OutputBuffer. A JsonColumns escapes the column
 * names into ready keys; AppendJsonObject then alternates those keys with the cells' values and
 * sends texts through AppendJsonString. Commas between members live in the keys, so the object
 * loop needs no separator logic.
 */
#include "libde4/writers/json_text.h"

#include <cstdint>
#include <cstring>

#include "libde4/writers/byte_scan.h"

namespace de4host {

void AppendJsonString(OutputBuffer& out, std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    out.Put('"');
    // `start` is the first byte not yet written: plain runs go out in one Append, when an escape
    // or the end is reached. For a"b the run a goes out at i = 1, then the escaped quote; start
    // becomes 2 and the last Append writes b.
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Eight plain bytes at a time.
        while (s.size() - i >= 8) {
            uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (HasByteBelow(word, 0x20) || HasByte(word, kEveryByte * '"') ||
                HasByte(word, kEveryByte * '\\')) {
                break;
            }
            i += 8;
        }
        // The word loop may stop exactly at the end, where s[i] would lie past the text.
        if (i == s.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.Append(s.substr(start, i - start));
        switch (c) {
            case '"': out.Append("\\\""); break;
            case '\\': out.Append("\\\\"); break;
            case '\n': out.Append("\\n"); break;
            case '\r': out.Append("\\r"); break;
            case '\t': out.Append("\\t"); break;
            case '\b': out.Append("\\b"); break;
            case '\f': out.Append("\\f"); break;
            default: {
                const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.Append(std::string_view(u, 6));
            }
        }
        start = i + 1;
    }
    out.Append(s.substr(start));
    out.Put('"');
}

JsonColumns::JsonColumns(const std::vector<Column>& list) : columns(list) {
    for (size_t i = 0; i < columns.size(); ++i) {
        std::string key;
        OutputBuffer buffer(&key);
        if (i > 0) {
            buffer.Put(',');
        }
        AppendJsonString(buffer, columns[i].name);
        buffer.Put(':');
        // The bytes reach `key` only when the buffer drains; without this an empty key would be
        // moved.
        buffer.Flush();
        keys.push_back(std::move(key));
    }
}

void AppendJsonObject(OutputBuffer& out, const JsonColumns& table, const RecordView& record,
                      const WriterOptions& options) {
    out.Put('{');
    for (size_t i = 0; i < table.columns.size(); ++i) {
        out.Append(table.keys[i]);
        const Cell& c = record.cell(table.columns[i].cell);
        if (c.type == CellType::kNull) {
            // Tests the flag, not the text, so that a null text set to empty still gives ""
            // instead of null.
            if (options.nullTextSet) {
                AppendJsonString(out, options.nullText);
            } else {
                out.Append("null");
            }
        } else if (c.jsonNumber) {
            out.Append(record.Text(c));
        } else {
            AppendJsonString(out, record.Text(c));
        }
    }
    out.Put('}');
}

}  // namespace de4host
