#include "writers/json_text.h"

#include <cstdint>
#include <cstring>

#include "text/byte_copy.h"
#include "writers/byte_scan.h"

namespace libde4 {

namespace {

bool WordEscapes(uint64_t word) {
    return HasByteBelow(word, 0x20) || HasByte(word, kEveryByte * '"') ||
           HasByte(word, kEveryByte * '\\');
}

// The bytes of `v` that a JSON string escapes.
ByteVector EscapedBytes(ByteVector v) {
    return reinterpret_cast<ByteVector>(v < EveryLane(0x20)) |
           reinterpret_cast<ByteVector>(v == EveryLane('"')) |
           reinterpret_cast<ByteVector>(v == EveryLane('\\'));
}

// Room for a JSON string of a text of `size` bytes: each byte escaped as
// \u00XX, and the quotes.
size_t StringRoom(size_t size) { return 6 * size + 2; }

// The JSON string written at `p`, which has its StringRoom.
char* WriteJsonString(char* p, std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    *p++ = '"';
    const char* q = s.data();
    const char* const end = q + s.size();
    while (q != end) {
        // Eight plain bytes at a time.
        while (end - q >= 8) {
            const uint64_t word = LoadWord(q);
            if (WordEscapes(word)) {
                break;
            }
            StoreWord(p, word);
            p += 8;
            q += 8;
        }
        if (q == end) {
            break;
        }
        const auto c = static_cast<unsigned char>(*q++);
        if (c >= 0x20 && c != '"' && c != '\\') {
            *p++ = static_cast<char>(c);
            continue;
        }
        *p++ = '\\';
        switch (c) {
            case '"': *p++ = '"'; break;
            case '\\': *p++ = '\\'; break;
            case '\n': *p++ = 'n'; break;
            case '\r': *p++ = 'r'; break;
            case '\t': *p++ = 't'; break;
            case '\b': *p++ = 'b'; break;
            case '\f': *p++ = 'f'; break;
            default:
                p = CopyBytes(p, "u00", 3);
                *p++ = kHex[c >> 4];
                *p++ = kHex[c & 15];
        }
    }
    *p++ = '"';
    return p;
}

// Bytes a short value's copy may store past its end.
constexpr size_t kWordSlack = 16;

}  // namespace

void AppendJsonString(OutputBuffer& out, std::string_view s) {
    const size_t room = StringRoom(s.size()) + kWordSlack;
    if (char* p = out.Room(room)) {
        out.Advance(WriteJsonString(p, s));
        return;
    }
    // A text too long for the buffer's room: written apart, then appended.
    std::string apart(room, '\0');
    apart.resize(static_cast<size_t>(WriteJsonString(apart.data(), s) - apart.data()));
    out.Append(apart);
}

std::string JsonString(std::string_view s) {
    std::string text(StringRoom(s.size()) + kWordSlack, '\0');
    text.resize(static_cast<size_t>(WriteJsonString(text.data(), s) - text.data()));
    return text;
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
        buffer.Flush();
        keysSize += key.size();
        keys.push_back(std::move(key));
    }
}

namespace {

// The object of a record written at `p`, which has room for it and
// kWordSlack more; answers its end.
char* JsonObjectInPlace(char* p, const JsonColumns& table, const RecordView& record,
                        const WriterOptions& options) {
    const Cell* const cells = record.cells();
    const char* const arena = record.arena();
    const size_t arenaSize = record.arenaSize();
    *p++ = '{';
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const std::string& key = table.keys[i];
        p = CopyBytes(p, key.data(), key.size());
        const Cell& c = cells[table.columns[i].cell];
        const char* const text = arena + c.offset;
        if (c.type == CellType::kNull) {
            p = options.nullTextSet ? WriteJsonString(p, options.nullText)
                                    : CopyBytes(p, "null", 4);
        } else if (c.length <= 16 && arenaSize - c.offset >= 16) {
            // A text of 16 bytes at most, with 16 to load where it starts:
            // copied as one vector of 16 bytes when it escapes nothing.
            const ByteVector v = LoadVector(text);
            if (c.jsonNumber) {
                std::memcpy(p, &v, 16);
                p += c.length;
            } else if (!AnyInFirst(EscapedBytes(v), c.length)) {
                *p++ = '"';
                std::memcpy(p, &v, 16);
                p += c.length;
                *p++ = '"';
            } else {
                p = WriteJsonString(p, std::string_view(text, c.length));
            }
        } else if (c.jsonNumber) {
            p = CopyBytes(p, text, c.length);
        } else {
            p = WriteJsonString(p, std::string_view(text, c.length));
        }
    }
    *p++ = '}';
    return p;
}

}  // namespace

void AppendJsonObject(OutputBuffer& out, const JsonColumns& table, const RecordView& record,
                      const WriterOptions& options) {
    // The most the object can take: each text with every byte escaped.
    size_t most = 2 + table.keysSize + kWordSlack;
    const size_t nullRoom = options.nullTextSet ? StringRoom(options.nullText.size()) : 4;
    const Cell* const cells = record.cells();
    for (const Column& column : table.columns) {
        const Cell& c = cells[column.cell];
        most += c.type == CellType::kNull ? nullRoom : StringRoom(c.length);
    }
    if (char* room = out.Room(most)) {
        out.Advance(JsonObjectInPlace(room, table, record, options));
        return;
    }
    out.Put('{');
    for (size_t i = 0; i < table.columns.size(); ++i) {
        out.Append(table.keys[i]);
        const Cell& c = record.cell(table.columns[i].cell);
        if (c.type == CellType::kNull) {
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

}  // namespace libde4
