#include "scanning/folder_network.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "base/profile.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"
#include "scanning/network_provider.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;
using platform::NetFolderEntry;
using platform::NetResource;

void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// root/WORKGROUP/STATION1/{docs/{readme.txt, sub/deep.txt}, music/}, a
// file beside the shares; root/WORKGROUP/GUARDED with an account mark;
// root/OFFICE/DEAD marked unreachable.
class FolderNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(folder_.path()) / "lan";
        WriteFile(root_ / "WORKGROUP" / "STATION1" / "docs" / "readme.txt", "hello");
        WriteFile(root_ / "WORKGROUP" / "STATION1" / "docs" / "sub" / "deep.txt", "x");
        fs::create_directories(root_ / "WORKGROUP" / "STATION1" / "music");
        WriteFile(root_ / "WORKGROUP" / "STATION1" / "notes.txt", "not a share");
        WriteFile(root_ / "WORKGROUP" / "GUARDED" / FolderNetwork::kAccountMark, "alice\r\npw1\r\n");
        WriteFile(root_ / "WORKGROUP" / "GUARDED" / "private" / "secret.txt", "s");
        WriteFile(root_ / "OFFICE" / "DEAD" / FolderNetwork::kUnreachableMark, "");
        fs::create_directories(root_ / "OFFICE" / "DEAD" / "share");
    }

    static NetResource Station(const std::u16string& name) {
        NetResource station;
        station.display_type = platform::kDisplayServer;
        station.usage = platform::kUsageContainer;
        station.remote_name = u"\\\\" + name;
        return station;
    }

    std::vector<NetResource> List(const NetResource* parent, uint32_t* code = nullptr) {
        std::vector<NetResource> out;
        const uint32_t result = network_.ListResources(parent, platform::kResourceDisk, &out);
        if (code != nullptr) *code = result;
        return out;
    }

    std::vector<NetFolderEntry> Listing(const std::u16string& path, uint32_t* code) {
        std::vector<NetFolderEntry> entries;
        *code = network_.ListFolder(path, [&](const NetFolderEntry& entry) {
            entries.push_back(entry);
            return true;
        });
        return entries;
    }

    static std::vector<std::string> Names(const std::vector<NetFolderEntry>& entries) {
        std::vector<std::string> names;
        for (const NetFolderEntry& entry : entries) names.push_back(platform::WideToUtf8(entry.name));
        return names;
    }

    static std::vector<std::string> RemoteNames(const std::vector<NetResource>& resources) {
        std::vector<std::string> names;
        for (const NetResource& resource : resources) names.push_back(platform::WideToUtf8(resource.remote_name));
        return names;
    }

    testing::TempFolder folder_;
    fs::path root_;
    FolderNetwork network_{(fs::path(folder_.path()) / "lan").string()};
};

TEST_F(FolderNetworkTest, EnumeratesTheProviderItsWorkgroupsStationsAndShares) {
    const std::vector<NetResource> top = List(nullptr);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].remote_name, platform::kWindowsNetworkName);
    EXPECT_EQ(top[0].display_type, platform::kDisplayNetwork);
    EXPECT_TRUE(top[0].usage & platform::kUsageContainer);

    const std::vector<NetResource> workgroups = List(&top[0]);
    EXPECT_EQ(RemoteNames(workgroups), (std::vector<std::string>{"OFFICE", "WORKGROUP"}));
    EXPECT_EQ(workgroups[1].display_type, platform::kDisplayDomain);

    // Unreachable stations stay in their workgroup's list.
    EXPECT_EQ(RemoteNames(List(&workgroups[0])), (std::vector<std::string>{"\\\\DEAD"}));
    const std::vector<NetResource> stations = List(&workgroups[1]);
    ASSERT_EQ(RemoteNames(stations), (std::vector<std::string>{"\\\\GUARDED", "\\\\STATION1"}));
    EXPECT_EQ(stations[1].display_type, platform::kDisplayServer);
    EXPECT_EQ(stations[1].provider, platform::kWindowsNetworkName);

    // Only folders are shares; a station named in another case is found.
    const std::vector<NetResource> shares = List(&stations[1]);
    EXPECT_EQ(RemoteNames(shares), (std::vector<std::string>{"\\\\STATION1\\docs", "\\\\STATION1\\music"}));
    EXPECT_EQ(shares[0].type, platform::kResourceDisk);
    EXPECT_EQ(shares[0].display_type, platform::kDisplayShare);
    EXPECT_EQ(shares[0].usage, platform::kUsageConnectable);
    const NetResource searched = Station(u"station1");
    EXPECT_EQ(RemoteNames(List(&searched)), (std::vector<std::string>{"\\\\station1\\docs", "\\\\station1\\music"}));

    uint32_t code = 0;
    List(&shares[0], &code);
    EXPECT_EQ(code, platform::kErrorNotContainer);
    FolderNetwork missing(root_.string() + "-missing");
    std::vector<NetResource> none;
    EXPECT_EQ(missing.ListResources(nullptr, platform::kResourceDisk, &none), platform::kErrorNoNetwork);
}

TEST_F(FolderNetworkTest, AShareRootListsNoDotEntriesAndAFolderBelowItListsBoth) {
    uint32_t code = 1;
    EXPECT_EQ(Names(Listing(u"\\\\STATION1\\docs", &code)), (std::vector<std::string>{"readme.txt", "sub"}));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Names(Listing(u"\\\\station1\\DOCS\\Sub\\", &code)), (std::vector<std::string>{".", "..", "deep.txt"}));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(Listing(u"\\\\STATION1\\music", &code).empty());
    EXPECT_EQ(code, 0u);
}

TEST_F(FolderNetworkTest, EntriesCarryAttributesTimesAndTheirFullSize) {
    const fs::path docs = root_ / "WORKGROUP" / "STATION1" / "docs";
    // A sparse file of 5 GiB, and a read-only file with a known write time.
    {
        platform::File big;
        ASSERT_TRUE(big.Open((docs / "big.bin").string(), platform::FileAccess::kWrite,
                             platform::FileCreation::kCreateNew));
        ASSERT_TRUE(big.Truncate(5LL << 30));
    }
    const fs::path old_file = docs / "old.txt";
    WriteFile(old_file, "old!");
    const auto written = std::chrono::sys_seconds{std::chrono::seconds{1600000000}};
    fs::last_write_time(old_file, std::chrono::file_clock::from_sys(written));
    fs::permissions(old_file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    uint32_t code = 1;
    std::map<std::string, NetFolderEntry> entries;
    for (const NetFolderEntry& entry : Listing(u"\\\\STATION1\\docs", &code)) {
        entries[platform::WideToUtf8(entry.name)] = entry;
    }
    ASSERT_EQ(code, 0u);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries["big.bin"].size, 5ULL << 30);
    EXPECT_EQ(entries["readme.txt"].size, 5u);
    EXPECT_EQ(entries["sub"].attributes & platform::kAttributeDirectory, platform::kAttributeDirectory);
    EXPECT_EQ(entries["readme.txt"].attributes & (platform::kAttributeDirectory | platform::kAttributeReadOnly), 0u);
    EXPECT_EQ(entries["old.txt"].attributes & platform::kAttributeReadOnly, platform::kAttributeReadOnly);
    EXPECT_EQ(entries["old.txt"].last_write_time, platform::FileTimeFromUnixMs(1600000000000LL));
    // Creation and access times are real times of this century.
    const int64_t year_2000 = platform::FileTimeFromUnixMs(946684800000LL);
    EXPECT_GT(entries["readme.txt"].creation_time, year_2000);
    EXPECT_GT(entries["readme.txt"].last_access_time, year_2000);
    EXPECT_GT(entries["sub"].last_write_time, year_2000);
    fs::permissions(old_file, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(FolderNetworkTest, AStationWithAnAccountMarkOpensOnlyWhileConnectedWithThatAccount) {
    const NetResource guarded = Station(u"GUARDED");
    uint32_t code = 0;
    List(&guarded, &code);
    EXPECT_EQ(code, platform::kErrorAccessDenied);
    EXPECT_EQ(network_.LastProviderError(), platform::kErrorAccessDenied);
    Listing(u"\\\\GUARDED\\private", &code);
    EXPECT_EQ(code, platform::kErrorAccessDenied);

    EXPECT_EQ(network_.Connect(guarded, u"alice", u"wrong"), platform::kErrorLogonFailure);
    EXPECT_EQ(network_.Connect(guarded, u"bob", u"pw1"), platform::kErrorLogonFailure);
    EXPECT_EQ(network_.Connect(guarded, u"ALICE", u"pw1"), 0u);
    EXPECT_EQ(RemoteNames(List(&guarded, &code)), (std::vector<std::string>{"\\\\GUARDED\\private"}));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Names(Listing(u"\\\\guarded\\private", &code)), (std::vector<std::string>{"secret.txt"}));
    EXPECT_EQ(code, 0u);

    EXPECT_EQ(network_.CancelConnection(u"\\\\GUARDED", true), 0u);
    EXPECT_EQ(network_.CancelConnection(u"\\\\GUARDED", true), platform::kErrorNotConnected);
    Listing(u"\\\\GUARDED\\private", &code);
    EXPECT_EQ(code, platform::kErrorAccessDenied);
}

TEST_F(FolderNetworkTest, FailuresAnswerTheWindowsCodes) {
    const NetResource dead = Station(u"DEAD");
    uint32_t code = 0;
    List(&dead, &code);
    EXPECT_EQ(code, platform::kErrorBadNetPath);
    EXPECT_EQ(network_.Connect(dead, u"any", u"any"), platform::kErrorBadNetPath);

    const struct {
        const char16_t* path;
        uint32_t code;
    } cases[] = {
        {u"\\\\DEAD\\share", platform::kErrorBadNetPath},       // unreachable
        {u"\\\\NOBODY\\docs", platform::kErrorBadNetPath},      // unknown station
        {u"\\\\STATION1", platform::kErrorBadNetPath},          // no share named
        {u"\\\\STATION1\\nothing", platform::kErrorBadNetName},  // unknown share
        {u"\\\\STATION1\\docs\\nothing", platform::kErrorPathNotFound},
        {u"\\\\STATION1\\docs\\readme.txt", platform::kErrorPathNotFound},  // a file
        {u"\\\\STATION1\\docs\\..\\..\\GUARDED", platform::kErrorInvalidName},
        // On Linux "/" stands for a "\" inside a name ("sub\.." here, which
        // is no folder); on Windows it is a separator and the path is refused.
        {u"\\\\STATION1\\docs\\sub/..",
         platform::PathSeparator() == '/' ? platform::kErrorPathNotFound : platform::kErrorInvalidName},
        {u"STATION1\\docs", platform::kErrorInvalidName},
    };
    for (const auto& c : cases) {
        Listing(c.path, &code);
        EXPECT_EQ(code, c.code) << platform::WideToUtf8(c.path);
    }
}

// Open reads a file with the person's account, checked against the
// station's account mark alone: a connection made with the station's stored
// account (Connect) opens nothing for anyone else.
TEST_F(FolderNetworkTest, OpensAFileWithThePersonsAccountNeverTheStationsConnection) {
    const std::string bytes(100000, 'q');
    WriteFile(root_ / "WORKGROUP" / "STATION1" / "docs" / "Big Name.bin", bytes);
    ASSERT_EQ(network_.Connect(Station(u"GUARDED"), u"alice", u"pw1"), 0u);

    const platform::ShareAccount alice{u"", u"alice", u"pw1"}, bob{u"", u"bob", u"pw1"};
    const platform::ShareAccount alice_in_domain{u"OFFICE", u"Alice", u"pw1"}, wrong{u"", u"alice", u"PW1"};
    const struct {
        const char16_t* path;
        const platform::ShareAccount* account;
        uint32_t code;
        const char* content;
    } cases[] = {
        {u"\\\\STATION1\\docs\\readme.txt", &bob, 0, "hello"},  // no mark: open to every account
        {u"\\\\station1\\DOCS\\SUB\\Deep.TXT", &bob, 0, "x"},    // names without regard to case
        {u"\\\\GUARDED\\private\\secret.txt", &alice, 0, "s"},
        {u"\\\\GUARDED\\private\\secret.txt", &alice_in_domain, 0, "s"},
        {u"\\\\GUARDED\\private\\secret.txt", &bob, platform::kErrorLogonFailure, nullptr},
        {u"\\\\GUARDED\\private\\secret.txt", &wrong, platform::kErrorLogonFailure, nullptr},
        {u"\\\\DEAD\\share\\any.txt", &alice, platform::kErrorBadNetPath, nullptr},
        {u"\\\\STATION1\\nothing\\a.txt", &bob, platform::kErrorBadNetName, nullptr},
        {u"\\\\STATION1\\docs\\none\\a.txt", &bob, platform::kErrorPathNotFound, nullptr},
        {u"\\\\STATION1\\docs\\none.txt", &bob, platform::kErrorFileNotFound, nullptr},
        {u"\\\\STATION1\\docs\\sub", &bob, platform::kErrorAccessDenied, nullptr},  // a folder
        {u"\\\\STATION1\\docs", &bob, platform::kErrorAccessDenied, nullptr},
        {u"\\\\STATION1\\docs\\..\\docs\\readme.txt", &bob, platform::kErrorInvalidName, nullptr},
    };
    for (const auto& c : cases) {
        std::unique_ptr<platform::ShareFile> file;
        EXPECT_EQ(network_.OpenFile(c.path, *c.account, &file), c.code) << platform::WideToUtf8(c.path);
        ASSERT_EQ(file != nullptr, c.content != nullptr) << platform::WideToUtf8(c.path);
        if (file == nullptr) continue;
        std::string read(64, '\0');
        size_t count = 0;
        EXPECT_EQ(file->ReadAt(0, read.data(), read.size(), &count), 0u);
        EXPECT_EQ(read.substr(0, count), c.content);
    }

    // Pieces at any offset; the end reads nothing.
    std::unique_ptr<platform::ShareFile> file;
    ASSERT_EQ(network_.OpenFile(u"\\\\STATION1\\docs\\big name.bin", bob, &file), 0u);
    EXPECT_EQ(file->Size(), bytes.size());
    char piece[10];
    size_t count = 0;
    EXPECT_EQ(file->ReadAt(bytes.size() - 4, piece, sizeof piece, &count), 0u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(file->ReadAt(bytes.size(), piece, sizeof piece, &count), 0u);
    EXPECT_EQ(count, 0u);

    // A link inside a share is never followed (it leads outside here).
    if (platform::PathSeparator() == '/') {
        WriteFile(root_ / "outside.txt", "outside the share");
        fs::create_symlink(root_ / "outside.txt", root_ / "WORKGROUP" / "STATION1" / "docs" / "link.txt");
        EXPECT_EQ(network_.OpenFile(u"\\\\STATION1\\docs\\link.txt", bob, &file), platform::kErrorAccessDenied);
    }
}

TEST(NetworkSetting, SelectsTheProviderByTheNetworkKey) {
    const std::string absolute = fs::absolute(fs::path("lan")).string();
    const struct {
        std::string value;
        NetworkSetting::Kind kind;
        uint16_t port;
    } cases[] = {
        {"", NetworkSetting::Kind::kLan, 0},
        {"smb", NetworkSetting::Kind::kLan, 0},
        {"SMB:", NetworkSetting::Kind::kLan, 0},
        {"smb:4455", NetworkSetting::Kind::kLan, 4455},
        {"smb:0", NetworkSetting::Kind::kInvalid, 0},
        {"smb:65536", NetworkSetting::Kind::kInvalid, 0},
        {"smb:44a", NetworkSetting::Kind::kInvalid, 0},
        {"folder:" + absolute, NetworkSetting::Kind::kFolder, 0},
        {"folder:relative/lan", NetworkSetting::Kind::kInvalid, 0},
        {"folder:", NetworkSetting::Kind::kInvalid, 0},
        {"lan", NetworkSetting::Kind::kInvalid, 0},
    };
    for (const auto& c : cases) {
        const NetworkSetting setting = ParseNetworkSetting(c.value);
        EXPECT_EQ(setting.kind, c.kind) << c.value;
        EXPECT_EQ(setting.smb_port, c.port) << c.value;
    }
    EXPECT_EQ(ParseNetworkSetting("folder:" + absolute).folder_root, absolute);

    testing::TempFolder folder;
    Profile profile;
    ASSERT_TRUE(profile.OpenIn(folder.path()));
    profile.WriteString("GENERAL", "network", ("folder:" + folder.path()).c_str());
    std::unique_ptr<NetworkProvider> provider = CreateNetworkProvider(profile);
    ASSERT_NE(dynamic_cast<FolderNetwork*>(provider.get()), nullptr);
    EXPECT_EQ(static_cast<FolderNetwork*>(provider.get())->root(), folder.path());
    profile.WriteString("GENERAL", "network", "nonsense");
    EXPECT_EQ(CreateNetworkProvider(profile), nullptr);
    profile.WriteString("GENERAL", "network", nullptr);
    EXPECT_NE(CreateNetworkProvider(profile), nullptr);
}

// The account files answer for their station as its server would: the
// station knows the accounts of its files (and its own account), a share
// with a file of its own opens to the accounts listed there, any other share
// to every account the station knows. The scan's connection is not touched.
TEST(FolderNetworkAccounts, CheckAccountAnswersFromTheShareAccountFiles) {
    testing::TempFolder folder;
    const fs::path station = fs::path(folder.path()) / "OFFICE" / "ACCOUNTING";
    for (const char* share : {"books", "payroll", "public"}) fs::create_directories(station / share);
    WriteFile(station / ".tovak-account", "scanner\nscan-pass\n");
    WriteFile(station / ".tovak-users", "carol:sing\r\n");
    WriteFile(station / ".tovak-users.Books", "alice:won:der\nOFFICE\\bob:builder\n");
    WriteFile(station / ".tovak-users.payroll", "alice:won:der");
    WriteFile(fs::path(folder.path()) / "OFFICE" / "DEAD" / ".tovak-unreachable", "");
    fs::create_directories(fs::path(folder.path()) / "OFFICE" / "DEAD" / "vault");
    FolderNetwork network(folder.path());
    const std::vector<std::u16string> shares = {u"BOOKS", u"payroll", u"public", u"missing"};
    constexpr uint32_t kOk = 0, kDenied = platform::kErrorAccessDenied, kNoShare = platform::kErrorBadNetName;
    struct Case {
        const char16_t* station;
        const char16_t* user;
        const char16_t* password;
        uint32_t code;
        std::vector<uint32_t> shares;  // when code is 0
    };
    const Case cases[] = {
        {u"ACCOUNTING", u"alice", u"won:der", 0, {kOk, kOk, kOk, kNoShare}},
        {u"accounting", u"ALICE", u"won:der", 0, {kOk, kOk, kOk, kNoShare}},
        {u"ACCOUNTING", u"OFFICE\\bob", u"builder", 0, {kOk, kDenied, kOk, kNoShare}},
        {u"ACCOUNTING", u"bob", u"builder", 0, {kOk, kDenied, kOk, kNoShare}},
        {u"ACCOUNTING", u"carol", u"sing", 0, {kDenied, kDenied, kOk, kNoShare}},
        {u"ACCOUNTING", u"scanner", u"scan-pass", 0, {kDenied, kDenied, kOk, kNoShare}},
        {u"ACCOUNTING", u"OTHER\\bob", u"builder", platform::kErrorLogonFailure, {}},
        {u"ACCOUNTING", u"alice", u"won", platform::kErrorLogonFailure, {}},
        {u"ACCOUNTING", u"alice", u"WON:DER", platform::kErrorLogonFailure, {}},
        {u"ACCOUNTING", u"mallory", u"", platform::kErrorLogonFailure, {}},
        {u"DEAD", u"alice", u"won:der", platform::kErrorBadNetPath, {}},
        {u"NOWHERE", u"alice", u"won:der", platform::kErrorBadNetPath, {}},
    };
    std::vector<uint32_t> codes;
    for (const Case& c : cases) {
        const std::string label = platform::WideToUtf8(c.station) + " " + platform::WideToUtf8(c.user);
        EXPECT_EQ(network.CheckAccount(c.station, c.user, c.password, shares, &codes), c.code) << label;
        if (c.code == 0) {
            EXPECT_EQ(codes, c.shares) << label;
        }
    }
    // ADMIN$ has no folder: without a file of its own it opens to the
    // station's account alone.
    for (const auto& [user, password, code] : {std::tuple{u"scanner", u"scan-pass", kOk},
                                               std::tuple{u"alice", u"won:der", kDenied}}) {
        EXPECT_EQ(network.CheckAccount(u"ACCOUNTING", user, password, {u"ADMIN$"}, &codes), 0u);
        EXPECT_EQ(codes, std::vector<uint32_t>{code}) << platform::WideToUtf8(user);
    }
    // The check made no connection: the station still refuses the scan.
    EXPECT_EQ(network.ListFolder(u"\\\\ACCOUNTING\\books", [](const NetFolderEntry&) { return true; }),
              platform::kErrorAccessDenied);
    // Opening a file gives the same answer as the check.
    WriteFile(station / "payroll" / "march.txt", "pay");
    std::unique_ptr<platform::ShareFile> file;
    EXPECT_EQ(network.OpenFile(u"\\\\ACCOUNTING\\payroll\\march.txt", {u"", u"alice", u"won:der"}, &file), 0u);
    EXPECT_EQ(network.OpenFile(u"\\\\ACCOUNTING\\payroll\\march.txt", {u"OFFICE", u"bob", u"builder"}, &file),
              kDenied);
    EXPECT_EQ(network.OpenFile(u"\\\\ACCOUNTING\\payroll\\march.txt", {u"", u"alice", u"won"}, &file),
              platform::kErrorLogonFailure);
}

}  // namespace
}  // namespace tovak
