// Paths parted and joined under both sets of rules: every case runs here
// for the Windows rules too, which the Windows build uses natively.
#include "system/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using libde4::paths::Rules;
namespace paths = libde4::paths;

// Each row holds the path, the rules to read it by, and the answers of the four functions the loop
// below calls. A new row must satisfy folderPrefix + baseName == path, because the loop checks
// that sum as well.
struct Case {
    const char* path;
    Rules rules;
    const char* folderPrefix;  // what a name in the same folder is appended to
    const char* dirName;
    const char* baseName;
    // Under the Windows rules a path is absolute only with both a drive and a separator after it,
    // or as a share. "C:out.csv" depends on the drive's current folder and "\X.DBD" on the current
    // drive, so both are false.
    bool absolute;
};

const Rules P = Rules::kPosix;
const Rules W = Rules::kWindows;

// The prefix keeps the separators as written and the directory name drops them, except those that
// belong to the root: "/a//X.DBD" gives "/a//" and "/a", but "/X.DBD" gives "/" twice. Where the
// path has no folder, the prefix is empty and the directory name is ".".
const Case kCases[] = {
    {"X.DBD", P, "", ".", "X.DBD", false},
    {"a/b/X.DBD", P, "a/b/", "a/b", "X.DBD", false},
    {"/X.DBD", P, "/", "/", "X.DBD", true},
    {"/a//X.DBD", P, "/a//", "/a", "X.DBD", true},
    {"a/", P, "a/", "a", "", false},
    {"/", P, "/", "/", "", true},
    // A backslash is a character of a POSIX name.
    {"a\\X.DBD", P, "", ".", "a\\X.DBD", false},
    {"C:\\out.csv", P, "", ".", "C:\\out.csv", false},
    // Windows: both separators, drives, shares.
    {"a\\b\\X.DBD", W, "a\\b\\", "a\\b", "X.DBD", false},
    {"a/b\\X.DBD", W, "a/b\\", "a/b", "X.DBD", false},
    {"a\\b/X.DBD", W, "a\\b/", "a\\b", "X.DBD", false},
    {"C:\\out.csv", W, "C:\\", "C:\\", "out.csv", true},
    {"C:/out.csv", W, "C:/", "C:/", "out.csv", true},
    {"C:out.csv", W, "C:", "C:", "out.csv", false},
    {"C:", W, "C:", "C:", "", false},
    {"C:\\", W, "C:\\", "C:\\", "", true},
    {"C:\\tmp\\x\\", W, "C:\\tmp\\x\\", "C:\\tmp\\x", "", true},
    {"\\X.DBD", W, "\\", "\\", "X.DBD", false},
    {"\\\\server\\share\\x.csv", W, "\\\\server\\share\\", "\\\\server\\share\\", "x.csv", true},
    {"\\\\server\\share\\d\\x.csv", W, "\\\\server\\share\\d\\", "\\\\server\\share\\d", "x.csv",
     true},
    {"//server/share/x.csv", W, "//server/share/", "//server/share/", "x.csv", true},
    {"\\\\server\\share", W, "\\\\server\\share", "\\\\server\\share", "", true},
    {"\\\\?\\C:\\x.csv", W, "\\\\?\\C:\\", "\\\\?\\C:\\", "x.csv", true},
    // The drive letter is one letter; "1:" and "CC:" are names.
    {"1:x", W, "", ".", "1:x", false},
};

TEST(Paths, PartAPathAtItsLastSeparatorAndNeverInsideItsRoot) {
    for (const Case& c : kCases) {
        // The rules belong in the trace because "C:\out.csv" stands in the table twice: one plain
        // name under POSIX, a drive's root and a name under Windows.
        SCOPED_TRACE(std::string(c.path) + (c.rules == W ? " (Windows)" : " (POSIX)"));
        EXPECT_EQ(paths::FolderPrefix(c.path, c.rules), c.folderPrefix);
        EXPECT_EQ(paths::DirName(c.path, c.rules), c.dirName);
        EXPECT_EQ(paths::BaseName(c.path, c.rules), c.baseName);
        EXPECT_EQ(paths::IsAbsolute(c.path, c.rules), c.absolute);
        // A folder's prefix and its name give the path back.
        EXPECT_EQ(std::string(paths::FolderPrefix(c.path, c.rules)) +
                      std::string(paths::BaseName(c.path, c.rules)),
                  c.path);
    }
}

TEST(Paths, JoinAddsTheFoldersOwnSeparatorAndNoneAfterADrive) {
    struct Join {
        const char* folder;
        Rules rules;
        const char* joined;  // with "X.DBD"
    };
    // A folder that already holds a separator gets the same kind again, so "a/b" gains a slash
    // even under the Windows rules, and "a" without one gains a backslash. "a\" under POSIX still
    // needs a slash, since its backslash is part of the name. "C:" gains nothing: "C:\X.DBD" would
    // be a file in the drive's root, not in its current folder.
    const Join kJoins[] = {
        {"", P, "X.DBD"},
        {"a", P, "a/X.DBD"},
        {"a/", P, "a/X.DBD"},
        {"/", P, "/X.DBD"},
        {"a\\", P, "a\\/X.DBD"},
        {"a", W, "a\\X.DBD"},
        {"a/b", W, "a/b/X.DBD"},
        {"a\\b", W, "a\\b\\X.DBD"},
        {"a\\", W, "a\\X.DBD"},
        {"a/", W, "a/X.DBD"},
        {"C:", W, "C:X.DBD"},
        {"C:\\", W, "C:\\X.DBD"},
        {"\\\\server\\share", W, "\\\\server\\share\\X.DBD"},
    };
    for (const Join& j : kJoins) {
        SCOPED_TRACE(std::string(j.folder) + (j.rules == W ? " (Windows)" : " (POSIX)"));
        EXPECT_EQ(paths::Join(j.folder, "X.DBD", j.rules), j.joined);
        // Parting must undo joining, also for "C:X.DBD", where the folder ends at the colon and no
        // separator marks the place.
        EXPECT_EQ(paths::BaseName(paths::Join(j.folder, "X.DBD", j.rules), j.rules), "X.DBD");
    }
}

TEST(Paths, TheExtensionIsAfterTheLastDotOfTheNameNotOfAFolder) {
    EXPECT_EQ(paths::Extension("out.csv", P), "csv");
    EXPECT_EQ(paths::Extension("a.b/out", P), "");
    EXPECT_EQ(paths::Extension("a.b\\out", W), "");
    // With no separator in it under POSIX, "a.b\out" is one name, and its last dot is the one
    // after "a".
    EXPECT_EQ(paths::Extension("a.b\\out", P), "b\\out");
    EXPECT_EQ(paths::Extension("C:out.xlsx", W), "xlsx");
    EXPECT_EQ(paths::Extension(".csv", P), "");  // a hidden file's name, no extension
    EXPECT_EQ(paths::Extension("x.tar.gz", P), "gz");
    // Only the last extension goes. A leading dot starts no extension, so ".DBD" is its own stem,
    // in step with the empty extension of ".csv" above.
    EXPECT_EQ(paths::Stem("a.b.DBD"), "a.b");
    EXPECT_EQ(paths::Stem(".DBD"), ".DBD");
    EXPECT_EQ(paths::Stem("NAME"), "NAME");
}

TEST(Paths, PartsLeaveOutTheRootEmptyPartsAndDots) {
    using V = std::vector<std::string>;
    // The doubled slash and the one at the end would each give an empty part if every separator
    // simply split the text.
    EXPECT_EQ(paths::Parts("/a//b/./c/", P), (V{"a", "b", "c"}));
    EXPECT_EQ(paths::Parts("a\\b", P), (V{"a\\b"}));
    EXPECT_EQ(paths::Parts("C:\\tmp\\x", W), (V{"tmp", "x"}));
    // The drive is left out whether or not a separator follows it, so the parts alone do not tell
    // "C:tmp/x" from "C:\tmp\x".
    EXPECT_EQ(paths::Parts("C:tmp/x", W), (V{"tmp", "x"}));
    // Server and share together are the root; the parts begin after both.
    EXPECT_EQ(paths::Parts("\\\\server\\share\\d\\e", W), (V{"d", "e"}));
    EXPECT_EQ(paths::Parts("", P), V{});
}

TEST(Paths, AFolderByItsFormEndsInASeparatorOrIsABareDrive) {
    EXPECT_TRUE(paths::EndsAsFolder("out/", P));
    EXPECT_FALSE(paths::EndsAsFolder("out\\", P));
    EXPECT_TRUE(paths::EndsAsFolder("out\\", W));
    // A bare drive counts because a name can be appended to it directly, just as Join does. "D:x"
    // already has a name after the drive.
    EXPECT_TRUE(paths::EndsAsFolder("D:", W));
    EXPECT_FALSE(paths::EndsAsFolder("D:", P));
    EXPECT_FALSE(paths::EndsAsFolder("D:x", W));
    EXPECT_FALSE(paths::EndsAsFolder("", W));
}

}  // namespace
