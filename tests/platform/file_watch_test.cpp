#include "platform/file_watch.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "platform/process.h"
#include "tests/support/ini_writer.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

bool WriteInPlace(const std::string& path, const std::string& text) {
    File file;
    if (!file.Open(path, FileAccess::kReadWrite, FileCreation::kOpenAlways, kShareAll)) return false;
    return file.Write(text.data(), text.size());
}

TEST(FileChangeWatch, SeesEveryKindOfChangeToItsFileAndNothingElse) {
    tovak::testing::TempFolder folder;
    const std::string ini = JoinPath(folder.path(), "Tovak.ini");
    FileChangeWatch watch;
    if (!watch.Start(ini)) GTEST_SKIP() << "no exact change watch on this system: Tovak.ini is read per request";
    // The file did not exist yet.
    EXPECT_TRUE(watch.Watching());
    EXPECT_FALSE(watch.TakeChanges());

    EXPECT_FALSE(watch.AnyChangeWaiting());
    ASSERT_TRUE(WriteInPlace(ini, "[GENERAL]\r\n"));  // created
    EXPECT_TRUE(watch.AnyChangeWaiting());
    EXPECT_TRUE(watch.AnyChangeWaiting());  // asking takes nothing
    EXPECT_TRUE(watch.TakeChanges());
    EXPECT_FALSE(watch.AnyChangeWaiting());
    EXPECT_FALSE(watch.TakeChanges());

    // The same bytes written over in place: same size, same identity.
    ASSERT_TRUE(WriteInPlace(ini, "[GENERAL]\r\n"));
    EXPECT_TRUE(watch.TakeChanges());

    // Other files of the folder (the logs, the lock file) do not count.
    ASSERT_TRUE(WriteInPlace(JoinPath(folder.path(), "access.log"), "line\r\n"));
    ASSERT_TRUE(WriteInPlace(ini + ".lock", ""));
    EXPECT_TRUE(watch.AnyChangeWaiting());  // any file of the folder
    EXPECT_FALSE(watch.TakeChanges());
    EXPECT_FALSE(watch.AnyChangeWaiting());

    // Replaced by rename, as the INI engine writes.
    ASSERT_TRUE(WriteInPlace(ini + ".new", "[GENERAL]\r\nREFRESH=1\r\n"));
    EXPECT_FALSE(watch.TakeChanges());
    ASSERT_TRUE(ReplaceFileByRename(ini + ".new", ini));
    EXPECT_TRUE(watch.TakeChanges());

    ASSERT_TRUE(RemoveFile(ini));
    EXPECT_TRUE(watch.TakeChanges());
    EXPECT_FALSE(watch.TakeChanges());
}

TEST(FileChangeWatch, SeesTwoQuickWritesOfAnotherProcessOneByOne) {
    const std::string writer = tovak::testing::IniWriterProgram();
    ASSERT_FALSE(writer.empty()) << "tovak-ini-writer not built";
    tovak::testing::TempFolder folder;
    const std::string ini = JoinPath(folder.path(), "Tovak.ini");
    FileChangeWatch watch;
    if (!watch.Start(ini)) GTEST_SKIP() << "no exact change watch on this system: Tovak.ini is read per request";
    for (const char* value : {"REFRESH=2", "REFRESH=3"}) {
        SCOPED_TRACE(value);
        uint32_t exit_code = 99;
        ASSERT_TRUE(RunProcess(writer, {folder.path(), "--set", value}, 60000, &exit_code));
        ASSERT_EQ(exit_code, 0u);
        EXPECT_TRUE(watch.TakeChanges());
        EXPECT_FALSE(watch.TakeChanges());
    }
}

}  // namespace
}  // namespace platform
