#include "platform/network.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/wine_unc.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Under wine a folder below the prefix's dosdevices/unc stands for a station
// of the Windows network (tests/support/wine_unc.h).
class WindowsNetworkProvider : public ::testing::Test {
protected:
    void SetUp() override {
        if (PathSeparator() != '\\') GTEST_SKIP() << "the Windows network provider is Windows only";
        if (!station_.Valid()) GTEST_SKIP() << "needs wine: a station is made up in the prefix's dosdevices/unc";
        root_ = u"\\\\" + Utf8ToWide(station_.name());
        provider_ = CreateLanProvider(LanOptions{});
        ASSERT_NE(provider_, nullptr);
    }

    std::map<std::string, NetFolderEntry> List(const std::u16string& path, uint32_t* code) {
        std::map<std::string, NetFolderEntry> entries;
        *code = provider_->ListFolder(path, [&](const NetFolderEntry& entry) {
            entries[WideToUtf8(entry.name)] = entry;
            return true;
        });
        return entries;
    }

    tovak::testing::WineStation station_{"TOVAKNET"};
    std::u16string root_;  // "\\STATION"
    std::unique_ptr<NetworkProvider> provider_;
};

TEST_F(WindowsNetworkProvider, ListsAUncShareWithoutDotEntriesAtItsRoot) {
    const fs::path share = station_.folder() / "docs";
    fs::create_directories(share / "sub");
    std::ofstream(share / "readme.txt") << "hello";
    std::ofstream(share / "sub" / "inner.txt") << "i";
    fs::create_directories(station_.folder() / "empty");

    EXPECT_EQ(CreateLanProvider(LanOptions{4455, 5000, nullptr}), nullptr);  // no port to choose
    uint32_t code = 1;
    auto entries = List(root_ + u"\\docs", &code);
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries["readme.txt"].size, 5u);
    EXPECT_EQ(entries["sub"].attributes & kAttributeDirectory, kAttributeDirectory);
    EXPECT_GT(entries["readme.txt"].last_write_time, 0);
    // With a trailing backslash the path still names the share root.
    EXPECT_EQ(List(root_ + u"\\docs\\", &code).size(), 2u);
    EXPECT_EQ(code, 0u);
    entries = List(root_ + u"\\docs\\sub", &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.count("."), 1u);
    EXPECT_EQ(entries.count(".."), 1u);
    // An empty share root lists nothing and answers 0.
    EXPECT_TRUE(List(root_ + u"\\empty", &code).empty());
    EXPECT_EQ(code, 0u);
    List(root_ + u"\\docs\\nothing", &code);
    EXPECT_EQ(code, kErrorPathNotFound);
}

// Like the other providers, the Windows network lists shares and the folders
// below them only: a path that could leave its share is refused before the
// system sees it, a station alone is not a folder.
TEST_F(WindowsNetworkProvider, RefusesPathsThatAreNoFolderOfAShare) {
    fs::create_directories(station_.folder() / "docs" / "sub");
    const struct {
        std::u16string path;
        uint32_t code;
    } cases[] = {
        {root_, kErrorBadNetPath},
        {root_ + u"\\", kErrorBadNetPath},
        {root_ + u"\\docs\\sub\\..", kErrorInvalidName},
        {root_ + u"\\docs\\..\\..\\c$", kErrorInvalidName},
        {root_ + u"\\docs\\.", kErrorInvalidName},
        {root_ + u"\\docs/sub", kErrorInvalidName},
        {root_ + u"\\docs\\\\sub", kErrorInvalidName},
        {u"C:\\windows", kErrorInvalidName},
        {u"\\\\", kErrorInvalidName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path));
        uint32_t code = 0;
        EXPECT_TRUE(List(c.path, &code).empty());
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(LastError(), c.code);
    }
}

// The account check logs the account on for outbound connections and opens
// each share root under it; wine's mapped shares open for every account, so
// this shows the logon, impersonation and revert path and the codes of a
// share that opens and of a station the provider refuses before asking.
TEST_F(WindowsNetworkProvider, CheckAccountOpensEachShareRootUnderTheAccountsLogon) {
    fs::create_directories(station_.folder() / "docs");
    fs::create_directories(station_.folder() / "empty");
    std::ofstream(station_.folder() / "docs" / "a.txt") << "a";
    std::vector<uint32_t> codes;
    const uint32_t code = provider_->CheckAccount(Utf8ToWide(station_.name()), u"OFFICE\\someone", u"secret",
                                                  {u"docs", u"empty"}, &codes);
    if (code == kErrorInvalidHandle) GTEST_SKIP() << "wine gives no logon token to impersonate";
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(codes, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(provider_->CheckAccount(u"bad\\name", u"someone", u"secret", {u"docs"}, &codes), kErrorBadNetPath);
    // The thread is itself again: the service's own listing still works.
    uint32_t listed = 1;
    EXPECT_EQ(List(root_ + u"\\docs", &listed).size(), 1u);
    EXPECT_EQ(listed, 0u);
}

}  // namespace
}  // namespace platform
