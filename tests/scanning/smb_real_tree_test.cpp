// A Samba share with what real shares hold: links that lead back up (Samba
// follows them, so only the folder's identity tells the walk it is inside it
// already) and a folder the account may not list. The scan must end, index
// every folder once, name the loops and the folder in warnings and end
// "complete with errors"; stations side by side must write the same database
// as one at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/profile.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/network.h"
#include "scanning/network_provider.h"
#include "scanning/scan_process.h"
#include "tests/scanning/scan_test_support.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/samba_server.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;
using testing::SambaServer;

// The fixture builds a folder tree on disk, serves it from its own smbd on a free port and runs
// whole scans against it through a provider made from the profile. The tests then read back what
// the scan left: the stored items, the database files, the scan log and the final state. SetUp
// depends on its order: tree and permissions first, then the server, then the settings, then the
// provider that reads them, and last a wait until the share answers.
constexpr const char* kStation = "127.0.0.1";

class SmbRealTreeTest : public testing::ScanFixture {
protected:
    void SetUp() override {
        {
            // The port here only serves to ask whether this platform can make an SMB provider at
            // all; the scan uses the free port chosen below.
            platform::LanOptions options;
            options.smb_port = 445;
            if (platform::CreateLanProvider(options) == nullptr) GTEST_SKIP() << "no SMB provider on this platform";
        }
        if (!platform::FileExists(testing::kSmbd)) GTEST_SKIP() << "smbd is not installed (Debian package samba)";
        ScanFixture::SetUp();
        const fs::path base(shares_.path());
        fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        const fs::path odd = base / "odd";
        for (const char* file : {"docs/a.txt", "docs/bin/tool", "docs/lib/llvm/build/x.o", "docs/sub/deep/d.txt",
                                 "closed/secret.txt"}) {
            testing::WriteTextFile(odd / file, "x");
        }
        // A relative link target counts from the folder that holds the link: X11 is therefore
        // docs/bin itself, and Release, with "..", is docs/lib/llvm.
        fs::create_directory_symlink(".", odd / "docs/bin/X11");
        fs::create_directory_symlink("..", odd / "docs/lib/llvm/build/Release");
        // The iterator does not follow folder links by default, so the loops cannot trap it.
        // is_directory() does follow them, hence the extra symlink test. "closed" is opened here
        // too, so it must be restricted after this loop.
        for (auto it = fs::recursive_directory_iterator(odd); it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_directory() && !it->is_symlink()) {
                fs::permissions(it->path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
            }
        }
        // The iterator yields only what lies below "odd", so the share root needs its own call.
        fs::permissions(odd, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        // Nobody but its owner may list it: the guest of the share may not.
        fs::permissions(odd / "closed", fs::perms::owner_all);
        const uint16_t port = testing::FreePort();
        ASSERT_NE(port, 0);
        server_ = std::make_unique<SambaServer>(base / "samba", port);
        std::vector<SambaServer::Share> shares(1);
        shares[0].name = "odd";
        shares[0].path = odd;
        // Start returns the problem as text, empty on success.
        ASSERT_EQ(server_->Start(shares), "");
        Profile& ini = context_.main_profile;
        ini.Write(settings::kNetwork, "smb:" + std::to_string(port));
        ini.WriteInt(settings::kEnumerateWithScan, 0);
        ini.Write(settings::kStationDirs, kStation, "all");
        ini.Write(settings::kStationUser, kStation, server_->User());
        ini.Write(settings::kStationPassword, kStation, testing::kSambaPassword);
        context_.network = CreateNetworkProvider(ini);
        ASSERT_NE(context_.network, nullptr);
        // Ready once the share answers.
        const int64_t deadline = platform::MonotonicMs() + 30000;
        // Only the return code matters, 0 being success; the visitor just accepts each entry. The
        // loop retries every 100 ms for up to 30 seconds.
        while (context_.network->ListFolder(u"\\\\127.0.0.1\\odd", [](const platform::NetFolderEntry&) { return true; }) !=
               0) {
            ASSERT_LT(platform::MonotonicMs(), deadline) << "Samba did not answer on port " << port;
            platform::SleepMs(100);
        }
    }

    // GoogleTest calls this after a skip too. Both skips come before ScanFixture::SetUp, so the
    // base is torn down only if the test was not skipped. The server stops first, while its folder
    // still exists.
    void TearDown() override {
        server_.reset();
        if (!IsSkipped()) ScanFixture::TearDown();
    }

    void Scan(int workers, int listings) {
        context_.main_profile.WriteInt(settings::kScanWorkers, workers);
        context_.main_profile.WriteInt(settings::kScanListingsPerStation, listings);
        context_.scan_trigger = 0;
        context_.requesting_host = "BROWSER";
        context_.requesting_address = "127.0.0.1";
        RunScan(context_);
    }

    std::map<std::string, std::string> DatabaseFiles() { return testing::DatabaseFileBytes(db_folder_); }

    testing::TempFolder shares_;
    std::unique_ptr<SambaServer> server_;
    // A standing clock gives both scans the same scan time, which the byte comparison needs.
    testing::FixedClock clock_{1230768000000};
};

TEST_F(SmbRealTreeTest, LinksBackUpEndTheWalkAndAFolderThatCannotBeListedIsReported) {
    Scan(1, 1);
    std::set<std::string> paths;
    for (const testing::StoredItem& item : testing::ReadDatabase(db_folder_)) {
        EXPECT_TRUE(paths.insert(item.path).second) << "twice: " << item.path;
    }
    // Ten folders, ending in "\.", and four files. Both links and "closed" are stored as folders,
    // but nothing below them is, so closed\secret.txt is absent. The share root gets no item.
    const std::set<std::string> expected = {
        "odd\\closed\\.",          "odd\\docs\\.",           "odd\\docs\\a.txt",
        "odd\\docs\\bin\\.",       "odd\\docs\\bin\\tool",   "odd\\docs\\bin\\X11\\.",
        "odd\\docs\\lib\\.",       "odd\\docs\\lib\\llvm\\.", "odd\\docs\\lib\\llvm\\build\\.",
        "odd\\docs\\lib\\llvm\\build\\x.o", "odd\\docs\\lib\\llvm\\build\\Release\\.",
        "odd\\docs\\sub\\.",       "odd\\docs\\sub\\deep\\.", "odd\\docs\\sub\\deep\\d.txt",
    };
    std::string log;
    for (const std::string& line : LogMessages(LogFile::kScan)) log += line + "\n";
    EXPECT_EQ(paths, expected) << log;
    EXPECT_NE(log.find("warning: folder \"\\\\127.0.0.1\\odd\\docs\\bin\\X11\" is skipped: it leads back into a "
                       "folder that holds it"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("warning: folder \"\\\\127.0.0.1\\odd\\docs\\lib\\llvm\\build\\Release\" is skipped"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("warning: folder \"\\\\127.0.0.1\\odd\\closed\" could not be listed: "), std::string::npos)
        << log;
    EXPECT_NE(log.find("Scanning process complete with errors ["), std::string::npos) << log;
    // A scan with errors leaves -1.
    EXPECT_EQ(context_.scan_state.load(), -1);
}

TEST_F(SmbRealTreeTest, SideBySideListingsWriteTheDatabaseByteForByteAsOneAtATime) {
    Scan(1, 1);
    const std::map<std::string, std::string> one_at_a_time = DatabaseFiles();
    // The 14 items expected above; without this check two empty databases would also compare
    // equal.
    ASSERT_EQ(testing::ReadDatabase(db_folder_).size(), 14u);
    Scan(4, 8);
    EXPECT_EQ(DatabaseFiles(), one_at_a_time);
}

}  // namespace
}  // namespace tovak
