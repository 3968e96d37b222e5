// The listings a share walk makes ahead: a deep folder is listed ahead level
// by level, never more listings at once than the station allows, and each
// folder listed once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "scanning/folder_lister.h"
#include "tests/scanning/scan_test_support.h"

namespace tovak {
namespace {

using Clock = std::chrono::steady_clock;

class FolderListerTest : public testing::ScanFixture {
protected:
    size_t TimesListed(const std::string& path) {
        return static_cast<size_t>(std::count(network_->listed.begin(), network_->listed.end(), path));
    }
    // Waits (with a deadline) until the provider was asked for `path`.
    bool WaitListed(const std::string& path) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_until(lock, Clock::now() + std::chrono::seconds(20),
                                   [&] { return std::find(seen_.begin(), seen_.end(), path) != seen_.end(); });
    }
    void Seen(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(path);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
};

TEST_F(FolderListerTest, TheSubfoldersOfAFolderListedAheadAreListedBeforeTheWalkComesDownToThem) {
    File("WORK/PC1/docs/a/b/c/d/e/deep.txt");
    File("WORK/PC1/docs/a/side/f.txt");
    network_->before_listing = [&](const std::string& path) { Seen(path); };
    auto lister = CreateFolderLister(context_, "PC1", 3);
    // The walk is about to take the share root: nothing else is known yet.
    lister->Ahead({u"\\\\PC1\\docs"});
    // Every level below is listed ahead without the walk asking: each is
    // known only from the listing of the one above it.
    EXPECT_TRUE(WaitListed("\\\\PC1\\docs\\a\\b\\c\\d\\e"));
    EXPECT_TRUE(WaitListed("\\\\PC1\\docs\\a\\side"));
    // The walk then takes them in its order: each listing is the one made
    // ahead, the provider is not asked again.
    const std::vector<std::u16string> order = {u"\\\\PC1\\docs",           u"\\\\PC1\\docs\\a",
                                               u"\\\\PC1\\docs\\a\\b",      u"\\\\PC1\\docs\\a\\b\\c",
                                               u"\\\\PC1\\docs\\a\\b\\c\\d", u"\\\\PC1\\docs\\a\\b\\c\\d\\e",
                                               u"\\\\PC1\\docs\\a\\side"};
    for (const std::u16string& path : order) {
        const FolderListing listing = lister->Take(path);
        EXPECT_TRUE(listing.listed) << platform::WideToUtf8(path);
        EXPECT_FALSE(listing.entries.empty()) << platform::WideToUtf8(path);
    }
    lister.reset();
    for (const std::u16string& path : order) EXPECT_EQ(TimesListed(platform::WideToUtf8(path)), 1u) << platform::WideToUtf8(path);
}

TEST_F(FolderListerTest, NoMoreListingsAtOnceThanTheStationAllowsTheWalksOwnIncluded) {
    constexpr int kListings = 4;
    constexpr int kFolders = 20;
    std::vector<std::u16string> folders;
    for (int i = 0; i < kFolders; ++i) {
        File("WORK/PC1/docs/f" + std::to_string(i) + "/x.txt", std::string(static_cast<size_t>(i), 'x'));
        folders.push_back(u"\\\\PC1\\docs\\f" + platform::Utf8ToWide(std::to_string(i)));
    }
    int in_flight = 0;
    int started = 0;
    int most = 0;
    // Each listing waits until the allowed number are in flight together (or
    // no more can start), so that the bound is reached, then all go on.
    network_->before_listing = [&](const std::string&) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++in_flight;
        ++started;
        most = std::max(most, in_flight);
        changed_.notify_all();
        changed_.wait_until(lock, Clock::now() + std::chrono::seconds(10),
                            [&] { return in_flight >= kListings || started == kFolders; });
        --in_flight;
    };
    auto lister = CreateFolderLister(context_, "PC1", kListings);
    for (int i = 0; i < kFolders; ++i) {
        // As the walk does: the folder it takes first, then those after it.
        lister->Ahead(std::vector<std::u16string>(folders.begin() + i, folders.end()));
        const FolderListing listing = lister->Take(folders[static_cast<size_t>(i)]);
        ASSERT_TRUE(listing.listed);
        ASSERT_EQ(listing.entries.size(), 3u);  // ".", "..", x.txt
    }
    lister.reset();
    EXPECT_EQ(most, kListings);
    EXPECT_EQ(network_->listed.size(), static_cast<size_t>(kFolders));
}

}  // namespace
}  // namespace tovak
