#include "platform/network.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Wine maps \\STATION\share to $WINEPREFIX/dosdevices/unc/station/share, so
// the folder listing of the Windows network can be read there.
TEST(WindowsNetworkProvider, ListsAUncShareWithoutDotEntriesAtItsRoot) {
    if (PathSeparator() != '\\') GTEST_SKIP() << "the Windows network provider is Windows only";
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') GTEST_SKIP() << "needs wine with WINEPREFIX set";
    const fs::path station = fs::path(std::string("Z:") + prefix) / "dosdevices" / "unc" / "tovak-net-test";
    fs::create_directories(station / "docs" / "sub");
    std::ofstream(station / "docs" / "readme.txt") << "hello";
    std::ofstream(station / "docs" / "sub" / "inner.txt") << "i";

    std::unique_ptr<NetworkProvider> provider = CreateLanProvider(LanOptions{});
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(CreateLanProvider(LanOptions{4455, 5000, nullptr}), nullptr);  // no port to choose
    const auto list = [&](const std::u16string& path, uint32_t* code) {
        std::map<std::string, NetFolderEntry> entries;
        *code = provider->ListFolder(path, [&](const NetFolderEntry& entry) {
            entries[WideToUtf8(entry.name)] = entry;
            return true;
        });
        return entries;
    };
    uint32_t code = 1;
    auto entries = list(u"\\\\TOVAK-NET-TEST\\docs", &code);
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries["readme.txt"].size, 5u);
    EXPECT_EQ(entries["sub"].attributes & kAttributeDirectory, kAttributeDirectory);
    EXPECT_GT(entries["readme.txt"].last_write_time, 0);
    entries = list(u"\\\\TOVAK-NET-TEST\\docs\\sub", &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.count("."), 1u);
    list(u"\\\\TOVAK-NET-TEST\\docs\\nothing", &code);
    EXPECT_EQ(code, kErrorPathNotFound);
    std::error_code ignored;
    fs::remove_all(station, ignored);
}

}  // namespace
}  // namespace platform
