// The SMB provider against a real Samba server that the test starts on
// 127.0.0.1 with a configuration and state folders of its own
// (tests/support/samba_server.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/network.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "tests/support/samba_server.h"
#include "tests/support/temp_folder.h"

// libsmbclient keeps a copy of its log file name (debug_set_logfile) for
// every context it makes and never frees it; the leak checker of the
// sanitizer builds is told so. Its fast stacks end in libtalloc, which only
// Samba's libraries use.
extern "C" const char* __lsan_default_suppressions() { return "leak:debug_set_logfile\nleak:libtalloc.so\n"; }

namespace tovak {
namespace {

namespace fs = std::filesystem;
using platform::NetFolderEntry;
using platform::NetResource;

using testing::Alive;
using testing::FreePort;
using testing::SambaServer;
using testing::Shell;
using testing::kSmbd;
constexpr const char* kPassword = testing::kSambaPassword;

std::unique_ptr<platform::NetworkProvider> Provider(uint16_t port, uint32_t timeout_ms = 3000) {
    platform::LanOptions options;
    options.smb_port = port;
    options.timeout_ms = timeout_ms;
    options.known_stations = [] { return std::vector<std::string>{"127.0.0.1"}; };
    return platform::CreateLanProvider(options);
}

std::map<std::string, NetFolderEntry> Listing(platform::NetworkProvider& provider, const std::u16string& path,
                                              uint32_t* code) {
    std::map<std::string, NetFolderEntry> entries;
    *code = provider.ListFolder(path, [&](const NetFolderEntry& entry) {
        entries[platform::WideToUtf8(entry.name)] = entry;
        return true;
    });
    return entries;
}

std::vector<std::string> Keys(const std::map<std::string, NetFolderEntry>& entries) {
    std::vector<std::string> keys;
    for (const auto& [name, entry] : entries) keys.push_back(name);
    return keys;
}

std::vector<std::string> SortedRemoteNames(const std::vector<NetResource>& resources) {
    std::vector<std::string> names;
    for (const NetResource& resource : resources) names.push_back(platform::WideToUtf8(resource.remote_name));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SmbProvider, ReadsARealSambaServerAnonymouslyAndWithTheStationsAccount) {
    // Windows has no SMB provider of its own (its LAN is the Windows network).
    if (Provider(445) == nullptr) GTEST_SKIP() << "no SMB provider on this platform";
    if (!platform::FileExists(kSmbd)) GTEST_SKIP() << "smbd is not installed (Debian package samba)";
    testing::TempFolder folder;
    const fs::path base(folder.path());
    const fs::path public_share = base / "public";
    const fs::path private_share = base / "private-share";
    fs::create_directories(public_share / "dir1");
    std::ofstream(public_share / "a.txt") << "hello";
    std::ofstream(public_share / "dir1" / "inner.txt") << "i";
    fs::last_write_time(public_share / "a.txt",
                        std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1600000000}}));
    fs::create_directories(private_share / "sub");
    {
        platform::File big;
        ASSERT_TRUE(big.Open((private_share / "big.bin").string(), platform::FileAccess::kWrite,
                             platform::FileCreation::kCreateNew));
        ASSERT_TRUE(big.Truncate(5LL << 30));  // sparse
    }

    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    SambaServer server(base / "samba", port);
    const std::string problem = server.Start({{"public", public_share, true}, {"private", private_share, false}});
    ASSERT_EQ(problem, "");
    const std::u16string user = platform::Utf8ToWide(server.User());

    // Ready once the share list answers to the account.
    NetResource station;
    station.display_type = platform::kDisplayServer;
    station.usage = platform::kUsageContainer;
    station.remote_name = u"\\\\127.0.0.1";
    {
        auto probe = Provider(port);
        ASSERT_NE(probe, nullptr);
        const int64_t deadline = platform::MonotonicMs() + 30000;
        std::vector<NetResource> shares;
        for (;;) {
            if (probe->Connect(station, user, platform::Utf8ToWide(kPassword)) == 0 &&
                probe->ListResources(&station, platform::kResourceDisk, &shares) == 0 && shares.size() == 2) {
                break;
            }
            ASSERT_LT(platform::MonotonicMs(), deadline) << "Samba did not answer on 127.0.0.1:" << port;
            platform::SleepMs(100);
        }
    }
    // The server that answered is the one started here.
    ASSERT_TRUE(Alive(server.SmbdPid())) << "smbd did not keep port " << port;

    auto provider = Provider(port);
    // No browse list on loopback: the known station stands below the provider.
    std::vector<NetResource> resources;
    ASSERT_EQ(provider->ListResources(nullptr, platform::kResourceDisk, &resources), 0u);
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0].remote_name, platform::kWindowsNetworkName);
    const NetResource top = resources[0];
    ASSERT_EQ(provider->ListResources(&top, platform::kResourceDisk, &resources), 0u);
    EXPECT_EQ(SortedRemoteNames(resources), (std::vector<std::string>{"\\\\127.0.0.1"}));
    EXPECT_EQ(resources[0].display_type, platform::kDisplayServer);

    // The share list is refused without the account (restrict anonymous).
    EXPECT_EQ(provider->ListResources(&station, platform::kResourceDisk, &resources), platform::kErrorAccessDenied);
    EXPECT_EQ(provider->LastProviderError(), platform::kErrorAccessDenied);
    EXPECT_EQ(provider->Connect(station, user, u"wrong"), platform::kErrorLogonFailure);
    EXPECT_EQ(provider->ListResources(&station, platform::kResourceDisk, &resources), platform::kErrorAccessDenied);
    ASSERT_EQ(provider->Connect(station, user, platform::Utf8ToWide(kPassword)), 0u);
    ASSERT_EQ(provider->ListResources(&station, platform::kResourceDisk, &resources), 0u);
    EXPECT_EQ(SortedRemoteNames(resources), (std::vector<std::string>{"\\\\127.0.0.1\\private", "\\\\127.0.0.1\\public"}));
    EXPECT_EQ(resources[0].display_type, platform::kDisplayShare);
    EXPECT_EQ(resources[0].type, platform::kResourceDisk);

    uint32_t code = 1;
    auto entries = Listing(*provider, u"\\\\127.0.0.1\\private", &code);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(Keys(entries), (std::vector<std::string>{"big.bin", "sub"}));
    EXPECT_EQ(entries["big.bin"].size, 5ULL << 30);
    EXPECT_EQ(entries["sub"].attributes & platform::kAttributeDirectory, platform::kAttributeDirectory);

    EXPECT_EQ(provider->CancelConnection(u"\\\\127.0.0.1", true), 0u);
    EXPECT_EQ(provider->CancelConnection(u"\\\\127.0.0.1", true), platform::kErrorNotConnected);
    Listing(*provider, u"\\\\127.0.0.1\\private", &code);
    EXPECT_EQ(code, platform::kErrorAccessDenied);

    // The guest share, without an account.
    entries = Listing(*provider, u"\\\\127.0.0.1\\public", &code);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(Keys(entries), (std::vector<std::string>{"a.txt", "dir1"}));  // no "." at a share root
    EXPECT_EQ(entries["a.txt"].size, 5u);
    EXPECT_EQ(entries["a.txt"].last_write_time, platform::FileTimeFromUnixMs(1600000000000LL));
    EXPECT_EQ(entries["a.txt"].attributes & platform::kAttributeDirectory, 0u);
    EXPECT_GT(entries["a.txt"].creation_time, 0);
    EXPECT_GT(entries["a.txt"].last_access_time, 0);
    entries = Listing(*provider, u"\\\\127.0.0.1\\public\\dir1", &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Keys(entries), (std::vector<std::string>{".", "..", "inner.txt"}));
    Listing(*provider, u"\\\\127.0.0.1\\nosuch", &code);
    EXPECT_EQ(code, platform::kErrorBadNetName);
    Listing(*provider, u"\\\\127.0.0.1\\public\\nodir", &code);
    EXPECT_EQ(code, platform::kErrorPathNotFound);

    // Nobody on the port (held, bound but not listening, so that nothing
    // else takes it meanwhile): the station cannot be reached.
    {
        platform::Socket held;
        ASSERT_TRUE(held.Create() && held.BindAnyAddress(0));
        auto nobody = Provider(held.LocalPort());
        EXPECT_EQ(nobody->ListResources(&station, platform::kResourceDisk, &resources), platform::kErrorBadNetPath);
        Listing(*nobody, u"\\\\127.0.0.1\\public", &code);
        EXPECT_EQ(code, platform::kErrorBadNetPath);
    }

    // A station that resets the connection in the middle of the exchange
    // (a server going down) cannot be reached either.
    {
        platform::Socket listener;
        ASSERT_TRUE(listener.Create() && listener.BindAnyAddress(0) && listener.Listen(8));
        std::thread dropper([&listener] {
            platform::Socket connection;
            uint32_t peer = 0;
            while (listener.Accept(&connection, &peer)) {
                // Closing with the rest of the request unread sends a reset.
                char byte;
                connection.Receive(&byte, 1, 10000);
                connection.Close();
            }
        });
        auto dropped = Provider(listener.LocalPort());
        EXPECT_EQ(dropped->ListResources(&station, platform::kResourceDisk, &resources), platform::kErrorBadNetPath);
        Listing(*dropped, u"\\\\127.0.0.1\\public", &code);
        EXPECT_EQ(code, platform::kErrorBadNetPath);
        listener.Interrupt();
        dropper.join();
    }

    // A station that accepts connections but never answers costs the
    // time-out, not minutes.
    const std::string pid = server.SmbdPid();
    ASSERT_FALSE(pid.empty());
    ASSERT_TRUE(Shell("kill -STOP " + pid));
    auto hung = Provider(port, 1000);
    const int64_t start = platform::MonotonicMs();
    Listing(*hung, u"\\\\127.0.0.1\\public", &code);
    const int64_t waited = platform::MonotonicMs() - start;
    Shell("kill -CONT " + pid);
    EXPECT_EQ(code, platform::kErrorBadNetPath);
    EXPECT_LT(waited, 10000);
}

// A person's account is checked by the server itself, on a connection of
// the check's own: three users with different rights, a wrong password, a
// share that does not exist, and a server that is not there. The provider's
// own account and connections are not touched by the check.
TEST(SmbProvider, CheckAccountAsksTheServerWhichSharesAnAccountMayOpen) {
    if (Provider(445) == nullptr) GTEST_SKIP() << "no SMB provider on this platform";
    if (!platform::FileExists(kSmbd)) GTEST_SKIP() << "smbd is not installed (Debian package samba)";
    testing::TempFolder folder;
    const fs::path base(folder.path());
    for (const char* share : {"public", "books", "payroll"}) {
        fs::create_directories(base / share);
        std::ofstream(base / share / "a.txt") << share;
    }
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    SambaServer server(base / "samba", port);
    const std::string alice = server.AddUser("a");
    const std::string bob = server.AddUser("b");
    const std::string carol = server.AddUser("c");
    server.AllowOnly("books", {alice, bob});
    server.AllowOnly("payroll", {alice});
    ASSERT_EQ(server.Start({{"public", base / "public", true},
                            {"books", base / "books", false},
                            {"payroll", base / "payroll", false}}),
              "");
    auto provider = Provider(port);
    const std::u16string password = platform::Utf8ToWide(kPassword);
    const std::vector<std::u16string> shares = {u"books", u"PAYROLL", u"public", u"missing"};
    std::vector<uint32_t> codes;
    {
        const int64_t deadline = platform::MonotonicMs() + 30000;
        while (provider->CheckAccount(u"127.0.0.1", platform::Utf8ToWide(alice), password, shares, &codes) != 0) {
            ASSERT_LT(platform::MonotonicMs(), deadline) << "Samba did not answer on 127.0.0.1:" << port;
            platform::SleepMs(100);
        }
    }
    ASSERT_TRUE(Alive(server.SmbdPid())) << "smbd did not keep port " << port;
    constexpr uint32_t kOk = 0, kDenied = platform::kErrorAccessDenied, kNoShare = platform::kErrorBadNetName;
    struct Case {
        std::string user;
        std::u16string password;
        uint32_t code;
        std::vector<uint32_t> shares;
    };
    const Case cases[] = {
        {alice, password, 0, {kOk, kOk, kOk, kNoShare}},
        {"WORKGROUP\\" + bob, password, 0, {kOk, kDenied, kOk, kNoShare}},
        {carol, password, 0, {kDenied, kDenied, kOk, kNoShare}},
        {alice, u"wrong", platform::kErrorLogonFailure, {}},
        {bob, u"", platform::kErrorLogonFailure, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(provider->CheckAccount(u"127.0.0.1", platform::Utf8ToWide(c.user), c.password, shares, &codes), c.code)
            << c.user;
        if (c.code == 0) {
            EXPECT_EQ(codes, c.shares) << c.user;
        }
    }
    // The checks left no account behind: the share list still refuses the
    // anonymous provider (restrict anonymous).
    NetResource station;
    station.display_type = platform::kDisplayServer;
    station.usage = platform::kUsageContainer;
    station.remote_name = u"\\\\127.0.0.1";
    std::vector<NetResource> resources;
    EXPECT_EQ(provider->ListResources(&station, platform::kResourceDisk, &resources), platform::kErrorAccessDenied);

    server.Stop();
    EXPECT_EQ(provider->CheckAccount(u"127.0.0.1", platform::Utf8ToWide(alice), password, shares, &codes),
              platform::kErrorBadNetPath);
}

}  // namespace
}  // namespace tovak
