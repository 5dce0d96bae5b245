/*
 * Turns each callback of a document scan into one line of text, so that a whole read can be
 * followed in order. A method joins a fixed keyword and its arguments, and Line alone writes to
 * the output buffer. Nothing is remembered between calls, so the lines stand in the order of the
 * calls.
 */
#include "reading/trace_sink.h"

#include <cstring>

#include "text/text_util.h"

namespace libde4 {
namespace {

// Goes byte by byte in memory order, high half first, without swapping: the bytes 00 00 80 3f give
// "0000803f".
std::string Hex(const void* data, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    const auto* b = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        s += kHex[b[i] >> 4];
        s += kHex[b[i] & 15];
    }
    return s;
}

std::string N(uint64_t v) { return std::to_string(v); }

}  // namespace

void TraceSink::Line(const std::string& s) {
    out_.Append(s);
    out_.Put('\n');
}

void TraceSink::SectionDeclared(uint32_t kind, uint32_t a, uint64_t b) {
    Line("section " + N(kind) + " " + N(a) + " " + N(b));
}

void TraceSink::FieldDefsBegin() { Line("fielddefs-begin"); }

void TraceSink::FieldDef(const FieldDefRecord& r, const FieldInfo& field) {
    Line("fielddef " + N(field.index) + " " + QuoteBytes(field.name) + " size=" +
         N(r.structSize) + " width=" + N(r.displayWidth) + " form=" + N(r.valueForm) +
         " style=" + N(r.numberStyle) + " flags=" + N(r.numberFlags) + " length=" +
         N(r.valueLength) + " code=" + N(r.displayCode));
}

void TraceSink::FieldDefsEnd() { Line("fielddefs-end"); }

void TraceSink::SectionParam(uint32_t param, uint32_t value, uint64_t c, uint64_t d) {
    Line("section-param " + N(param) + " " + N(value) + " " + N(c) + " " + N(d));
}

void TraceSink::Value(size_t index, const FieldInfo* field, const void* data) {
    std::string line = "value " + N(index) + " ";
    // Null is tested before the definition, so a null value prints as "null" even in a column that
    // has no definition.
    if (data == nullptr) {
        line += "null";
    } else if (field == nullptr) {
        line += "unknown (no field definition)";
    } else {
        switch (field->valueForm) {
            case DE4_VALUE_TEXT:
                line += "text " + QuoteBytes(static_cast<const char*>(data));
                break;
            case DE4_VALUE_INT32: {
                int32_t v;
                // Copied rather than read through a cast pointer, since nothing here promises that
                // data is aligned for an int32_t.
                std::memcpy(&v, data, 4);
                line += "int32 " + std::to_string(v);
                break;
            }
            case DE4_VALUE_RAW4: line += "bytes " + Hex(data, 4); break;
            case DE4_VALUE_RAW8: line += "bytes " + Hex(data, 8); break;
            // The data is left untouched here, as its length is not known for other forms.
            default: line += "form " + N(field->valueForm) + " (not read)"; break;
        }
    }
    Line(line);
}

// The position is signed and bypasses N, which would print -1 as 18446744073709551615.
bool TraceSink::RecordEnd(int32_t position) {
    Line("break " + N(SO_BREAK_RECORD) + " " + std::to_string(position));
    return true;
}

void TraceSink::EndBreak(uint32_t kind, uint32_t tag) { Line("break " + N(kind) + " " + N(tag)); }

}  // namespace libde4
