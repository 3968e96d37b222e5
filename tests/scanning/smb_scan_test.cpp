// Whole scans of a station served by a real Samba server on 127.0.0.1, read
// through the SMB provider: the database must hold exactly what smbclient
// lists recursively in the scanned shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/network.h"
#include "platform/process.h"
#include "platform/text.h"
#include "scanning/network_provider.h"
#include "scanning/scan_process.h"
#include "search/hidden_shares.h"
#include "tests/scanning/scan_test_support.h"
#include "tests/support/samba_server.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;
using testing::SambaServer;

constexpr const char* kStation = "127.0.0.1";

// One item as a listing shows it: size and last write time in whole
// seconds (smbclient prints seconds).
struct Listed {
    int64_t size = 0;
    int64_t write_seconds = 0;
    bool operator==(const Listed& other) const = default;
};
using Listing = std::map<std::string, Listed>;  // "share\folder\name", a folder as "share\folder\."

void PrintTo(const Listed& listed, std::ostream* out) { *out << "{size " << listed.size << ", " << listed.write_seconds << "}"; }

fs::path U8Path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

void SetWriteTime(const fs::path& path, int64_t unix_seconds) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{unix_seconds}}));
}

// A share's folder tree: the given files (relative UTF-8 paths with "/",
// folders made on the way) and empty folders, then every write time set to
// a fixed second, folders last so that making their content does not move
// them.
void MakeTree(const fs::path& root, const std::vector<std::pair<std::string, int64_t>>& files,
              const std::vector<std::string>& empty_folders, int64_t base_seconds) {
    fs::create_directories(root);
    for (const auto& [relative, size] : files) {
        const fs::path path = root / U8Path(relative);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(std::min<int64_t>(size, 4096)), 'x');
        if (size > 4096) fs::resize_file(path, static_cast<uintmax_t>(size));  // sparse
    }
    for (const std::string& folder : empty_folders) fs::create_directories(root / U8Path(folder));
    std::vector<fs::path> all;
    for (const auto& entry : fs::recursive_directory_iterator(root)) all.push_back(entry.path());
    // Deepest first: a folder's time is set after everything inside it.
    std::sort(all.begin(), all.end(), [](const fs::path& a, const fs::path& b) { return a.native() > b.native(); });
    int64_t seconds = base_seconds;
    for (const fs::path& path : all) SetWriteTime(path, seconds += 3607);
}

// Files of the guest share: everyday names, spaces, accents, Japanese,
// characters that need escaping in a URL, a hidden file, an empty file, a
// sparse 5 GB file, a folder of 150 photos and a chain twelve folders deep.
std::vector<std::pair<std::string, int64_t>> PublicFiles() {
    std::vector<std::pair<std::string, int64_t>> files = {
        {"Documents/Reports 2024/Q1 résumé.docx", 18432},
        {"Documents/Reports 2024/Q2 summary.pdf", 90211},
        {"Documents/Reports 2024/budget (final) v2.xlsx", 4417},
        {"Documents/letter to Zoë.odt", 2210},
        {"Documents/empty.txt", 0},
        {"Music/Ünïcödé Bänd/01 - Intro.mp3", 3145728},
        {"Music/Ünïcödé Bänd/02 - Straße.mp3", 4194304},
        {"日本語/ファイル一覧.txt", 512},
        {"Odd names/50% off & more #1 + (copy).txt", 77},
        {"Odd names/semi;colon, comma='quote'.txt", 12},
        {"Odd names/.hidden settings", 99},
        {"Backups/disk image.iso", 5LL << 30},
        {"readme.txt", 1234},
    };
    for (int i = 1; i <= 150; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Photos/Holiday 2023/IMG_%04d.JPG", i);
        files.push_back({name, 100000 + i * 731});
    }
    std::string deep = "Projects/tovak";
    for (int level = 1; level <= 12; ++level) {
        deep += "/level " + std::to_string(level);
        files.push_back({deep + "/notes " + std::to_string(level) + ".md", level * 10});
    }
    return files;
}

// Files of the share that only the station's account opens.
std::vector<std::pair<std::string, int64_t>> PrivateFiles() {
    std::vector<std::pair<std::string, int64_t>> files;
    for (int year = 2021; year <= 2025; ++year) {
        for (int month = 1; month <= 12; ++month) {
            char name[96];
            std::snprintf(name, sizeof name, "Accounts/%d/ledger %d-%02d.xlsx", year, year, month);
            files.push_back({name, 20000 + year + month * 13});
        }
    }
    files.push_back({"HR/Contracts/Müller, Jürgen.pdf", 65536});
    files.push_back({"HR/Contracts/O'Brien.pdf", 65537});
    files.push_back({"HR/salaries.csv", 3300});
    return files;
}

// The recursive listing of //127.0.0.1/<share> by smbclient with the
// station's account, times in UTC. Empty with *problem set when smbclient
// fails or prints something unexpected.
Listing SmbclientListing(const SambaServer& server, const std::string& share, const fs::path& scratch,
                         std::string* problem) {
    Listing listing;
    const fs::path output = scratch / ("smbclient-" + share + ".txt");
    uint32_t exit_code = 1;
    const std::string command = "TZ=UTC smbclient '//127.0.0.1/" + share + "' -p " + std::to_string(server.Port()) +
                                " -U '" + server.User() + "%" + testing::kSambaPassword +
                                "' -c 'recurse; ls' </dev/null >'" + output.string() + "' 2>&1";
    std::string text;
    if (!platform::RunProcess("/bin/sh", {"-c", command}, 60000, &exit_code) || exit_code != 0 ||
        !platform::ReadWholeFile(output.string(), &text)) {
        *problem = "smbclient failed (Debian package smbclient): " + text;
        return listing;
    }
    // "  NAME   ATTRIBUTES   SIZE  Www Mmm dd hh:mm:ss yyyy"
    static const std::regex kEntry(R"(^  (.*?)\s+([A-Z]*)\s+(\d+)  (\w{3} (\w{3}) +(\d+) (\d\d):(\d\d):(\d\d) (\d{4}))$)");
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string folder;  // below the share, "" or "a\b"
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '\t' || line.rfind("Try \"help\"", 0) == 0) continue;
        if (line[0] == '\\') {
            folder = line.substr(1);
            continue;
        }
        std::smatch match;
        if (!std::regex_match(line, match, kEntry)) {
            *problem = "unexpected smbclient line: \"" + line + "\"";
            return Listing();
        }
        const std::string name = match[1];
        if (name == "." || name == "..") continue;
        int month = 0;
        while (month < 12 && match[5].str() != kMonths[month]) ++month;
        const std::chrono::sys_days day = std::chrono::year{std::stoi(match[10])} /
                                          std::chrono::month{static_cast<unsigned>(month + 1)} /
                                          std::chrono::day{static_cast<unsigned>(std::stoi(match[6]))};
        const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count() +
                                std::stoll(match[7]) * 3600 + std::stoll(match[8]) * 60 + std::stoll(match[9]);
        const std::string path = share + "\\" + (folder.empty() ? "" : folder + "\\") + name;
        const bool is_folder = match[2].str().find('D') != std::string::npos;
        listing[is_folder ? path + "\\." : path] = Listed{std::stoll(match[3]), seconds};
    }
    return listing;
}

// Items below `root` on the local disk.
size_t CountEntries(const fs::path& root) {
    size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) ++count;
    return count;
}

// A station "127.0.0.1" served by smbd with the shares "public" (guests
// welcome) and "private" (the station's account only), started once for
// the suite.
class SmbScanTest : public testing::ScanFixture {
protected:
    static bool HaveSmbProvider() {
        // Windows reads its LAN through the Windows network only.
        platform::LanOptions options;
        options.smb_port = 445;
        return platform::CreateLanProvider(options) != nullptr;
    }

    static void SetUpTestSuite() {
        if (!HaveSmbProvider() || !platform::FileExists(testing::kSmbd)) return;
        shares_ = std::make_unique<testing::TempFolder>();
        const fs::path base(shares_->path());
        // Samba's processes for the account and for guests read the shares.
        fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        MakeTree(base / "public", PublicFiles(), {"Documents/Empty folder", "Projects/tovak/level 1/also empty"},
                 1600000000);
        MakeTree(base / "private", PrivateFiles(), {"HR/Archive"}, 1500000000);
        const uint16_t port = testing::FreePort();
        server_ = std::make_unique<SambaServer>(base / "samba", port);
        if (port == 0) {
            problem_ = "no free port";
            return;
        }
        std::vector<SambaServer::Share> shares(2);
        shares[0].name = "public";
        shares[0].path = base / "public";
        shares[1].name = "private";
        shares[1].path = base / "private";
        shares[1].guest = false;
        problem_ = server_->Start(shares);
        if (!problem_.empty()) return;

        // Ready once the share list answers to the account.
        platform::LanOptions options;
        options.smb_port = port;
        auto probe = platform::CreateLanProvider(options);
        platform::NetResource station;
        station.display_type = platform::kDisplayServer;
        station.usage = platform::kUsageContainer;
        station.remote_name = u"\\\\127.0.0.1";
        const int64_t deadline = platform::MonotonicMs() + 30000;
        std::vector<platform::NetResource> found;
        while (!(probe->Connect(station, platform::Utf8ToWide(server_->User()),
                                platform::Utf8ToWide(testing::kSambaPassword)) == 0 &&
                 probe->ListResources(&station, platform::kResourceDisk, &found) == 0 && found.size() == 2)) {
            if (platform::MonotonicMs() > deadline) {
                problem_ = "Samba did not answer on 127.0.0.1:" + std::to_string(port);
                return;
            }
            platform::SleepMs(100);
        }
        if (!testing::Alive(server_->SmbdPid())) {
            problem_ = "smbd did not keep port " + std::to_string(port);
            return;
        }
        for (const char* share : {"public", "private"}) {
            listings_[share] = SmbclientListing(*server_, share, base, &problem_);
            if (!problem_.empty()) return;
        }
    }

    static void TearDownTestSuite() {
        server_.reset();
        shares_.reset();
        listings_.clear();
        problem_.clear();
    }

    void SetUp() override {
        if (!HaveSmbProvider()) GTEST_SKIP() << "no SMB provider on this platform";
        if (!platform::FileExists(testing::kSmbd)) GTEST_SKIP() << "smbd is not installed (Debian package samba)";
        ScanFixture::SetUp();
        ASSERT_EQ(problem_, "");
        // smbclient saw every item that is on the disk.
        const fs::path base(shares_->path());
        ASSERT_EQ(listings_["public"].size(), CountEntries(base / "public"));
        ASSERT_EQ(listings_["private"].size(), CountEntries(base / "private"));
    }

    // A whole scan of the station with its "dirs" and the GENERAL
    // "ReEnumerateNetworkWithScanning", through the provider that the
    // GENERAL "network" setting makes.
    void Scan(const char* dirs, const char* re_enumerate) {
        Profile& ini = context_.main_profile;
        ini.WriteString("GENERAL", "network", ("smb:" + std::to_string(server_->Port())).c_str());
        ini.WriteString("GENERAL", "ReEnumerateNetworkWithScanning", re_enumerate);
        ini.WriteString(kStation, "dirs", dirs);
        ini.WriteString(kStation, "user", server_->User().c_str());
        ini.WriteString(kStation, "password", testing::kSambaPassword);
        context_.network = CreateNetworkProvider(ini);
        ASSERT_NE(context_.network, nullptr);
        context_.scan_trigger = 0;
        context_.requesting_host = "BROWSER";
        context_.requesting_address = "127.0.0.1";
        RunScan(context_);
    }

    // The live database in the form of the smbclient listings.
    Listing DatabaseListing() {
        Listing listing;
        for (const testing::StoredItem& item : testing::ReadDatabase(db_folder_)) {
            EXPECT_EQ(item.station, kStation) << item.path;
            const int64_t ms = platform::UnixMsFromFileTime(static_cast<int64_t>(item.write_time));
            listing[item.path] = Listed{item.size, ms >= 0 ? ms / 1000 : (ms - 999) / 1000};
        }
        return listing;
    }

    // The scan ended with "Scanning process has been successfully completed
    // [N files indexed, ...]" and nothing in the error log.
    void ExpectSuccess(size_t items) {
        EXPECT_EQ(context_.scan_state.load(), 0);
        const std::string done =
            "Scanning process has been successfully completed [" + std::to_string(items) + " files indexed, expended time ";
        bool found = false;
        std::string all;
        for (const std::string& message : LogMessages(LogFile::kScan)) {
            found = found || message.rfind(done, 0) == 0;
            all += "\n  " + message;
        }
        EXPECT_TRUE(found) << "no \"" << done << "...\" in scan.log:" << all;
        EXPECT_EQ(LogMessages(LogFile::kError), std::vector<std::string>{});
    }

    static Listing Both() {
        Listing both = listings_["public"];
        both.insert(listings_["private"].begin(), listings_["private"].end());
        return both;
    }

    static std::unique_ptr<testing::TempFolder> shares_;
    static std::unique_ptr<SambaServer> server_;
    static std::map<std::string, Listing> listings_;
    static std::string problem_;
};

std::unique_ptr<testing::TempFolder> SmbScanTest::shares_;
std::unique_ptr<SambaServer> SmbScanTest::server_;
std::map<std::string, Listing> SmbScanTest::listings_;
std::string SmbScanTest::problem_;

TEST_F(SmbScanTest, ScanningTheConfiguredStationIndexesExactlyWhatSmbclientListsInItsGuestAndAccountShares) {
    Scan("all", "0");
    const Listing expected = Both();
    EXPECT_EQ(DatabaseListing(), expected);
    ExpectSuccess(expected.size());
    EXPECT_EQ(context_.main_profile.GetString(kStation, "totalnumberofscaneditems", ""), std::to_string(expected.size()));
}

// The scan notes the share that only the station's account could read:
// by default it is private and the guest share public; the administrator's
// choice outranks that, and a later scan keeps the choice.
TEST_F(SmbScanTest, TheShareOnlyTheAccountReadsIsPrivateByDefaultAndTheGuestSharePublic) {
    Scan("all", "0");
    Profile& ini = context_.main_profile;
    EXPECT_EQ(ini.GetString(kStation, "account_shares", ""), "private");
    HiddenShares hidden = PrivateShares(ini);
    EXPECT_TRUE(hidden.Hides(kStation, "private\\HR"));
    EXPECT_FALSE(hidden.Hides(kStation, "public\\Documents"));

    ini.WriteString(kStation, "public_shares", "private");
    ini.WriteString(kStation, "private_shares", "public");
    Scan("all", "0");
    EXPECT_EQ(ini.GetString(kStation, "account_shares", ""), "private");
    hidden = PrivateShares(ini);
    EXPECT_FALSE(hidden.Hides(kStation, "private\\HR"));
    EXPECT_TRUE(hidden.Hides(kStation, "public\\Documents"));
}

TEST_F(SmbScanTest, AFolderListScansOnlyTheListedShareWithTheStationsAccount) {
    Scan("private", "0");
    EXPECT_EQ(DatabaseListing(), listings_["private"]);
    ExpectSuccess(listings_["private"].size());
}

TEST_F(SmbScanTest, TheWholeNetworkEnumerationFindsTheKnownStationAndScansBothShares) {
    Scan("all", "1");
    const Listing expected = Both();
    EXPECT_EQ(DatabaseListing(), expected);
    ExpectSuccess(expected.size());
}

}  // namespace
}  // namespace tovak
