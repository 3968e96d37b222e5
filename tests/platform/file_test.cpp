#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <string>

#include "platform/error.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::File;
using platform::FileAccess;
using platform::FileCreation;
using tovak::testing::TempFolder;

std::string ContentOf(const std::string& path) {
    std::string text;
    EXPECT_TRUE(platform::ReadWholeFile(path, &text)) << path;
    return text;
}

void WriteText(const std::string& path, const std::string& text) {
    File file;
    ASSERT_TRUE(file.Open(path, FileAccess::kWrite, FileCreation::kCreateAlways));
    ASSERT_TRUE(file.Write(text.data(), text.size()));
}

TEST(FileTest, OpenFailuresGiveTheSystemCodes) {
    TempFolder folder;
    WriteText(folder.file("present.dat"), "x");
    struct Case {
        std::string path;
        FileCreation creation;
        uint32_t code;
    } cases[] = {
        {folder.file("missing.dat"), FileCreation::kOpenExisting, platform::kErrorFileNotFound},
        {folder.file("missing.dat"), FileCreation::kTruncateExisting, platform::kErrorFileNotFound},
        {platform::JoinPath(folder.file("no-folder"), "x.dat"), FileCreation::kOpenAlways,
         platform::kErrorPathNotFound},
        {folder.file("present.dat"), FileCreation::kCreateNew, platform::kErrorFileExists},
    };
    for (const Case& c : cases) {
        File file;
        platform::SetLastError(0);
        EXPECT_FALSE(file.Open(c.path, FileAccess::kReadWrite, c.creation)) << c.path;
        EXPECT_EQ(platform::LastError(), c.code) << c.path;
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST(FileTest, CreationModesKeepOrTruncateTheContent) {
    TempFolder folder;
    const std::string path = folder.file("data.dat");
    WriteText(path, "previous");
    struct Case {
        FileCreation creation;
        int64_t size_after;
    } cases[] = {
        {FileCreation::kOpenExisting, 8},
        {FileCreation::kOpenAlways, 8},
        {FileCreation::kTruncateExisting, 0},
        {FileCreation::kCreateAlways, 0},
    };
    for (const Case& c : cases) {
        WriteText(path, "previous");
        File file;
        ASSERT_TRUE(file.Open(path, FileAccess::kReadWrite, c.creation));
        EXPECT_EQ(file.Size(), c.size_after);
    }
}

TEST(FileTest, PositionsPastFourGigabytes) {
    TempFolder folder;
    File file;
    ASSERT_TRUE(file.Open(folder.file("big.dat"), FileAccess::kReadWrite, FileCreation::kCreateNew));
    const int64_t far = (int64_t{5} << 30) + 123;  // beyond any 32-bit offset
    if (!file.WriteAt(far, "tail", 4)) {
        // A file system without sparse files would have to write 5 GiB.
        GTEST_SKIP() << "cannot write at 5 GiB here, error " << platform::LastError();
    }
    EXPECT_EQ(file.Size(), far + 4);
    EXPECT_EQ(file.Position(), 0) << "WriteAt must not move the position";

    char buffer[8] = {};
    EXPECT_EQ(file.ReadAt(far, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "tail");

    ASSERT_TRUE(file.Seek(far + 1));
    EXPECT_EQ(file.Position(), far + 1);
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "ail");
    EXPECT_EQ(file.Position(), far + 4);
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0) << "end of file";

    ASSERT_TRUE(file.Seek(far + 4));
    ASSERT_TRUE(file.Write("more", 4));
    EXPECT_EQ(file.Size(), far + 8);
    EXPECT_EQ(file.SeekEnd(), far + 8);

    // Truncation above and then below 4 GiB.
    ASSERT_TRUE(file.Truncate(far + 2));
    EXPECT_EQ(file.Size(), far + 2);
    EXPECT_EQ(file.ReadAt(far, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "ta");
    ASSERT_TRUE(file.Truncate(10));
    EXPECT_EQ(file.Size(), 10);
}

TEST(FileTest, PositionalTransfersLeaveThePositionAlone) {
    TempFolder folder;
    File file;
    ASSERT_TRUE(file.Open(folder.file("pos.dat"), FileAccess::kReadWrite, FileCreation::kCreateNew));
    ASSERT_TRUE(file.Write("0123456789", 10));
    ASSERT_TRUE(file.Seek(2));
    char buffer[4] = {};
    EXPECT_EQ(file.ReadAt(7, buffer, 3), 3);
    ASSERT_TRUE(file.WriteAt(0, "AB", 2));
    EXPECT_EQ(file.Position(), 2);
    EXPECT_EQ(file.Read(buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "23");
    ASSERT_TRUE(file.Write("xy", 2));
    EXPECT_EQ(ContentOf(folder.file("pos.dat")), "AB23xy6789");
}

TEST(FileTest, AppendWritesGoToTheEndAfterAnotherHandleTruncated) {
    TempFolder folder;
    const std::string path = folder.file("log.txt");
    File log;
    ASSERT_TRUE(log.Open(path, FileAccess::kWrite, FileCreation::kOpenAlways, platform::kShareAll,
                         /*append=*/true));
    ASSERT_TRUE(log.Write("first line\n", 11));

    File other;
    ASSERT_TRUE(other.Open(path, FileAccess::kReadWrite, FileCreation::kOpenExisting));
    ASSERT_TRUE(other.Truncate(0));
    ASSERT_TRUE(other.Write("ab", 2));

    ASSERT_TRUE(log.Write("cd", 2));
    EXPECT_EQ(ContentOf(path), "abcd");
    ASSERT_TRUE(other.Truncate(0));
    ASSERT_TRUE(log.Write("ef", 2));
    EXPECT_EQ(ContentOf(path), "ef");
}

TEST(FileTest, ReplaceByRenameOverwritesAnExistingFile) {
    TempFolder folder;
    const std::string from = folder.file("new.dat");
    const std::string to = folder.file("live.dat");
    WriteText(to, "old content");
    WriteText(from, "new");
    ASSERT_TRUE(platform::ReplaceFileByRename(from, to));
    EXPECT_EQ(ContentOf(to), "new");
    EXPECT_FALSE(platform::FileExists(from));

    // A missing source fails and leaves the target alone.
    EXPECT_FALSE(platform::ReplaceFileByRename(from, to));
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
    EXPECT_EQ(ContentOf(to), "new");
}

TEST(FileTest, SharedHandlesSeeEachOthersWrites) {
    TempFolder folder;
    const std::string path = folder.file("shared.dat");
    File writer, reader;
    ASSERT_TRUE(writer.Open(path, FileAccess::kReadWrite, FileCreation::kCreateNew, platform::kShareAll));
    ASSERT_TRUE(reader.Open(path, FileAccess::kRead, FileCreation::kOpenExisting, platform::kShareAll));
    ASSERT_TRUE(writer.Write("visible", 7));
    char buffer[8] = {};
    EXPECT_EQ(reader.Read(buffer, sizeof buffer), 7);
    EXPECT_EQ(std::string(buffer, 7), "visible");
    // A read-only handle cannot write.
    EXPECT_FALSE(reader.Write("x", 1));
    EXPECT_NE(platform::LastError(), 0u);
}

TEST(FileTest, DeniedShareModesRefuseOtherOpeners) {
    if (platform::PathSeparator() != '\\')
        GTEST_SKIP() << "share modes are enforced by Windows only";
    TempFolder folder;
    const std::string path = folder.file("exclusive.dat");
    File holder;
    ASSERT_TRUE(holder.Open(path, FileAccess::kReadWrite, FileCreation::kCreateNew, platform::kShareRead));
    File reader, writer;
    EXPECT_TRUE(reader.Open(path, FileAccess::kRead, FileCreation::kOpenExisting, platform::kShareAll));
    EXPECT_FALSE(writer.Open(path, FileAccess::kWrite, FileCreation::kOpenExisting, platform::kShareAll));
    EXPECT_EQ(platform::LastError(), platform::kErrorSharingViolation);
    EXPECT_FALSE(platform::RemoveFile(path));
    holder.Close();
    reader.Close();
    EXPECT_TRUE(writer.Open(path, FileAccess::kWrite, FileCreation::kOpenExisting, platform::kShareAll));
}

// Logs and the database are readable by the owner's group at most, settings
// and keys by the owner alone, also when the file was made before with wider
// rights; opening for reading changes nothing.
TEST(FileTest, CreatedFilesGiveNoRightsToOthers) {
    if (platform::PathSeparator() == '\\') GTEST_SKIP() << "Windows files take the rights of their folder";
    namespace fs = std::filesystem;
    TempFolder folder;
    const auto bits = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::all; };
    const auto wide = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    struct Case {
        const char* name;
        bool existing;
        FileAccess access;
        platform::FileReaders readers;
        fs::perms forbidden;
    };
    const fs::perms others = fs::perms::others_all;
    const fs::perms group_and_others = fs::perms::group_all | fs::perms::others_all;
    const Case cases[] = {
        {"new.log", false, FileAccess::kWrite, platform::FileReaders::kOwnerAndGroup, others | fs::perms::group_write},
        {"new.ini", false, FileAccess::kWrite, platform::FileReaders::kOwnerOnly, group_and_others},
        {"old.log", true, FileAccess::kWrite, platform::FileReaders::kOwnerAndGroup, others},
        {"old.ini", true, FileAccess::kReadWrite, platform::FileReaders::kOwnerOnly, group_and_others},
    };
    for (const Case& c : cases) {
        const std::string path = folder.file(c.name);
        if (c.existing) {
            File maker;
            ASSERT_TRUE(maker.Open(path, FileAccess::kWrite, FileCreation::kCreateNew));
            maker.Close();
            fs::permissions(path, wide);
        }
        File file;
        ASSERT_TRUE(file.Open(path, c.access, FileCreation::kOpenAlways, platform::kShareAll, false, c.readers));
        EXPECT_EQ(bits(path) & c.forbidden, fs::perms::none) << c.name;
        EXPECT_NE(bits(path) & fs::perms::owner_write, fs::perms::none) << c.name;
    }
    const std::string kept = folder.file("read.txt");
    File maker;
    ASSERT_TRUE(maker.Open(kept, FileAccess::kWrite, FileCreation::kCreateNew));
    maker.Close();
    fs::permissions(kept, wide);
    File reader;
    ASSERT_TRUE(reader.Open(kept, FileAccess::kRead, FileCreation::kOpenExisting));
    EXPECT_EQ(bits(kept), wide);
}

TEST(FileTest, LockWaitsForTheOtherHolder) {
    TempFolder folder;
    const std::string path = folder.file("lock.dat");
    File first, second;
    ASSERT_TRUE(first.Open(path, FileAccess::kReadWrite, FileCreation::kCreateNew));
    ASSERT_TRUE(second.Open(path, FileAccess::kReadWrite, FileCreation::kOpenExisting));
    ASSERT_TRUE(first.Lock());

    platform::Event trying(true, false), acquired(true, false);
    std::atomic<bool> locked{false};
    platform::Thread thread;
    ASSERT_TRUE(thread.Start([&] {
        trying.Set();
        locked = second.Lock();
        acquired.Set();
    }));
    ASSERT_TRUE(trying.Wait(10000));
    EXPECT_FALSE(acquired.Wait(200)) << "the second lock must wait";
    ASSERT_TRUE(first.Unlock());
    ASSERT_TRUE(acquired.Wait(10000));
    thread.Join();
    EXPECT_TRUE(locked);
    EXPECT_TRUE(second.Unlock());
}

TEST(FileTest, FoldersAndExistence) {
    TempFolder folder;
    const std::string sub = folder.file("DB Files");
    EXPECT_FALSE(platform::FolderExists(sub));
    ASSERT_TRUE(platform::CreateFolder(sub));
    EXPECT_TRUE(platform::CreateFolder(sub)) << "an existing folder is success";
    EXPECT_TRUE(platform::FolderExists(sub));
    EXPECT_FALSE(platform::FileExists(sub));

    const std::string file = platform::JoinPath(sub, "station.dat");
    WriteText(file, "");
    EXPECT_TRUE(platform::FileExists(file));
    EXPECT_FALSE(platform::FolderExists(file));
    EXPECT_FALSE(platform::CreateFolder(file));
    ASSERT_TRUE(platform::RemoveFile(file));
    EXPECT_FALSE(platform::FileExists(file));
    EXPECT_FALSE(platform::RemoveFile(file));
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
}

TEST(FileTest, FindFolderEntryDescribesOneEntryAsTheListingDoes) {
    TempFolder folder;
    ASSERT_TRUE(platform::CreateFolder(folder.file("Übersicht")));
    WriteText(folder.file("a.txt"), "four");
    platform::FolderEntry listed;
    ASSERT_TRUE(platform::ListFolder(folder.path(), [&](const platform::FolderEntry& entry) {
        if (entry.name == "a.txt") listed = entry;
        return true;
    }));
    platform::FolderEntry found;
    ASSERT_TRUE(platform::FindFolderEntry(folder.path(), "a.txt", &found));
    EXPECT_EQ(found.name, "a.txt");
    EXPECT_EQ(found.size, 4u);
    EXPECT_EQ(found.attributes, listed.attributes);
    EXPECT_EQ(found.last_write_time, listed.last_write_time);
    ASSERT_TRUE(platform::CreateFolder(folder.file("Sub")));
    ASSERT_TRUE(platform::FindFolderEntry(folder.path(), "Sub", &found));
    EXPECT_TRUE(found.attributes & platform::kAttributeDirectory);
    // Wine does not find a name with non-ASCII letters this way (its callers
    // fall back to a listing); Linux and Windows do.
    if (platform::FindFolderEntry(folder.path(), "Übersicht", &found) || platform::PathSeparator() == '/') {
        EXPECT_EQ(found.name, "Übersicht");
        EXPECT_TRUE(found.attributes & platform::kAttributeDirectory);
    }
    // Another spelling: found (as the folder spells it) only where names
    // are compared without case.
    if (platform::FindFolderEntry(folder.path(), "A.TXT", &found)) {
        EXPECT_EQ(found.name, "a.txt");
    }
    for (const char* missing : {"b.txt", "*.txt", "a.tx?", ""}) {
        EXPECT_FALSE(platform::FindFolderEntry(folder.path(), missing, &found)) << missing;
    }
    EXPECT_FALSE(platform::FindFolderEntry(folder.file("none"), "a.txt", &found));
}

TEST(FileTest, NonAsciiNamesRoundTrip) {
    TempFolder folder;
    const std::string path = platform::JoinPath(folder.path(), "Größe Σ 日本.txt");
    WriteText(path, "ok");
    EXPECT_TRUE(platform::FileExists(path));
    EXPECT_EQ(ContentOf(path), "ok");
}

TEST(FileTest, ProgramFolderHoldsTheExecutable) {
    const std::string exe = platform::ExecutablePath();
    const std::string folder = platform::ProgramFolder();
    ASSERT_FALSE(exe.empty());
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(platform::FileExists(exe)) << exe;
    EXPECT_TRUE(platform::FolderExists(folder)) << folder;
    ASSERT_GT(exe.size(), folder.size() + 1);
    EXPECT_EQ(exe.substr(0, folder.size() + 1), folder + platform::PathSeparator()) << exe;
    EXPECT_EQ(exe.find(platform::PathSeparator(), folder.size() + 1), std::string::npos) << exe;
}

TEST(FileTest, JoinPathAddsOneSeparator) {
    const std::string sep(1, platform::PathSeparator());
    EXPECT_EQ(platform::JoinPath("a", "b"), "a" + sep + "b");
    EXPECT_EQ(platform::JoinPath("a" + sep, "b"), "a" + sep + "b");
    EXPECT_EQ(platform::JoinPath("", "b"), "b");
}

}  // namespace
