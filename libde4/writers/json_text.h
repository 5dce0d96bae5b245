// What the two JSON writers share: strings and one record as an object.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "writers/writer.h"

namespace libde4 {

// A JSON string: quotes, backslashes and control characters escaped; the
// text is UTF-8 already and passes through otherwise.
void AppendJsonString(OutputBuffer& out, std::string_view s);
// The same string on its own.
std::string JsonString(std::string_view s);

// The columns of a table with their keys made once ("NAME": with the
// comma before every key but the first), so that no record escapes names.
struct JsonColumns {
    JsonColumns() = default;
    explicit JsonColumns(const std::vector<Column>& columns);
    std::vector<Column> columns;
    std::vector<std::string> keys;
    size_t keysSize = 0;  // of all keys together
};

// {"NAME": value, ...} for the columns: numbers as JSON numbers, texts as
// strings, values without content as null (or as the --null text).
void AppendJsonObject(OutputBuffer& out, const JsonColumns& columns, const RecordView& record,
                      const WriterOptions& options);

}  // namespace libde4
