// A whole scan of a station through the Windows network provider: every
// folder is listed by FindFirstFileW on its UNC path. Under wine the station is
// a folder tree in the prefix's dosdevices/unc (tests/support/wine_unc.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/progress_list.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/network.h"
#include "platform/text.h"
#include "scanning/scan_process.h"
#include "tests/scanning/scan_test_support.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/wine_unc.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;
using testing::StoredItem;

constexpr int64_t k2009 = 1230768000000;  // Thu, 01 Jan 2009 00:00:00 GMT
constexpr const char* kElapsed = "001ms";  // the clock stands still
constexpr uint64_t kBigSize = (5ull << 30) + 7;  // 5 GiB and a few bytes: both size halves in use

FileTime FileTimeAt(int64_t unix_ms) { return static_cast<FileTime>(platform::FileTimeFromUnixMs(unix_ms)); }

// Whole seconds of a FILETIME, as the file system's own view of the tree
// (std::filesystem) gives them.
int64_t Seconds(FileTime time) { return static_cast<int64_t>(time) / 10000000; }
int64_t SecondsOf(fs::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    const int64_t unix_seconds =
        std::chrono::floor<std::chrono::seconds>(system.time_since_epoch()).count();
    return Seconds(FileTimeAt(unix_seconds * 1000));
}

fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The Windows network for everything the scan reads from a station, with one
// stand-in: wine has no network enumeration (WNetOpenEnumW answers 1222), so
// the made-up station's shares are listed from its folder, as the folder
// network lists a station's shares. Any other enumeration goes to the
// Windows network as it is.
class WineNetwork : public platform::NetworkProvider {
public:
    explicit WineNetwork(const testing::WineStation& station)
        : lan_(platform::CreateLanProvider(platform::LanOptions{})),
          station_(u"\\\\" + platform::Utf8ToWide(station.name())),
          folder_(station.folder()) {}

    uint32_t ListResources(const platform::NetResource* parent, uint32_t type,
                           std::vector<platform::NetResource>* out) override {
        if (parent == nullptr || platform::ToUpper(parent->remote_name) != station_) {
            return lan_->ListResources(parent, type, out);
        }
        out->clear();
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
            if (!entry.is_directory()) continue;
            platform::NetResource share;
            share.type = platform::kResourceDisk;
            share.display_type = platform::kDisplayShare;
            share.usage = platform::kUsageConnectable;
            share.remote_name = station_ + u"\\" + platform::Utf8ToWide(Utf8Of(entry.path().filename()));
            share.provider = platform::kWindowsNetworkName;
            out->push_back(std::move(share));
        }
        return 0;
    }
    uint32_t Connect(const platform::NetResource& resource, const std::u16string& user,
                     const std::u16string& password) override {
        return lan_->Connect(resource, user, password);
    }
    uint32_t CancelConnection(const std::u16string& name, bool force) override {
        return lan_->CancelConnection(name, force);
    }
    uint32_t LastProviderError(std::u16string* description) override { return lan_->LastProviderError(description); }
    uint32_t ListFolder(const std::u16string& path,
                        const std::function<bool(const platform::NetFolderEntry&)>& visit) override {
        return lan_->ListFolder(path, visit);
    }

private:
    std::unique_ptr<platform::NetworkProvider> lan_;
    std::u16string station_;  // "\\NAME"
    fs::path folder_;
};

class UncScanTest : public testing::ScanFixture {
protected:
    void SetUp() override {
        if (platform::PathSeparator() != '\\') {
            GTEST_SKIP() << "the Windows network provider is Windows only (Linux reads a LAN over SMB)";
        }
        if (!station_.Valid()) {
            GTEST_SKIP() << "needs wine: the station is made up in the prefix's dosdevices/unc";
        }
        ScanFixture::SetUp();
        context_.network = std::make_unique<WineNetwork>(station_);
    }

    // A file of `size` bytes at <station>/<relative>, written at `write_ms`.
    void MakeFile(const std::string& relative, uint64_t size, int64_t write_ms) {
        const fs::path path = station_.folder() / PathOf(relative);
        fs::create_directories(path.parent_path());
        { std::ofstream(path, std::ios::binary) << std::string(size > 64 ? 0 : size, 'x'); }
        if (size > 64) fs::resize_file(path, size);  // sparse where the file system allows
        const auto when = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(write_ms));
        fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
        files_[relative] = {size, write_ms};
    }

    struct FileFacts {
        uint64_t size;
        int64_t write_ms;
    };

    testing::WineStation station_{"TOVAKUNC"};
    testing::FixedClock clock_{k2009};
    std::map<std::string, FileFacts> files_;  // relative to the station folder
};

// The database after a scan holds every file and every folder below the
// listed shares with its size and write time, and nothing else: no item for a
// share root, nothing of a share the station's "dirs" does not name.
TEST_F(UncScanTest, AScanOverUncPathsIndexesTheListedSharesAsTheirFolderTreesAre) {
    const std::string name = station_.name();
    constexpr int64_t kHour = 3600000;
    MakeFile("share1/readme.txt", 5, k2009 - 1000 * kHour);
    MakeFile("share1/Ünïcödé ☃.txt", 12, k2009 - 999 * kHour);
    MakeFile("share1/docs/a.txt", 1, k2009 - 998 * kHour);
    MakeFile("share1/docs/deep/deeper/b.bin", 40, k2009 - 997 * kHour);
    MakeFile("share1/日本語/файл.doc", 3, k2009 - 996 * kHour);
    MakeFile("share2/big.bin", kBigSize, k2009 - 995 * kHour);
    MakeFile("share2/more/c.txt", 0, k2009 - 994 * kHour);
    fs::create_directories(station_.folder() / "share2" / "empty folder");
    MakeFile("share3/never.txt", 1, k2009);  // a share that "dirs" does not name

    Profile& ini = context_.main_profile;
    ini.WriteString("GENERAL", "ReEnumerateNetworkWithScanning", "0");
    ini.WriteString(name.c_str(), "dirs", "share1;share2");

    // The tree as the file system shows it: every file and every folder below
    // a share root, with sizes and write times (folders to the second).
    struct Expected {
        uint64_t size;
        int64_t write_seconds;
    };
    std::map<std::string, Expected> expected;
    for (const char* share : {"share1", "share2"}) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(station_.folder() / share)) {
            std::string relative = Utf8Of(entry.path().lexically_relative(station_.folder()));
            for (char& c : relative) {
                if (c == '/') c = '\\';
            }
            const int64_t seconds = SecondsOf(entry.last_write_time());
            if (entry.is_directory()) {
                expected[name + ":" + relative + "\\."] = {0, seconds};
            } else {
                expected[name + ":" + relative] = {entry.file_size(), seconds};
            }
        }
    }
    ASSERT_EQ(expected.size(), 13u);
    ASSERT_EQ(expected[name + ":share2\\big.bin"].size, kBigSize);

    context_.scan_trigger = 2;
    RunScan(context_);

    std::map<std::string, StoredItem> stored;
    for (const StoredItem& item : testing::ReadDatabase(db_folder_)) stored[item.station + ":" + item.path] = item;
    std::vector<std::string> expected_paths, stored_paths;
    for (const auto& [path, facts] : expected) expected_paths.push_back(path);
    for (const auto& [path, item] : stored) stored_paths.push_back(path);
    ASSERT_EQ(stored_paths, expected_paths);
    for (const auto& [path, facts] : expected) {
        SCOPED_TRACE(path);
        const StoredItem& item = stored[path];
        EXPECT_EQ(item.size, static_cast<int64_t>(facts.size));
        EXPECT_EQ(Seconds(item.write_time), facts.write_seconds);
        EXPECT_EQ(item.scan_time, FileTimeAt(k2009));
    }
    // Files carry their own write times, exactly.
    for (const auto& [relative, facts] : files_) {
        if (relative.starts_with("share3/")) continue;
        std::string path = name + ":" + relative;
        for (char& c : path) {
            if (c == '/') c = '\\';
        }
        EXPECT_EQ(stored[path].write_time, FileTimeAt(facts.write_ms)) << path;
    }

    const std::vector<std::string> scan_log = LogMessages(LogFile::kScan);
    const auto has = [&](const std::string& line) {
        return std::find(scan_log.begin(), scan_log.end(), line) != scan_log.end();
    };
    EXPECT_TRUE(has("Processing station " + name));
    EXPECT_TRUE(has(std::string("processing folder \"share1\"; complete successfully [9 files indexed, expended time ") +
                    kElapsed + "]"));
    EXPECT_TRUE(has(std::string("processing folder \"share2\"; complete successfully [4 files indexed, expended time ") +
                    kElapsed + "]"));
    EXPECT_TRUE(has("Station " + name + " complete successfully [13 files indexed, expended time " + kElapsed + "]"));
    EXPECT_TRUE(has(std::string("Scanning process has been successfully completed [13 files indexed, expended time ") +
                    kElapsed + "]"));
    EXPECT_EQ(LogMessages(LogFile::kError), std::vector<std::string>{});
    EXPECT_EQ(context_.scan_state.load(), 0);
}

// A listed folder that the station does not have is reported for itself;
// the rest of the station is still indexed and the run stays successful.
TEST_F(UncScanTest, AListedFolderTheStationLacksIsReportedAndTheOthersAreIndexed) {
    const std::string name = station_.name();
    MakeFile("share1/a.txt", 2, k2009);
    Profile& ini = context_.main_profile;
    ini.WriteString("GENERAL", "ReEnumerateNetworkWithScanning", "0");
    ini.WriteString(name.c_str(), "dirs", "gone;share1");

    context_.scan_trigger = 2;
    RunScan(context_);

    EXPECT_EQ(testing::Paths(testing::ReadDatabase(db_folder_)), std::vector<std::string>{name + ":share1\\a.txt"});
    const std::vector<std::string> scan_log = LogMessages(LogFile::kScan);
    const std::string gone_line = "processing folder \"gone\"; warning: ";
    EXPECT_TRUE(std::any_of(scan_log.begin(), scan_log.end(),
                            [&](const std::string& line) { return line.starts_with(gone_line); }));
    EXPECT_TRUE(std::any_of(scan_log.begin(), scan_log.end(), [&](const std::string& line) {
        return line.starts_with("Scanning process has been successfully completed [1 files indexed");
    }));
    const std::vector<std::string> errors = LogMessages(LogFile::kError);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
        return line.starts_with("Search files warning [\\\\" + name + "\\gone], detailes: ");
    }));
    EXPECT_TRUE(ini.GetString(name.c_str(), "scan_data").starts_with("gone~#0~#"));
}

}  // namespace
}  // namespace tovak
