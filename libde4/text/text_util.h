// Small text helpers shared by the host's parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace libde4 {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Equal when only the case of ASCII letters differs (DOS file names).
inline bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// The name with its ASCII letters in lower case: one key for the names
// that EqualsIgnoreAsciiCase takes for one.
inline std::string FoldAsciiCase(std::string_view s) {
    std::string folded(s);
    for (char& c : folded) {
        c = AsciiLower(c);
    }
    return folded;
}

// The text between quotes, with every byte that is not printable ASCII
// (and the quote and backslash) written as an escape: for messages and the
// trace, which must show odd bytes as they are.
std::string QuoteBytes(std::string_view bytes);

// "1 record", "3 records": a count and the word that goes with it.
std::string Plural(uint64_t n, const char* one, const char* many);

// Field names as one text, the way a CSV row holds its values: apart by
// commas, a name in double quotes (a quote in it doubled) when it holds a
// comma or begins with a quote: "CUSTOMER, NO",NAME. Outside quotes every
// byte is the name's, blanks too, but blanks after a comma before a quoted
// name are the list's: NAME, "CUSTOMER, NO". Answers the names, or the empty list and
// `error` saying what is wrong (an empty name, a quote left open, text
// after a closing quote).
std::vector<std::string> SplitNameList(std::string_view text, std::string& error);

// Names for a message, apart by ", ", each that could not be told from its
// neighbours otherwise (empty, holding a comma or a quote, beginning or
// ending with a blank) in double quotes with its quotes doubled.
std::string NameListText(const std::vector<std::string>& names);

}  // namespace libde4
