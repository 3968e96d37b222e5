// The SMB provider against a real Samba server that the test starts on
// 127.0.0.1 with a configuration and state folders of its own.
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

constexpr const char* kSmbd = "/usr/sbin/smbd";
constexpr const char* kDcerpcd = "/usr/libexec/samba/samba-dcerpcd";
constexpr const char* kPassword = "Tovak-test-1";

bool Shell(const std::string& command) {
    uint32_t exit_code = 1;
    return platform::RunProcess("/bin/sh", {"-c", "{ " + command + "; } </dev/null >/dev/null 2>&1"}, 60000, &exit_code) &&
           exit_code == 0;
}

// Whether process `pid` still runs (a zombie counts as ended).
bool Alive(const std::string& pid) {
    std::string stat;
    if (!platform::ReadWholeFile("/proc/" + pid + "/stat", &stat)) return false;
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// A port that nothing listens on at the moment, chosen by the system.
uint16_t FreePort() {
    platform::Socket socket;
    return socket.Create() && socket.BindAnyAddress(0) ? socket.LocalPort() : 0;
}

// smbd (and, where Samba has it, samba-dcerpcd, which serves the share
// list) on 127.0.0.1:`port`, a user of its own, all ended by the pids they
// wrote. Port and user name differ from run to run: other runs of this test
// on the machine must neither answer in place of this server nor remove its
// user.
class SambaServer {
public:
    SambaServer(const fs::path& base, uint16_t port) : base_(base), port_(port) {
        std::random_device random;
        user_ = "tovaksmb" + std::to_string(random() % 100000000);
    }
    ~SambaServer() { Stop(); }

    // Shares: "public" for guests, "private" for User() only.
    std::string Start(const fs::path& public_share, const fs::path& private_share) {
        for (const char* folder : {"private", "lock", "state", "cache", "pid", "log", "ncalrpc"}) {
            fs::create_directories(base_ / folder);
        }
        const bool dcerpcd = platform::FileExists(kDcerpcd);
        const fs::path conf = base_ / "smb.conf";
        std::ofstream(conf) << "[global]\n"
                            << "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
                            << "  smb ports = " << port_ << "\n  disable netbios = yes\n"
                            << "  server role = standalone server\n"
                            << "  private dir = " << (base_ / "private").string() << "\n"
                            << "  lock directory = " << (base_ / "lock").string() << "\n"
                            << "  state directory = " << (base_ / "state").string() << "\n"
                            << "  cache directory = " << (base_ / "cache").string() << "\n"
                            << "  pid directory = " << (base_ / "pid").string() << "\n"
                            << "  ncalrpc dir = " << (base_ / "ncalrpc").string() << "\n"
                            << "  log file = " << (base_ / "log" / "log.%m").string() << "\n"
                            << "  map to guest = Bad User\n  restrict anonymous = 2\n"
                            << "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n"
                            << "  disable spoolss = yes\n"
                            << (dcerpcd ? "  rpc start on demand helpers = no\n" : "")
                            << "[public]\n  path = " << public_share.string() << "\n  guest ok = yes\n  read only = yes\n"
                            << "[private]\n  path = " << private_share.string() << "\n  valid users = " << user_
                            << "\n  read only = yes\n";
        conf_ = conf.string();
        if (!Shell("id -u " + user_)) {
            if (!Shell("useradd -M " + user_)) return "useradd -M failed (the test runs smbd as root)";
            created_user_ = true;
        }
        if (!Shell(std::string("printf '%s\\n%s\\n' '") + kPassword + "' '" + kPassword + "' | smbpasswd -c '" +
                   conf_ + "' -a -s " + user_)) {
            return "smbpasswd -a failed";
        }
        if (dcerpcd && !Shell(std::string(kDcerpcd) + " -s '" + conf_ + "' -D --libexec-rpcds")) {
            return "samba-dcerpcd did not start";
        }
        if (!Shell(std::string(kSmbd) + " -s '" + conf_ + "' -D")) return "smbd did not start";
        return std::string();
    }

    const std::string& User() const { return user_; }
    std::string SmbdPid() const { return Pid("smbd"); }

    void Stop() {
        for (const char* name : {"smbd", "samba-dcerpcd"}) {
            const std::string pid = Pid(name);
            if (pid.empty()) continue;
            Shell("kill -CONT " + pid + "; kill " + pid);
            const int64_t deadline = platform::MonotonicMs() + 20000;
            while (Alive(pid) && platform::MonotonicMs() < deadline) platform::SleepMs(50);
        }
        fs::remove(base_ / "pid" / "smbd.pid");
        fs::remove(base_ / "pid" / "samba-dcerpcd.pid");
        // The server's per-connection processes run as the user and may
        // still be ending: userdel refuses while they do.
        const int64_t deadline = platform::MonotonicMs() + 20000;
        while (created_user_ && !Shell("userdel " + user_) && platform::MonotonicMs() < deadline) {
            platform::SleepMs(100);
        }
        created_user_ = false;
    }

private:
    std::string Pid(const std::string& name) const {
        std::string text;
        if (!platform::ReadWholeFile((base_ / "pid" / (name + ".pid")).string(), &text)) return std::string();
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; }), text.end());
        return text;
    }

    fs::path base_;
    uint16_t port_;
    std::string user_;
    std::string conf_;
    bool created_user_ = false;
};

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
    const std::string problem = server.Start(public_share, private_share);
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

}  // namespace
}  // namespace tovak
