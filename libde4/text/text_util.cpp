/*
 * Builds text for messages and splits comma-separated name lists. The splitter walks the text with
 * one index, which stands on a comma or at the end after each name; an error drops the names found
 * so far. The joiner doubles inner quotes, which the splitter undoes.
 */
#include "text/text_util.h"

#include <algorithm>

namespace libde4 {

std::string QuoteBytes(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (const char ch : bytes) {
        // Unsigned, so that a byte such as 0xE9 is not negative: its halves then index kHex and
        // give \xe9.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    out += '"';
    return out;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::vector<std::string> SplitNameList(std::string_view text, std::string& error) {
    std::vector<std::string> names;
    size_t at = 0;
    for (;;) {
        std::string name;
        // Blanks are skipped only when a quote follows them; otherwise `at` stays put and they
        // become part of the name.
        if (const size_t q = text.find_first_not_of(' ', at); q < text.size() && text[q] == '"') {
            at = q;
        }
        if (at < text.size() && text[at] == '"') {
            // Quoted: to the quote that is not doubled.
            for (++at;; ++at) {
                if (at >= text.size()) {
                    error = "a quote left open in \"" + std::string(text) + "\"";
                    return {};
                }
                if (text[at] == '"') {
                    if (at + 1 < text.size() && text[at + 1] == '"') {
                        name += '"';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                name += text[at];
            }
            if (at < text.size() && text[at] != ',') {
                error = "text after the closing quote of \"" + name + "\" in \"" +
                        std::string(text) + "\"";
                return {};
            }
        } else {
            const size_t comma = std::min(text.find(',', at), text.size());
            name.assign(text.substr(at, comma - at));
            at = comma;
        }
        // An empty text, two commas in a row and a comma at the end all arrive here, as does a
        // quoted empty name.
        if (name.empty()) {
            error = "empty field name in \"" + std::string(text) + "\"";
            return {};
        }
        names.push_back(std::move(name));
        if (at >= text.size()) {
            return names;
        }
        ++at;  // the comma
    }
}

std::string NameListText(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) {
        if (!list.empty()) {
            list += ", ";
        }
        // The empty test comes first because front and back need a character. Quoting an empty
        // name also keeps `list` from staying empty, which the separator test above relies on.
        const bool quoted = n.empty() || n.find_first_of(",\"") != std::string::npos ||
                            n.front() == ' ' || n.back() == ' ';
        if (!quoted) {
            list += n;
            continue;
        }
        list += '"';
        for (const char c : n) {
            list += c;
            if (c == '"') {
                list += '"';
            }
        }
        list += '"';
    }
    return list;
}

}  // namespace libde4
