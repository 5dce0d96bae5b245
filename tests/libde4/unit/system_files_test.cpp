// The file system layer: identity, listings, exclusive creation and
// replacing, positions beyond 4 GiB.
#include "system/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

namespace sys = libde4::sys;
namespace fs = std::filesystem;
using de4unit::ScratchDir;

// A failed lookup is reported with its path, but the test goes on with a default id. ASSERT_TRUE
// cannot be used here, because it returns without a value.
sys::FileId IdOf(const std::string& path) {
    sys::FileId id;
    EXPECT_TRUE(sys::Identity(path, &id)) << path;
    return id;
}

// A file that cannot be opened reads as empty, so an empty result does not prove that the file
// exists.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SystemFiles, OneFileUnderAnyOfItsNamesHasOneIdentityAndTwoFilesTwo) {
    ScratchDir dir;
    const std::string a = dir.Touch("d/A.DBD", "a");
    const std::string b = dir.Touch("d/B.DBD", "a");  // same bytes, another file
    // Three ways to reach A.DBD follow: a second directory entry, a link to the file, and a link
    // to its folder. Identity must follow the links, or the last two would count as other files.
    fs::create_hard_link(a, dir / "hard.DBD");
    fs::create_symlink(a, dir / "soft.DBD");
    fs::create_directory_symlink(dir / "d", dir / "e");
    EXPECT_EQ(IdOf(a), IdOf(dir / "hard.DBD"));
    EXPECT_EQ(IdOf(a), IdOf(dir / "soft.DBD"));
    EXPECT_EQ(IdOf(a), IdOf(dir / "e/A.DBD"));
    EXPECT_NE(IdOf(a), IdOf(b));
    // The key must part two files just as the comparison of the ids does.
    EXPECT_NE(IdOf(a).Key(), IdOf(b).Key());
    // Folders too: one under several spellings and through a link.
    EXPECT_EQ(IdOf(dir / "d"), IdOf(dir / "d/./"));
    EXPECT_EQ(IdOf(dir / "d"), IdOf(dir / "e"));
    EXPECT_NE(IdOf(dir / "d"), IdOf(dir.path()));
    sys::FileId none;
    // A successful call need not reset errno, so it is cleared to make sure that ENOENT comes from
    // the call below.
    errno = 0;
    EXPECT_FALSE(sys::Identity(dir / "missing", &none));
    EXPECT_EQ(errno, ENOENT);
}

TEST(SystemFiles, AListingHasTheEntriesButDotsWithWhatTypeItTells) {
    ScratchDir dir;
    dir.Touch("f/X.DBD");
    fs::create_directory(dir / "f/sub");
    fs::create_symlink("X.DBD", dir / "f/link");
    std::vector<sys::FolderEntry> entries;
    // ListFolder returns the error number itself and 0 for success, unlike the calls further down
    // that return -1 and set errno.
    ASSERT_EQ(sys::ListFolder(dir / "f", &entries), 0);
    // A directory is read in no promised order. Sorted by bytes, the capital X comes before the
    // lower-case names, which the indexes below rely on.
    std::sort(entries.begin(), entries.end(),
              [](const auto& x, const auto& y) { return x.name < y.name; });
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "X.DBD");
    EXPECT_EQ(entries[1].name, "link");
    EXPECT_EQ(entries[2].name, "sub");
    // A file system may give no types (kUnknown); where it gives them,
    // they are these, and a link is never taken for what it names.
    const auto typeOr = [](sys::FileType t, sys::FileType want) {
        return t == sys::FileType::kUnknown || t == want;
    };
    EXPECT_TRUE(typeOr(entries[0].type, sys::FileType::kFile));
    EXPECT_TRUE(typeOr(entries[1].type, sys::FileType::kLink));
    EXPECT_TRUE(typeOr(entries[2].type, sys::FileType::kDirectory));
    entries.clear();
    EXPECT_EQ(sys::ListFolder(dir / "none", &entries), ENOENT);
    EXPECT_EQ(sys::ListFolder(dir / "f/X.DBD", &entries), ENOTDIR);
}

TEST(SystemFiles, ANewFileIsNeverOneThatIsThereAndAReplaceTakesTheOldOnesPlace) {
    ScratchDir dir;
    const std::string old = dir.Touch("out.csv", "old");
    errno = 0;
    EXPECT_EQ(sys::CreateNew(old, 0644), -1);
    EXPECT_EQ(errno, EEXIST);
    // The refused creation must not have truncated the file on its way.
    EXPECT_EQ(Contents(old), "old");

    // The temporary file lies beside its target because a rename works only within one file
    // system. CreateTemporary writes the chosen name into this string, which from then on is the
    // file's path.
    std::string pattern = dir / ".out.csv.de4-XXXXXX";
    const int fd = sys::CreateTemporary(pattern);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pattern.find("XXXXXX"), std::string::npos);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ASSERT_EQ(sys::Close(fd), 0);
    ASSERT_EQ(sys::RenameReplacing(pattern, old), 0);  // over an existing file
    EXPECT_EQ(Contents(old), "new");
    EXPECT_FALSE(fs::exists(pattern));

    EXPECT_EQ(sys::RemoveFile(old), 0);
    EXPECT_EQ(sys::RemoveFile(old), -1);
    // errno still belongs to the failed removal just above; a call put between the two lines could
    // change it.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(sys::MakeFolder(dir / "made"), 0);
    EXPECT_TRUE(sys::IsDirectory(dir / "made"));
    // A folder that is already there is a failure here, so a caller content with an existing one
    // has to accept EEXIST itself.
    EXPECT_EQ(sys::MakeFolder(dir / "made"), -1);
    EXPECT_EQ(errno, EEXIST);
}

TEST(SystemFiles, SizesAndPositionsBeyondFourGigabytesAreExact) {
    ScratchDir dir;
    const std::string path = dir.Touch("big.dbm");
    // The value is 5368709127. Cut to 32 bits it would be 1073741831, a place in the gap before
    // the text, where a read gives zeros instead of "Z!". The 5 is widened before the shift, which
    // would overflow an int.
    const int64_t far = (int64_t{5} << 30) + 7;  // past 2^32 and 2^31
    {
        // Seeking past the end leaves a gap that many file systems store without using disk space
        // for it. The block closes the stream, so the bytes are written out before the file is
        // opened for reading.
        std::ofstream out(path, std::ios::binary);
        out.seekp(far);
        out << "Z!";
    }
    const int fd = sys::OpenRead(path);
    ASSERT_GE(fd, 0);
    sys::FileStatus st;
    ASSERT_TRUE(sys::Status(fd, &st));
    EXPECT_EQ(st.type, sys::FileType::kFile);
    EXPECT_EQ(st.size, far + 2);
    char got[4] = {};
    // Four bytes are asked for and two are left, so the short count is the answer and not a
    // failure.
    EXPECT_EQ(sys::ReadAt(fd, got, sizeof got, far), 2);
    EXPECT_EQ(std::string(got, 2), "Z!");
    EXPECT_EQ(sys::ReadAt(fd, got, sizeof got, far + 2), 0);  // the end
    sys::Close(fd);
}

TEST(SystemFiles, ARealPathIsAbsoluteWithLinksAndDotsResolved) {
    ScratchDir dir;
    const std::string file = dir.Touch("d/X.DBD");
    fs::create_directory_symlink(dir / "d", dir / "e");
    // The link is followed before the dots apply: "e" leads to "d", and ".." from there to the
    // scratch directory.
    const std::string real = sys::RealPath(dir / "e/../d/X.DBD");
    EXPECT_EQ(real, sys::RealPath(file));
    // The expected path comes from canonical and not from the scratch path, since the temporary
    // directory may itself be reached through a link.
    EXPECT_EQ(real, fs::canonical(file).string());
    EXPECT_EQ(sys::RealPath(dir / "e/X.DBD"), real);
    // Failure shows only as an empty string, so a caller has to test for it before using the path.
    EXPECT_EQ(sys::RealPath(dir / "missing"), "");
}

}  // namespace
