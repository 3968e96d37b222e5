// The share reader over SMB against a real Samba server of the test's own
// (tests/support/samba_server.h) with two users of different rights.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/share_reader.h"
#include "platform/text.h"
#include "tests/support/samba_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine_unc.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;
using platform::ShareAccount;
using platform::ShareFile;
using testing::FreePort;
using testing::SambaServer;

std::unique_ptr<platform::ShareReader> SmbReader(uint16_t port) {
    platform::LanOptions options;
    options.smb_port = port;
    options.timeout_ms = 3000;
    return platform::CreateLanShareReader(options);
}

ShareAccount Account(const std::string& user, const std::string& password = testing::kSambaPassword) {
    return ShareAccount{u"", platform::Utf8ToWide(user), platform::Utf8ToWide(password)};
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The whole file, read in pieces of `piece` bytes.
std::string ReadAll(ShareFile& file, size_t piece) {
    std::string out;
    std::vector<char> buffer(piece);
    for (;;) {
        size_t read = 0;
        EXPECT_EQ(file.ReadAt(out.size(), buffer.data(), buffer.size(), &read), 0u);
        if (read == 0) return out;
        out.append(buffer.data(), read);
    }
}

// Bytes the smbd processes of the server have read from files so far
// (rchar of each process below the master, and the master's own).
uint64_t ServerBytesRead(const std::string& master_pid) {
    uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        if (!platform::ReadWholeFile("/proc/" + pid + "/stat", &stat)) continue;
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream fields(stat.substr(paren + 2));
        std::string state, parent;
        fields >> state >> parent;
        if (pid != master_pid && parent != master_pid) continue;
        std::string io;
        if (!platform::ReadWholeFile("/proc/" + pid + "/io", &io)) continue;
        const size_t at = io.find("rchar: ");
        if (at != std::string::npos) total += std::stoull(io.substr(at + 7));
    }
    return total;
}

TEST(SmbShareReader, ReadsWithThePersonsOwnRightsAndRangesOfASparseFileAlone) {
    if (SmbReader(445) == nullptr) GTEST_SKIP() << "no SMB reader on this platform";
    if (!platform::FileExists(testing::kSmbd)) GTEST_SKIP() << "smbd is not installed (Debian package samba)";
    testing::TempFolder folder;
    const fs::path base(folder.path());
    const fs::path team = base / "team", hr = base / "hr";
    fs::create_directories(team / "sub dir");
    fs::create_directories(hr);
    const std::string report = RandomBytes(300000, 7);
    std::ofstream(team / "report.bin", std::ios::binary) << report;
    std::ofstream(team / "sub dir" / "n\xc3\xa4me 1%.txt", std::ios::binary) << "inner";
    std::ofstream(hr / "salaries.txt", std::ios::binary) << "confidential";
    // A 5 GiB sparse file with a mark near its end.
    constexpr int64_t kBig = 5LL << 30;
    const std::string mark = "the end is near";
    {
        platform::File big;
        ASSERT_TRUE(big.Open((team / "big.bin").string(), platform::FileAccess::kWrite,
                             platform::FileCreation::kCreateNew));
        ASSERT_TRUE(big.Truncate(kBig));
        ASSERT_TRUE(big.WriteAt(kBig - 1000, mark.data(), mark.size()));
    }
    fs::permissions(team / "big.bin", fs::perms::others_read, fs::perm_options::add);

    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    SambaServer server(base / "samba", port);
    const std::string bob = server.AddUser("b");
    const std::string alice = server.User();
    server.AllowOnly("team", {alice, bob});
    server.AllowOnly("hr", {alice});
    ASSERT_EQ(server.Start({{"team", team, false}, {"hr", hr, false}}), "");

    auto reader = SmbReader(port);
    std::unique_ptr<ShareFile> file;
    // Ready once the server answers.
    const int64_t deadline = platform::MonotonicMs() + 30000;
    while (reader->OpenFile(u"\\\\127.0.0.1\\team\\report.bin", Account(alice), &file) != 0) {
        ASSERT_LT(platform::MonotonicMs(), deadline) << "Samba did not answer on 127.0.0.1:" << port;
        platform::SleepMs(100);
    }
    ASSERT_TRUE(testing::Alive(server.SmbdPid())) << "smbd did not keep port " << port;
    EXPECT_EQ(file->Size(), report.size());
    EXPECT_EQ(ReadAll(*file, 65536), report);
    file.reset();

    struct Case {
        std::u16string path;
        std::string user;
        std::string password;
        uint32_t code;
    };
    const std::string wrong = "not-the-password";
    const std::vector<Case> cases = {
        {u"\\\\127.0.0.1\\team\\report.bin", bob, testing::kSambaPassword, 0},
        {u"\\\\127.0.0.1\\team\\sub dir\\n\u00e4me 1%.txt", bob, testing::kSambaPassword, 0},
        {u"\\\\127.0.0.1\\hr\\salaries.txt", alice, testing::kSambaPassword, 0},
        // Bob may not open HR: the server says so, and Tovak says it.
        {u"\\\\127.0.0.1\\hr\\salaries.txt", bob, testing::kSambaPassword, platform::kErrorAccessDenied},
        {u"\\\\127.0.0.1\\team\\report.bin", alice, wrong, platform::kErrorAccessDenied},
        {u"\\\\127.0.0.1\\team\\report.bin", "nobody-here", wrong, platform::kErrorAccessDenied},
        {u"\\\\127.0.0.1\\team\\missing.bin", alice, testing::kSambaPassword, platform::kErrorFileNotFound},
        {u"\\\\127.0.0.1\\team\\sub dir", alice, testing::kSambaPassword, platform::kErrorAccessDenied},
        {u"\\\\127.0.0.1\\team", alice, testing::kSambaPassword, platform::kErrorAccessDenied},
        {u"\\\\127.0.0.1\\team\\..\\hr\\salaries.txt", bob, testing::kSambaPassword, platform::kErrorInvalidName},
        {u"\\\\127.0.0.1\\team\\report.bin", "", "", platform::kErrorLogonFailure},
    };
    for (const Case& c : cases) {
        const uint32_t code = reader->OpenFile(c.path, Account(c.user, c.password), &file);
        const bool denied = c.code == platform::kErrorAccessDenied;
        // A refused account may come back as either answer of refusal.
        if (denied && c.password == wrong) {
            EXPECT_TRUE(code == platform::kErrorAccessDenied || code == platform::kErrorLogonFailure)
                << platform::WideToUtf8(c.path) << " " << c.user << ": " << code;
        } else {
            EXPECT_EQ(code, c.code) << platform::WideToUtf8(c.path) << " " << c.user;
        }
        EXPECT_EQ(file != nullptr, code == 0);
        if (code == 0) {
            EXPECT_GT(file->Size(), 0u);
        }
        file.reset();
    }

    // A range at the end of the 5 GiB file: the server reads that range, not
    // what comes before it.
    ASSERT_EQ(reader->OpenFile(u"\\\\127.0.0.1\\team\\big.bin", Account(bob), &file), 0u);
    EXPECT_EQ(file->Size(), static_cast<uint64_t>(kBig));
    const uint64_t before = ServerBytesRead(server.SmbdPid());
    std::string range(4096, 'x');
    size_t read = 0;
    ASSERT_EQ(file->ReadAt(kBig - 2048, range.data(), range.size(), &read), 0u);
    EXPECT_EQ(read, 2048u);  // the rest of the file, no more
    range.resize(read);
    EXPECT_EQ(range.substr(1048, mark.size()), mark);
    EXPECT_EQ(range.substr(0, 1048), std::string(1048, '\0'));
    EXPECT_LT(ServerBytesRead(server.SmbdPid()) - before, 16u << 20);
    ASSERT_EQ(file->ReadAt(kBig, range.data(), range.size(), &read), 0u);
    EXPECT_EQ(read, 0u);
    file.reset();

    // Nobody on the port: the station cannot be reached.
    platform::Socket held;
    ASSERT_TRUE(held.Create() && held.BindAnyAddress(0));
    EXPECT_EQ(SmbReader(held.LocalPort())->OpenFile(u"\\\\127.0.0.1\\team\\report.bin", Account(alice), &file),
              platform::kErrorBadNetPath);
}

// The Windows reader under wine: a logon for outbound connections, then the
// UNC path opened while impersonating it (wine maps \\STATION\share to a
// folder of its prefix and checks no account).
TEST(WindowsShareReader, OpensAUncFileUnderTheLogonAndReadsItAtAnyOffset) {
    testing::WineStation station("TOVAKOPEN");
    if (!station.Valid()) GTEST_SKIP() << "runs in the Windows build under wine";
    fs::create_directories(station.folder() / "docs" / "sub");
    const std::string bytes = RandomBytes(200000, 3);
    std::ofstream(station.folder() / "docs" / "sub" / "data.bin", std::ios::binary) << bytes;
    auto reader = platform::CreateLanShareReader(platform::LanOptions{});
    ASSERT_NE(reader, nullptr);
    const std::u16string root = u"\\\\" + platform::Utf8ToWide(station.name()) + u"\\docs";
    std::unique_ptr<ShareFile> file;
    const uint32_t code = reader->OpenFile(root + u"\\sub\\data.bin", Account("someone", "secret"), &file);
    if (code == platform::kErrorInvalidHandle) {
        // This wine's LogonUserW hands out no token that can be
        // impersonated: the reader refuses rather than open the file as the
        // service.
        EXPECT_EQ(file, nullptr);
        GTEST_SKIP() << "wine gives no logon token to impersonate";
    }
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(file->Size(), bytes.size());
    EXPECT_EQ(ReadAll(*file, 30000), bytes);
    std::string tail(100, '\0');
    size_t read = 0;
    ASSERT_EQ(file->ReadAt(bytes.size() - 10, tail.data(), tail.size(), &read), 0u);
    EXPECT_EQ(tail.substr(0, read), bytes.substr(bytes.size() - 10));
    file.reset();
    EXPECT_EQ(reader->OpenFile(root + u"\\sub", Account("someone", "secret"), &file), platform::kErrorAccessDenied);
    EXPECT_EQ(reader->OpenFile(root + u"\\sub\\none.bin", Account("someone", "secret"), &file),
              platform::kErrorFileNotFound);
    EXPECT_EQ(reader->OpenFile(root + u"\\..\\x", Account("someone", "secret"), &file), platform::kErrorInvalidName);
}

}  // namespace
}  // namespace tovak
