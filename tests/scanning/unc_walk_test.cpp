// The walk of a share through the Windows network provider, on a share that
// wine serves from $WINEPREFIX/dosdevices/unc/<station>/<share>: every file
// and folder of the tree reaches the database with its size and times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

#include "database/file_database.h"
#include "database/search_query.h"
#include "platform/error.h"
#include "platform/network.h"
#include "scanning/folder_walk.h"
#include "tests/scanning/scan_test_support.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;

class UncWalkTest : public testing::ScanFixture {};

TEST_F(UncWalkTest, AWineUncShareIsWalkedIntoTheDatabaseWithEveryItem) {
    if (platform::PathSeparator() != '\\') GTEST_SKIP() << "the Windows network provider is Windows only";
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') GTEST_SKIP() << "needs wine with WINEPREFIX set";
    const fs::path share = fs::path(std::string("Z:") + prefix) / "dosdevices" / "unc" / "tovak-walk-test" / "docs";
    fs::remove_all(share.parent_path());
    // A small office share: nested folders, an empty one, names with
    // blanks and non-ASCII letters.
    const std::map<std::string, size_t> files = {
        {"Budget 2025.xlsx", 1200}, {"HR/2024/Offer 2024-117 Northwind.docx", 300},
        {"HR/2024/Contract - Müller & Söhne.pdf", 77}, {"HR/readme.txt", 0}, {"Photos/IMG_4821.JPG", 4096}};
    for (const auto& [relative, size] : files) {
        const fs::path path = share / fs::path(std::u8string(relative.begin(), relative.end()));
        testing::WriteTextFile(path, std::string(size, 'x'));
    }
    fs::create_directories(share / "Empty");

    context_.network = platform::CreateLanProvider(platform::LanOptions{});
    ASSERT_NE(context_.network, nullptr);
    SearchQuery filter;
    filter.Compile(u".*");
    uint32_t error = 1;
    {
        FileDatabase db(db_folder_);
        ASSERT_TRUE(db.OpenForRebuild(0));
        EXPECT_EQ(WalkFolder(context_, db, filter, u"\\\\TOVAK-WALK-TEST\\docs", &error, true), WalkResult::kDone);
        EXPECT_EQ(error, 0u);
        ASSERT_TRUE(db.CommitRebuild());
    }

    // What the tree holds, as the walk names it.
    std::map<std::string, std::tuple<int64_t, int64_t>> expected;  // path -> size, write time
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(share)) {
        const std::u8string relative = fs::relative(entry.path(), share).u8string();
        std::string path = "docs\\" + std::string(relative.begin(), relative.end());
        std::replace(path.begin(), path.end(), '/', '\\');
        platform::FolderEntry described;
        const std::u8string parent = entry.path().parent_path().u8string();
        const std::u8string name = entry.path().filename().u8string();
        ASSERT_TRUE(platform::FindFolderEntry(std::string(parent.begin(), parent.end()),
                                              std::string(name.begin(), name.end()), &described));
        if (entry.is_directory()) {
            expected[path + "\\."] = {0, described.last_write_time};
        } else {
            expected[path] = {static_cast<int64_t>(entry.file_size()), described.last_write_time};
        }
    }
    std::map<std::string, std::tuple<int64_t, int64_t>> stored;
    for (const testing::StoredItem& item : testing::ReadDatabase(db_folder_)) {
        EXPECT_EQ(item.station, "TOVAK-WALK-TEST");
        stored[item.path] = {item.size, item.write_time};
    }
    EXPECT_EQ(stored.size(), files.size() + 4);  // and HR, HR\2024, Photos, Empty
    EXPECT_EQ(stored, expected);
    fs::remove_all(share.parent_path());
}

}  // namespace
}  // namespace tovak
