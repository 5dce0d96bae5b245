/*
 * Cuts and builds paths as plain text, without asking the file system. RootLength measures the
 * part that must stay whole, and NameStart searches backwards from the end without entering it.
 * The name, folder and extension functions are slices at the place NameStart gives. Those that
 * return a string_view point into the caller's text, which must outlive the result.
 */
#include "paths.h"

namespace libde4::paths {
namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool HasDrive(std::string_view path, Rules rules) {
    // The size test comes before path[1] and path[0], so a path of one byte is not read past its
    // end.
    return rules == Rules::kWindows && path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0]);
}

}  // namespace

bool IsSeparator(char c, Rules rules) {
    return c == '/' || (rules == Rules::kWindows && c == '\\');
}

size_t RootLength(std::string_view path, Rules rules) {
    if (path.empty()) {
        return 0;
    }
    if (rules == Rules::kPosix) {
        return path[0] == '/' ? 1 : 0;
    }
    if (HasDrive(path, rules)) {
        return path.size() > 2 && IsSeparator(path[2], rules) ? 3 : 2;
    }
    if (path.size() >= 2 && IsSeparator(path[0], rules) && IsSeparator(path[1], rules)) {
        // \\server\share\ (and \\?\C:\, whose "server" is "?"): two parts.
        size_t at = 2;
        // In "\\s\sh\x" the first part ends at 3 and the second at 6, so the root is 7 bytes. A
        // path that stops early is all root: "\\srv" gives 5.
        for (int part = 0; part < 2 && at < path.size(); ++part) {
            while (at < path.size() && !IsSeparator(path[at], rules)) {
                ++at;
            }
            if (at < path.size()) {
                ++at;  // the separator after the part
            }
        }
        return at;
    }
    return IsSeparator(path[0], rules) ? 1 : 0;
}

bool IsAbsolute(std::string_view path, Rules rules) {
    if (rules == Rules::kPosix) {
        return !path.empty() && path[0] == '/';
    }
    if (HasDrive(path, rules)) {
        return path.size() > 2 && IsSeparator(path[2], rules);
    }
    return path.size() >= 2 && IsSeparator(path[0], rules) && IsSeparator(path[1], rules);
}

size_t NameStart(std::string_view path, Rules rules) {
    const size_t root = RootLength(path, rules);
    // i is one past the byte looked at, so the unsigned counter can stop at a root of 0 without
    // wrapping. In "a/b" it finds the separator at i = 2, where the name begins.
    for (size_t i = path.size(); i > root; --i) {
        if (IsSeparator(path[i - 1], rules)) {
            return i;
        }
    }
    return root;
}

std::string_view BaseName(std::string_view path, Rules rules) {
    return path.substr(NameStart(path, rules));
}

std::string_view FolderPrefix(std::string_view path, Rules rules) {
    return path.substr(0, NameStart(path, rules));
}

std::string DirName(std::string_view path, Rules rules) {
    std::string_view folder = FolderPrefix(path, rules);
    if (folder.empty()) {
        return ".";
    }
    const size_t root = RootLength(folder, rules);
    // Repeated separators go too ("a//b" gives "a"), but the root stops the loop, so "/x" gives
    // "/" and not an empty text.
    while (folder.size() > root && IsSeparator(folder.back(), rules)) {
        folder.remove_suffix(1);
    }
    return std::string(folder);
}

std::string Join(std::string_view folder, std::string_view name, Rules rules) {
    std::string path(folder);
    if (!folder.empty() && !EndsAsFolder(folder, rules)) {
        char separator = rules == Rules::kWindows ? '\\' : '/';
        // The last separator decides when both kinds are present: under Windows rules "C:/a\b" is
        // continued with '\', and "C:/a" with '/'.
        for (size_t i = folder.size(); i > 0; --i) {
            if (IsSeparator(folder[i - 1], rules)) {
                separator = folder[i - 1];
                break;
            }
        }
        path += separator;
    }
    path += name;
    return path;
}

std::string_view Stem(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string_view Extension(std::string_view path, Rules rules) {
    const std::string_view base = BaseName(path, rules);
    const std::string_view stem = Stem(base);
    // Equal sizes mean that Stem cut nothing. Otherwise a dot follows the stem, so the start is at
    // most base.size() and substr cannot throw. "x." gives an empty extension, just as "x" does.
    return stem.size() == base.size() ? std::string_view() : base.substr(stem.size() + 1);
}

std::vector<std::string> Parts(std::string_view path, Rules rules) {
    std::vector<std::string> parts;
    size_t at = RootLength(path, rules);
    while (at < path.size()) {
        size_t end = at;
        while (end < path.size() && !IsSeparator(path[end], rules)) {
            ++end;
        }
        const std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        // After the last part this may be one past the size, which the loop's < accepts. A ".." is
        // kept as a part, not resolved.
        at = end + 1;
    }
    return parts;
}

bool EndsAsFolder(std::string_view path, Rules rules) {
    if (path.empty()) {
        return false;
    }
    return IsSeparator(path.back(), rules) || (HasDrive(path, rules) && path.size() == 2);
}

}  // namespace libde4::paths
