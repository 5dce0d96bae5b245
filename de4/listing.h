// What schema and info print on standard output: gathered, then written
// at once, so that a document's listing is whole or, on a failure, told.
#pragma once

#include <string>
#include <string_view>

namespace de4cli {

class Listing {
public:
    void Put(char c) { text_ += c; }
    void Append(std::string_view s) { text_ += s; }
    // Writes what was gathered; throws std::runtime_error ("cannot write:
    // ...") when standard output takes it not.
    void Flush();

private:
    std::string text_;
};

// `s` (UTF-8) as a JSON string, quotes and all (the library's, de4_json_quote).
void AppendJsonText(Listing& out, std::string_view s);

// Characters of a UTF-8 text on a terminal, one per code point.
size_t Utf8Width(std::string_view s);

}  // namespace de4cli
