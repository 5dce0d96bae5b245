#include "listing.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace de4cli {

void Listing::Flush() {
    size_t done = 0;
    while (done < text_.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text_.data() + done, text_.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int e = errno;
            text_.clear();
            throw std::runtime_error(std::string("cannot write: ") + std::strerror(e));
        }
        done += static_cast<size_t>(n);
    }
    text_.clear();
}

void AppendJsonText(Listing& out, std::string_view s) {
    // \b \t \n (no short form for \v) \f \r
    static const char kShort[] = "btn\0fr";
    std::string text = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += ch;
        } else if (c >= 0x20) {
            text += ch;
        } else if (c >= '\b' && c <= '\r' && kShort[c - '\b'] != '\0') {
            text += '\\';
            text += kShort[c - '\b'];
        } else {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            text += u;
        }
    }
    text += '"';
    out.Append(text);
}

size_t Utf8Width(std::string_view s) {
    size_t n = 0;
    for (const char c : s) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return n;
}

}  // namespace de4cli
