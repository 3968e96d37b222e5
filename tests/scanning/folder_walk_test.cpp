#include "scanning/folder_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "base/text_helpers.h"
#include "database/file_database.h"
#include "database/search_query.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "tests/scanning/scan_test_support.h"
#include "tests/support/fixed_clock.h"

namespace tovak {
namespace {

using testing::Paths;
using testing::ReadDatabase;
using testing::StoredItem;

constexpr int64_t k2009 = 1230768000000;  // Thu, 01 Jan 2009 00:00:00 GMT

// lan/WORK/PC1/docs/{a.txt, b.log, sub/{c.txt, deeper/d.txt}, empty/}
class FolderWalkTest : public testing::ScanFixture {
protected:
    // The contents differ in length (3, 2, 1 and 4 bytes), so a size check also tells which file
    // an item came from.
    void SetUp() override {
        ScanFixture::SetUp();
        File("WORK/PC1/docs/a.txt", "aaa");
        File("WORK/PC1/docs/b.log", "bb");
        File("WORK/PC1/docs/sub/c.txt", "c");
        File("WORK/PC1/docs/sub/deeper/d.txt", "dddd");
        Folder("WORK/PC1/docs/empty");
        Exts(u".*");
    }

    void Exts(std::u16string_view mask) { filter_.Compile(mask); }

    struct Walked {
        int result = -1;
        uint32_t error = 0;
        std::vector<StoredItem> items;
    };

    // Walks `path` into a new database and commits it.
    Walked Walk(const std::u16string& path) {
        Walked walked;
        {
            FileDatabase db(db_folder_);
            EXPECT_TRUE(db.OpenForRebuild(0));
            walked.error = 12345;
            walked.result = static_cast<int>(WalkFolder(context_, db, filter_, path, &walked.error, false));
            EXPECT_TRUE(db.CommitRebuild());
        }
        walked.items = ReadDatabase(db_folder_);
        return walked;
    }

    testing::FixedClock clock_{k2009};
    SearchQuery filter_;
};

TEST_F(FolderWalkTest, IndexesEveryItemDepthFirstAndTheShareRootHasNoDotItem) {
    const Walked walked = Walk(u"\\\\PC1\\docs");
    EXPECT_EQ(walked.result, 0);
    EXPECT_EQ(walked.error, 0u);
    // Each folder's entries in listing order, then its subfolders; every
    // subfolder stands for itself with an item named ".", the share root
    // does not.
    EXPECT_EQ(Paths(walked.items), (std::vector<std::string>{
                                       "PC1:docs\\a.txt",
                                       "PC1:docs\\b.log",
                                       "PC1:docs\\empty\\.",
                                       "PC1:docs\\sub\\.",
                                       "PC1:docs\\sub\\c.txt",
                                       "PC1:docs\\sub\\deeper\\.",
                                       "PC1:docs\\sub\\deeper\\d.txt",
                                   }));
    // Four files plus the "." items of empty, sub and deeper.
    EXPECT_EQ(context_.scan_items.load(), 7);
    EXPECT_EQ(walked.items[0].size, 3);
    EXPECT_EQ(walked.items[6].size, 4);
    const auto scan_time = static_cast<FileTime>(platform::FileTimeFromUnixMs(k2009));
    for (const StoredItem& item : walked.items) EXPECT_EQ(item.scan_time, scan_time) << item.path;
    // The times are the listing's own.
    platform::NetFolderEntry listed;
    // Copies the entry, then returns false to end the listing; true asks for the next one.
    network_->inner().ListFolder(u"\\\\PC1\\docs", [&](const platform::NetFolderEntry& entry) {
        if (entry.name != u"a.txt") return true;
        listed = entry;
        return false;
    });
    // Without this, two zero times would pass as equal below.
    EXPECT_NE(listed.last_write_time, 0);
    EXPECT_EQ(walked.items[0].write_time, static_cast<FileTime>(listed.last_write_time));
}

// A file name with a line break and terminal escapes is indexed as it is
// and echoed on the console as one line without them.
TEST_F(FolderWalkTest, TheConsoleEchoOfANameHoldsNoControlCharacter) {
    if (platform::PathSeparator() == '\\') GTEST_SKIP() << "Windows names hold no control characters";
    File("WORK/PC1/docs/evil\x1b[2J\r\nforged.txt", "x");
    ::testing::internal::CaptureStdout();
    const Walked walked = Walk(u"\\\\PC1\\docs");
    const std::string echoed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(walked.result, 0);
    EXPECT_EQ(echoed.find_first_of("\x1b\r"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("evil\\x1B[2J\\x0D\\x0Aforged.txt\n"), std::string::npos) << echoed;
    const std::vector<std::string> paths = Paths(walked.items);
    EXPECT_NE(std::find(paths.begin(), paths.end(), "PC1:docs\\evil\x1b[2J\r\nforged.txt"), paths.end());
}

TEST_F(FolderWalkTest, TheExtensionFilterDecidesWhichFilesAndFoldersAreIndexedAndCounted) {
    struct Case {
        std::u16string exts;
        std::vector<std::string> paths;
    };
    // With *.txt the folders sub and deeper fail the mask and give no "." item, yet they are still
    // entered, or c.txt and d.txt would be missing.
    const Case cases[] = {
        {u"*.txt", {"PC1:docs\\a.txt", "PC1:docs\\sub\\c.txt", "PC1:docs\\sub\\deeper\\d.txt"}},
        // A folder item is tested by the folder's own name.
        {u"*.log;sub", {"PC1:docs\\b.log", "PC1:docs\\sub\\."}},
        {u"nothing-like-this", {}},
        // An empty filter (GENERAL "exts" set to nothing) lets everything in.
        {u"",
         {"PC1:docs\\a.txt", "PC1:docs\\b.log", "PC1:docs\\empty\\.", "PC1:docs\\sub\\.", "PC1:docs\\sub\\c.txt",
          "PC1:docs\\sub\\deeper\\.", "PC1:docs\\sub\\deeper\\d.txt"}},
    };
    for (const Case& c : cases) {
        // The counter belongs to the context, so it is zeroed for the count below to cover one
        // case.
        context_.scan_items = 0;
        Exts(c.exts);
        const Walked walked = Walk(u"\\\\PC1\\docs");
        EXPECT_EQ(walked.result, 0);
        EXPECT_EQ(Paths(walked.items), c.paths) << platform::WideToUtf8(c.exts);
        EXPECT_EQ(context_.scan_items.load(), static_cast<int64_t>(c.paths.size()));
    }
}

TEST_F(FolderWalkTest, AFileOfFiveGibibytesKeepsItsFullSize) {
    const auto big = lan_ / "WORK/PC1/big/huge.bin";
    std::filesystem::create_directories(big.parent_path());
    { std::ofstream(big, std::ios::binary); }
    // 5368709120 bytes, more than 32 bits hold: a size cut to 32 bits would read 1073741824.
    constexpr uint64_t kFiveGiB = 5ull << 30;
    std::error_code ec;
    std::filesystem::resize_file(big, kFiveGiB, ec);  // sparse where the file system allows
    if (ec) GTEST_SKIP() << "no room for a 5 GiB file here: " << ec.message();
    const Walked walked = Walk(u"\\\\PC1\\big");
    ASSERT_EQ(walked.items.size(), 1u);
    EXPECT_EQ(walked.items[0].size, static_cast<int64_t>(kFiveGiB));
}

TEST_F(FolderWalkTest, AStationThatRefusesAccessIsOpenedOnlyWithItsOwnAccount) {
    // The mark file holds the user and the password on a line each; the cases try their own pairs
    // against it.
    File(std::string("WORK/GUARD/") + FolderNetwork::kAccountMark, "alice\npw1\n");
    File("WORK/GUARD/private/secret.txt");
    struct Case {
        const char* name;
        bool section;
        const char* user;
        const char* password;
        int result;
        uint32_t error;
        size_t items;
    };
    const Case cases[] = {
        {"no section", false, nullptr, nullptr, 6, platform::kErrorAccessDenied, 0},
        {"no user", true, "", "", 6, platform::kErrorLogonTypeNotGranted, 0},
        {"wrong password", true, "alice", "nope", 6, platform::kErrorLogonFailure, 0},
        // The refusal of the first listing stays in the error output.
        {"right account", true, "alice", "pw1", 0, platform::kErrorAccessDenied, 1},
    };
    for (const Case& c : cases) {
        // Removes the whole section, so no user or password is left from the case before.
        context_.main_profile.WriteString("GUARD", nullptr, nullptr);
        if (c.section) {
            context_.main_profile.WriteString("GUARD", "dirs", "all");
            context_.main_profile.WriteString("GUARD", "user", c.user);
            context_.main_profile.WriteString("GUARD", "password", c.password);
        }
        const Walked walked = Walk(u"\\\\GUARD\\private");
        EXPECT_EQ(walked.result, c.result) << c.name;
        EXPECT_EQ(walked.error, c.error) << c.name;
        EXPECT_EQ(walked.items.size(), c.items) << c.name;
    }
    // The connection lived for the listing only.
    EXPECT_EQ(network_->connects, 2);
    // Two cases reach Connect, the wrong and the right password, and only the second makes a
    // connection to cancel.
    EXPECT_EQ(network_->cancels, 1);
    // Listing past the wrapper is refused again, which a connection left open would prevent.
    uint32_t code = network_->inner().ListFolder(u"\\\\GUARD\\private", [](const platform::NetFolderEntry&) { return true; });
    EXPECT_EQ(code, platform::kErrorAccessDenied);
}

TEST_F(FolderWalkTest, ATopFolderThatCannotBeListedGivesSixAndItsCodeWhileSubfoldersAreSkipped) {
    File(std::string("WORK/DOWN/") + FolderNetwork::kUnreachableMark);
    Folder("WORK/DOWN/share");
    struct Case {
        std::u16string path;
        uint32_t error;
    };
    const Case cases[] = {
        {u"\\\\PC1\\nosuchshare", platform::kErrorBadNetName},
        {u"\\\\PC1\\docs\\nosuchfolder", platform::kErrorPathNotFound},
        {u"\\\\DOWN\\share", platform::kErrorBadNetPath},
        {u"\\\\NOBODY\\share", platform::kErrorBadNetPath},
    };
    for (const Case& c : cases) {
        const Walked walked = Walk(c.path);
        EXPECT_EQ(walked.result, 6) << platform::WideToUtf8(c.path);
        EXPECT_EQ(walked.error, c.error) << platform::WideToUtf8(c.path);
        EXPECT_TRUE(walked.items.empty());
    }

    // A subfolder refused (even one whose station has no account) or gone
    // keeps the item its parent's listing gives it and is named in a
    // warning; the rest of the walk goes on and the folder ends "with
    // errors", with the code of the last failure.
    network_->failures["\\\\PC1\\docs\\empty"] = platform::kErrorPathNotFound;
    network_->failures["\\\\PC1\\docs\\sub"] = platform::kErrorAccessDenied;
    WalkNotes notes;
    Walked walked;
    {
        FileDatabase db(db_folder_);
        ASSERT_TRUE(db.OpenForRebuild(0));
        walked.result = static_cast<int>(WalkFolder(context_, db, filter_, u"\\\\PC1\\docs", &walked.error, false, &notes));
        ASSERT_TRUE(db.CommitRebuild());
    }
    walked.items = ReadDatabase(db_folder_);
    EXPECT_EQ(walked.result, static_cast<int>(WalkResult::kFolderErrors));
    EXPECT_EQ(walked.error, platform::kErrorAccessDenied);
    EXPECT_EQ(Paths(walked.items), (std::vector<std::string>{"PC1:docs\\a.txt", "PC1:docs\\b.log",
                                                             "PC1:docs\\empty\\.", "PC1:docs\\sub\\."}));
    EXPECT_EQ(notes.warnings,
              (std::vector<std::string>{
                  "warning: folder \"\\\\PC1\\docs\\empty\" could not be listed: " + SystemErrorText(platform::kErrorPathNotFound),
                  "warning: folder \"\\\\PC1\\docs\\sub\" could not be listed: " + SystemErrorText(platform::kErrorAccessDenied)}));
}

TEST_F(FolderWalkTest, AStopSeenInASubfolderEndsTheWholeWalkWithFour) {
    // The hook runs as the listing of sub begins, so the stop is already set while c.txt is read;
    // deeper is then never listed.
    network_->before_listing = [&](const std::string& path) {
        if (path == "\\\\PC1\\docs\\sub") context_.stop_event.Set();
    };
    const Walked walked = Walk(u"\\\\PC1\\docs");
    EXPECT_EQ(walked.result, 4);
    // The folder being listed when the stop came is finished; nothing
    // below it is entered.
    EXPECT_EQ(Paths(walked.items).back(), "PC1:docs\\sub\\c.txt");
    EXPECT_EQ(network_->listed.back(), "\\\\PC1\\docs\\sub");

    // At the top, the stop is seen before anything is listed.
    network_->listed.clear();
    // The stop event is still set from the first walk, and nothing resets it here.
    const Walked again = Walk(u"\\\\PC1\\docs");
    EXPECT_EQ(again.result, 4);
    EXPECT_TRUE(network_->listed.empty());
}

TEST_F(FolderWalkTest, AFaultInsideASubfolderIsLoggedWithItsCheckpointAndTheWalkGoesOn) {
    struct Case {
        uint32_t last_error;
        std::string message;
    };
    const Case cases[] = {
        {platform::kErrorAccessDenied,
         "Scanning process failed with uninspected error[0x008] [folders info \"\\\\PC1\\docs\\sub\"]. Previous "
         "operation completed with result: " +
             SystemErrorText(platform::kErrorAccessDenied)},
        {0, "Scanning process failed with uninspected error[0x008] [folders info \"\\\\PC1\\docs\\sub\"]."},
    };
    for (const Case& c : cases) {
        ClearLogs();
        network_->before_listing = [&](const std::string& path) {
            if (path != "\\\\PC1\\docs\\sub") return;
            // Set directly before the throw, as a call in between could change it; the message
            // gains the text of this code only when it is not 0.
            platform::SetLastError(c.last_error);
            throw std::runtime_error("fault");
        };
        const Walked walked = Walk(u"\\\\PC1\\docs");
        EXPECT_EQ(walked.result, 5);
        EXPECT_EQ(LogMessages(LogFile::kError), std::vector<std::string>{c.message});
        // What was stored before the fault is kept; sub itself gives no item.
        EXPECT_EQ(Paths(walked.items), (std::vector<std::string>{"PC1:docs\\a.txt", "PC1:docs\\b.log",
                                                                 "PC1:docs\\empty\\."}));
    }
}

TEST_F(FolderWalkTest, AnItemTheDatabaseRefusesEndsTheWalkWithSevenAndErrorOne) {
    FileDatabase not_rebuilding(db_folder_);
    uint32_t error = 0;
    EXPECT_EQ(WalkFolder(context_, not_rebuilding, filter_, u"\\\\PC1\\docs", &error, false), WalkResult::kAddFailed);
    EXPECT_EQ(error, 1u);
    EXPECT_EQ(context_.scan_items.load(), 1);
}

}  // namespace
}  // namespace tovak
