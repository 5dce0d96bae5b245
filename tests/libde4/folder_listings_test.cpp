// Finding companions in folders of many databases: a folder is read at
// most once by a run, whatever the threads and the names it goes by, and
// a companion of the exact name needs no reading at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "reading/document_reader.h"
#include "reading/folder_listings.h"
#include "run_de4.h"

namespace libde4test {
namespace {

using namespace libde4;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(FolderListings, AFolderIsReadOnceByAllThreadsUnderAnyName) {
    TempDir dir;
    for (const char* name : {"SALES.DBM", "sales.dbm", "Sales.Dbd", "OTHER.DBM", "x"}) {
        dir.Write(name, std::string("x"));
    }
    ASSERT_EQ(::mkdir((dir / "SALES.DIR").c_str(), 0777), 0);
    FolderListings listings;
    std::vector<std::vector<std::string>> got(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
            const std::string names[] = {dir.path(), dir.path() + "/", dir.path() + "/."};
            got[t] = listings.MatchesIgnoringCase(names[t % 3], "SALES.dbm");
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const auto& matches : got) {
        EXPECT_THAT(matches, ElementsAre("SALES.DBM", "sales.dbm"));
    }
    EXPECT_THAT(listings.MatchesIgnoringCase(dir.path(), "sales.dbd"), ElementsAre("Sales.Dbd"));
    EXPECT_THAT(listings.MatchesIgnoringCase(dir.path(), "SALES.DB"), IsEmpty());
    EXPECT_THAT(listings.MatchesIgnoringCase(dir.path(), "SALES.DBMX"), IsEmpty());
    EXPECT_EQ(listings.foldersRead(), 1u);

    // Sorted by name, with what readdir said each entry is.
    const FolderListings::Listing& listing = listings.Of(dir.path());
    std::vector<std::string> names;
    for (const auto& e : listing.entries) {
        names.push_back(e.name + (e.type == libde4::sys::FileType::kDirectory ? "/" : ""));
    }
    EXPECT_THAT(names, ElementsAre("OTHER.DBM", "SALES.DBM", "SALES.DIR/", "Sales.Dbd",
                                   "sales.dbm", "x"));
    EXPECT_EQ(listing.error, 0);

    const FolderListings::Listing& none = listings.Of(dir / "missing");
    EXPECT_EQ(none.error, ENOENT);
    EXPECT_THAT(none.entries, IsEmpty());
    EXPECT_EQ(listings.foldersRead(), 2u);
}

TEST(FolderListings, TheExactNamesTheFilterAsksForComeFirst) {
    TempDir dir;
    for (const char* name : {"SALES.DBD", "SALES.DBM", "sales.dbm", "MIXED.DBD", "mixed.dbm",
                             "Two.DBD", "two.dbm", "TWO.Dbm"}) {
        dir.Write(name, std::string("x"));
    }
    FolderListings listings;
    // The filter asks for SALES.dbm, then SALES.DBM: the second exists
    // exactly, and wins without a listing however many files match.
    DocumentFiles sales(dir / "SALES.DBD", &listings);
    EXPECT_EQ(sales.Resolve("SALES.dbm"), dir / "SALES.DBM");
    EXPECT_EQ(listings.foldersRead(), 0u);

    DocumentFiles mixed(dir / "MIXED.DBD", &listings);
    EXPECT_EQ(mixed.Resolve("MIXED.dbm"), dir / "mixed.dbm");
    EXPECT_EQ(listings.foldersRead(), 1u);

    DocumentFiles two(dir / "Two.DBD", &listings);
    EXPECT_EQ(two.Resolve("Two.dbm"), "");
    EXPECT_EQ(two.Resolve("Two.DBM"), "");
    EXPECT_THAT(two.ambiguous(), ElementsAre("Two.dbm (TWO.Dbm, two.dbm)",
                                             "Two.DBM (TWO.Dbm, two.dbm)"));
    EXPECT_EQ(listings.foldersRead(), 1u);
}

// Through the filter: many documents of one folder, read with one
// listing between them; with exact companions, with none.
TEST(FolderListings, DocumentsOfOneFolderShareOneReading) {
    TempDir dir;
    const FilterLibrary filter(DE4_FILTER_LIB);
    // Definition file and data file.
    std::vector<std::pair<std::string, std::string>> exact;
    std::vector<std::pair<std::string, std::string>> mixed;
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        exact.emplace_back(Install(dir, SmallDatabase(), "E" + n + ".DBD", "E" + n + ".DBM"),
                           dir / ("E" + n + ".DBM"));
        mixed.emplace_back(Install(dir, SmallDatabase(), "M" + n + ".DBD", "m" + n + ".dbm"),
                           dir / ("m" + n + ".dbm"));
    }
    FolderListings listings;
    auto openAll = [&](const std::vector<std::pair<std::string, std::string>>& docs) {
        std::vector<std::thread> threads;
        for (const auto& [doc, data] : docs) {
            threads.emplace_back([&, doc = doc, data = data] {
                DocumentReader reader(filter, doc, &listings);
                reader.Open();
                EXPECT_EQ(reader.files().dataPath(), data);
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
    };
    openAll(exact);
    EXPECT_EQ(listings.foldersRead(), 0u);
    openAll(mixed);
    EXPECT_EQ(listings.foldersRead(), 1u);
}

}  // namespace
}  // namespace libde4test
