// The library's system layer on Windows itself: UTF-8 names through the
// wide-character calls, errno from the system's errors, file identity from
// the volume and file index, replacing renames, the disk's spelling of a
// name, 64-bit positions.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "system/files.h"
#include "system/paths.h"

namespace {

namespace sys = libde4::sys;
namespace fs = std::filesystem;

// A fresh folder, removed at the end; its path in UTF-8.
class Folder {
public:
    // The process id keeps parallel runs apart and the tick count tells apart folders made at
    // different times by one process. A folder that cannot be made throws, which fails the test
    // before it touches a file.
    Folder() {
        const fs::path base =
            fs::temp_directory_path() / ("de4sys-" + std::to_string(GetCurrentProcessId()) + "-" +
                                         std::to_string(GetTickCount64()));
        fs::create_directories(base);
        path_ = base;
    }
    // The overload with an error code does not throw for a file system error, which matters
    // because an exception leaving a destructor would end the program.
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // `name` (UTF-8) in the folder, with a backslash.
    std::string operator/(const std::string& name) const {
        // u8string holds char8_t, so the bytes are copied one by one into a plain string. An empty
        // name gives the folder's path with a backslash at its end, a form several tests use on
        // purpose.
        const std::u8string folder = path_.u8string();
        return std::string(folder.begin(), folder.end()) + "\\" + name;
    }

private:
    fs::path path_;
};

// CreateNew refuses a name that exists, so each call needs a new one. The path is returned so that
// a test can create a file and keep its name in one statement.
std::string Write(const std::string& path, const std::string& bytes) {
    const int fd = sys::CreateNew(path, 0644);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) {
        EXPECT_EQ(_write(fd, bytes.data(), static_cast<unsigned>(bytes.size())),
                  static_cast<int>(bytes.size()));
        sys::Close(fd);
    }
    return path;
}

// One call reads at most 256 bytes from the start, enough for the short contents used here.
// Failures come back as text in angle brackets, so a failed comparison shows which step went
// wrong.
std::string Read(const std::string& path) {
    const int fd = sys::OpenRead(path);
    if (fd < 0) {
        return "<cannot open>";
    }
    char buffer[256];
    const int64_t n = sys::ReadAt(fd, buffer, sizeof buffer, 0);
    sys::Close(fd);
    return n < 0 ? "<cannot read>" : std::string(buffer, static_cast<size_t>(n));
}

TEST(WindowsSystemLayer, AnyNameInUtf8OpensListsAndComesBackInUtf8) {
    Folder dir;
    // The name is written as bytes so that the encoding of the source file cannot alter it: seven
    // Greek letters of two bytes each, then the extension.
    const std::string greek = "\xce\xa0\xce\x95\xce\x9b\xce\x91\xce\xa4\xce\x95\xce\xa3.DBD";
    Write(dir / greek, "data");
    EXPECT_EQ(Read(dir / greek), "data");
    std::vector<sys::FolderEntry> entries;
    ASSERT_EQ(sys::ListFolder(dir / "", &entries), 0);
    // A count of one also shows that the entries "." and ".." are left out of the listing.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, greek);
    EXPECT_EQ(entries[0].type, sys::FileType::kFile);
    // The extension in the other case opens it (as the filter asks for
    // NAME.dbm); the disk's spelling comes back.
    EXPECT_EQ(
        sys::NameAsStored(dir / "\xce\xa0\xce\x95\xce\x9b\xce\x91\xce\xa4\xce\x95\xce\xa3.dbd"),
        greek);
    // Just the last part of the path is compared, because the folders above it may be spelled
    // differently from what the test passed in.
    const std::string real = sys::RealPath(dir / greek);
    EXPECT_EQ(libde4::paths::BaseName(real), greek);
    EXPECT_TRUE(libde4::paths::IsAbsolute(real));
}

TEST(WindowsSystemLayer, TheSystemsErrorsReadAsErrnoForTheCommonCauses) {
    Folder dir;
    // Cleared first, so that a value left by an earlier call cannot pass for the one OpenRead
    // sets.
    errno = 0;
    EXPECT_EQ(sys::OpenRead(dir / "missing.DBD"), -1);
    EXPECT_EQ(errno, ENOENT);
    // Windows has separate errors for a missing file and a missing folder on the way to it; both
    // must read as ENOENT.
    EXPECT_EQ(sys::OpenRead(dir / "no\\such\\folder.DBD"), -1);
    EXPECT_EQ(errno, ENOENT);
    fs::create_directory(fs::u8path(dir / "sub"));
    // Windows answers a plain open of a folder with "access denied", so EISDIR shows that the
    // layer tells a folder from a file that may not be read.
    EXPECT_EQ(sys::OpenRead(dir / "sub"), -1);
    EXPECT_EQ(errno, EISDIR);
    const std::string file = Write(dir / "X.DBD", "x");
    EXPECT_EQ(sys::CreateNew(file, 0644), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(sys::MakeFolder(dir / "sub"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(sys::ErrorText(ENOENT), std::string(strerror(ENOENT)));
}

TEST(WindowsSystemLayer, OneFileUnderEverySpellingHasOneIdentity) {
    Folder dir;
    const std::string a = Write(dir / "A.DBD", "same");
    const std::string b = Write(dir / "B.DBD", "same");
    sys::FileId idA, idB, idLower, idSlashes;
    ASSERT_TRUE(sys::Identity(a, &idA));
    ASSERT_TRUE(sys::Identity(b, &idB));
    ASSERT_TRUE(sys::Identity(dir / "a.dbd", &idLower));
    // The same path with forward slashes, which Windows accepts as separators too.
    std::string slashes = a;
    for (char& c : slashes) {
        c = c == '\\' ? '/' : c;
    }
    ASSERT_TRUE(sys::Identity(slashes, &idSlashes));
    EXPECT_NE(idA, idB);  // same bytes, other file
    EXPECT_EQ(idA, idLower);
    EXPECT_EQ(idA, idSlashes);
    sys::FileId folder, folderAgain;
    // Folders have an identity as well, and a trailing backslash or a "." must not change it.
    ASSERT_TRUE(sys::Identity(dir / "", &folder));
    ASSERT_TRUE(sys::Identity(dir / ".", &folderAgain));
    EXPECT_EQ(folder, folderAgain);
    EXPECT_NE(folder, idA);
}

TEST(WindowsSystemLayer, AFinishedFileReplacesTheOldOneAndOpenFilesCanBeRemoved) {
    Folder dir;
    const std::string old = Write(dir / "out.csv", "old");
    // CreateTemporary takes the name by reference and replaces the X's with the name it really
    // used, so the string has to be a variable and is valid for the later calls.
    std::string temp = dir / ".out.csv.de4-XXXXXX";
    const int fd = sys::CreateTemporary(temp);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(temp.find("XXXXXX"), std::string::npos);
    ASSERT_EQ(_write(fd, "new", 3), 3);
    // A library opens the temporary by name while it is open here.
    FILE* again = _wfopen(fs::u8path(temp).wstring().c_str(), L"ab");
    // This open works only if the descriptor held above shares the file for writing, which Windows
    // leaves to whoever opened it first.
    ASSERT_NE(again, nullptr);
    fclose(again);
    ASSERT_EQ(sys::Close(fd), 0);
    ASSERT_EQ(sys::RenameReplacing(temp, old), 0);  // rename() refuses: EEXIST
    EXPECT_EQ(Read(old), "new");
    // The stop handler removes a file that is still open.
    const int open = sys::OpenRead(old);
    ASSERT_GE(open, 0);
    // Removing an open file needs the delete sharing that OpenRead must have asked for. The name
    // may remain until the last handle is closed, so its absence is checked after Close.
    EXPECT_EQ(sys::RemoveFile(old), 0);
    sys::Close(open);
    EXPECT_FALSE(fs::exists(fs::u8path(old)));
}

TEST(WindowsSystemLayer, PathsLongerThanMaxPathWorkAsAnyOther) {
    Folder dir;
    // Adding an empty name ends the path with a backslash, which is taken off because the loop
    // puts one before each new part.
    std::string deep = dir / "";
    deep.pop_back();
    // Each round adds 61 characters until the path is at least 400 long, well beyond the 260 of
    // MAX_PATH, while each part stays below the limit for a single name. The levels are made one
    // at a time, and the assertion stops at the first that fails.
    while (deep.size() < 400) {
        deep += "\\" + std::string(60, 'd');
        ASSERT_EQ(sys::MakeFolder(deep), 0) << deep.size();
    }
    const std::string file = Write(deep + "\\X.DBD", "deep");
    EXPECT_EQ(Read(file), "deep");
    std::vector<sys::FolderEntry> entries;
    EXPECT_EQ(sys::ListFolder(deep, &entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "X.DBD");
    sys::FileId id;
    EXPECT_TRUE(sys::Identity(file, &id));
    EXPECT_EQ(sys::RealPath(file).rfind("\\\\?\\", 0), std::string::npos);  // the plain form
    EXPECT_EQ(sys::RenameReplacing(file, deep + "\\Y.DBD"), 0);
    EXPECT_EQ(sys::RemoveFile(deep + "\\Y.DBD"), 0);
}

TEST(WindowsSystemLayer, SizesAndPositionsBeyondFourGigabytesAreExact) {
    Folder dir;
    const std::string path = dir / "big.dbm";
    // This is 5368709127. Cut to 32 bits it would become 1073741831, a position inside the empty
    // gap, so the read below would not find "Z!" there.
    const int64_t beyond = (int64_t{5} << 30) + 7;
    {
        // The stream lives in its own block so that it is flushed and closed before the file is
        // opened again. Seeking past the end and writing two bytes makes the file beyond + 2 bytes
        // long.
        std::ofstream out(fs::u8path(path), std::ios::binary);
        out.seekp(beyond);
        out << "Z!";
    }
    const int fd = sys::OpenRead(path);
    ASSERT_GE(fd, 0);
    sys::FileStatus st;
    ASSERT_TRUE(sys::Status(fd, &st));
    EXPECT_EQ(st.size, beyond + 2);
    char got[4] = {};
    // Four bytes are asked for but two are left, so a short count is the right answer. A read that
    // starts exactly at the end gives 0 and not an error.
    EXPECT_EQ(sys::ReadAt(fd, got, sizeof got, beyond), 2);
    EXPECT_EQ(std::string(got, 2), "Z!");
    EXPECT_EQ(sys::ReadAt(fd, got, sizeof got, beyond + 2), 0);
    sys::Close(fd);
}

}  // namespace
