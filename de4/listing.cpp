/*
 * Writes gathered text to standard output, and supplies the JSON quoting and character count that
 * listings need.
 */
#include "listing.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "de4.h"

namespace de4cli {

void Listing::Flush() {
    size_t done = 0;
    while (done < text_.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text_.data() + done, text_.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Saved first, since the calls that follow may change errno. The text is dropped so
            // that a later Flush does not repeat bytes already written.
            const int e = errno;
            text_.clear();
            throw std::runtime_error(std::string("cannot write: ") + std::strerror(e));
        }
        // A write may take only part of the text; the loop goes on from there.
        done += static_cast<size_t>(n);
    }
    text_.clear();
}

void AppendJsonText(Listing& out, std::string_view s) {
    // The library's JSON strings, as its json formats write them.
    char small[256];
    const size_t n = de4_json_quote(s.data(), s.size(), small, sizeof small);
    if (n == 0) {
        throw std::bad_alloc();
    }
    // A length of 255 still fits with its final NUL; 256 needs the second call, with 257 bytes.
    if (n < sizeof small) {
        out.Append(std::string_view(small, n));
        return;
    }
    std::string text(n + 1, '\0');
    de4_json_quote(s.data(), s.size(), text.data(), text.size());
    text.resize(n);
    out.Append(text);
}

size_t Utf8Width(std::string_view s) {
    size_t n = 0;
    for (const char c : s) {
        // Counts the bytes that are not continuation bytes (10xxxxxx): C3 A9 counts as one.
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return n;
}

}  // namespace de4cli
