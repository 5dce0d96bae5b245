// Paths as text: where a path parts into its folder and its name, how a
// name is joined to a folder, which paths are absolute.
//
// Every place that splits or joins a path does it here, so that both
// sets of rules hold everywhere: POSIX ('/' only) and Windows ('/' and
// '\', a drive "C:", a UNC share "\\server\share"). The rules are a
// parameter (the native ones by default), so that the Windows rules are
// tested on any system. A path's root (its "/", "C:", "C:\",
// "\\server\share\") is never split: the folder of "C:\x" is "C:\", of
// "C:x" it is "C:" (the drive's working directory), of "/x" it is "/".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace libde4::paths {

enum class Rules { kPosix, kWindows };
#ifdef _WIN32
inline constexpr Rules kNative = Rules::kWindows;
#else
inline constexpr Rules kNative = Rules::kPosix;
#endif

bool IsSeparator(char c, Rules rules = kNative);

// How many bytes of `path` are its root: 0 for a relative path; "/" (and
// on Windows "\", "C:", "C:\", "\\server\share\", "//server/share").
size_t RootLength(std::string_view path, Rules rules = kNative);

// Absolute: the same file whatever the working directory ("/x"; on
// Windows "C:\x" and "\\server\share\x", but not "C:x" or "\x", which
// depend on the drive's or the process's working directory).
bool IsAbsolute(std::string_view path, Rules rules = kNative);

// Where the name begins: after the last separator or the root; 0 for a
// bare name.
size_t NameStart(std::string_view path, Rules rules = kNative);

// The last part: "b" of "a/b"; "x" of "C:x"; empty for a path that ends
// in a separator or is only a root.
std::string_view BaseName(std::string_view path, Rules rules = kNative);

// The folder part with its closing separator as written, empty for a bare
// name: "a/" of "a/b", "C:" of "C:x", "\\s\sh\" of "\\s\sh\x". A name
// appended to it is the name in that folder, as the user wrote it.
std::string_view FolderPrefix(std::string_view path, Rules rules = kNative);

// The folder as a path of its own: "." for a bare name, the root for a
// name in it ("/", "C:\", "C:"), otherwise without the closing separator.
std::string DirName(std::string_view path, Rules rules = kNative);

// `name` in `folder`: no separator added after one that is there or after
// a bare drive ("C:"); an empty folder gives the name. The separator added
// is the one the folder already uses ('\' on Windows when it has none).
std::string Join(std::string_view folder, std::string_view name, Rules rules = kNative);

// The name without its extension, cut at the last dot when that dot is not
// the name's first character ("a.b.DBD" → "a.b", ".DBD" stays), and the
// extension itself without its dot ("DBD"; empty when there is none).
std::string_view Stem(std::string_view name);
std::string_view Extension(std::string_view path, Rules rules = kNative);

// The parts after the root, without empty parts and ".": "a", "b" of
// "/a//b/./"; "tmp", "x" of "C:\tmp\x".
std::vector<std::string> Parts(std::string_view path, Rules rules = kNative);

// Whether the path names a folder by its form alone: it ends in a
// separator, or it is a bare drive ("C:").
bool EndsAsFolder(std::string_view path, Rules rules = kNative);

}  // namespace libde4::paths
