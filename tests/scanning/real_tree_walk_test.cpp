// The walk on the entries a real share holds: links back up and out of the
// share, names with a backslash, a star, a question mark, a tab or a line
// break, CJK and combining letters, paths longer than a record, fifos, folders
// that cannot be listed, loops that only the identity of a folder reveals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/text_helpers.h"
#include "database/database_check.h"
#include "database/database_error.h"
#include "database/file_database.h"
#include "database/order_walk.h"
#include "database/search_query.h"
#include "platform/error.h"
#include "platform/file.h"
#include "scanning/folder_walk.h"
#include "tests/scanning/scan_test_support.h"
#include "tests/support/fixed_clock.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;
using testing::Paths;
using testing::ReadDatabase;

constexpr int64_t k2009 = 1230768000000;


class RealTreeWalkTest : public testing::ScanFixture {
protected:
    void SetUp() override {
        ScanFixture::SetUp();
        filter_.Compile(u".*");
    }

    struct Walked {
        WalkResult result = WalkResult::kFault;
        uint32_t error = 0;
        WalkNotes notes;
        std::vector<std::string> paths;
    };

    Walked Walk(const std::u16string& path) {
        Walked walked;
        {
            FileDatabase db(db_folder_);
            EXPECT_TRUE(db.OpenForRebuild(0));
            walked.result = WalkFolder(context_, db, filter_, path, &walked.error, false, &walked.notes);
            EXPECT_TRUE(db.CommitRebuild()) << LastDatabaseError();
        }
        walked.paths = Paths(ReadDatabase(db_folder_));
        return walked;
    }

    // Every one of the seven orders walks every record once.
    void ExpectEveryIndexWalksEveryRecord(size_t records) {
        FileDatabase::BeginRead();
        {
            FileDatabase db(db_folder_);
            ASSERT_TRUE(db.OpenForSearch());
            for (int index = 0; index < kIndexCount; ++index) {
                ResultCursor cursor;
                FileItem item;
                size_t walked = 0;
                for (bool more = db.GetFirstItem(true, index, item, cursor, ""); more;
                     more = db.GetNextItem(item, cursor, "")) {
                    ++walked;
                }
                EXPECT_EQ(walked, records) << "index " << index;
            }
        }
        FileDatabase::EndRead();
        const DatabaseCheckReport report = CheckDatabase(db_folder_);
        EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    }

    testing::FixedClock clock_{k2009};
    SearchQuery filter_;
};

TEST_F(RealTreeWalkTest, TheOddEntriesOfARealTreeAreIndexedOnceWithinTheShareAndEveryIndexAgrees) {
    if (platform::PathSeparator() != '/') GTEST_SKIP() << "links, fifos and such names are Linux file system entries";
    const fs::path share = lan_ / "WORK/PC1/odd";
    File("WORK/PC1/odd/a.txt", "aaa");
    File("WORK/ELSEWHERE/outside/secret.txt", "s");
    fs::create_directory_symlink(".", share / "loop");
    fs::create_directory_symlink("..", share / "up");
    fs::create_directory_symlink(lan_ / "WORK/ELSEWHERE/outside", share / "outside");
    fs::create_symlink("a.txt", share / "alink.txt");
    File("WORK/PC1/odd/x\\y.txt", "xy");
    File("WORK/PC1/odd/dir\\z/in.txt", "in");
    File("WORK/PC1/odd/*star.txt");
    File("WORK/PC1/odd/?query.txt");
    File("WORK/PC1/odd/*dir/inner.txt");
    File("WORK/PC1/odd/tab\tname.txt");
    File("WORK/PC1/odd/line\nbreak.txt");
    File("WORK/PC1/odd/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt");  // CJK
    File("WORK/PC1/odd/e\xcc\x81.txt");                              // "e" and a combining acute
    ASSERT_EQ(std::system(("mkfifo '" + (share / "pipe").string() + "'").c_str()), 0);
    // odd\L1\L2 is 205 bytes: its item fits; a 60-byte name in it and its
    // subfolder L3 do not.
    const std::string l1(100, '1'), l2(100, '2'), l3(100, '3');
    File("WORK/PC1/odd/" + l1 + "/" + l2 + "/" + std::string(60, 'n') + ".x");
    File("WORK/PC1/odd/" + l1 + "/" + l2 + "/short.txt");
    File("WORK/PC1/odd/" + l1 + "/" + l2 + "/" + l3 + "/deep.txt");

    const Walked walked = Walk(u"\\\\PC1\\odd");
    EXPECT_EQ(walked.result, WalkResult::kDone);
    const std::set<std::string> paths(walked.paths.begin(), walked.paths.end());
    EXPECT_EQ(paths.size(), walked.paths.size()) << "an item indexed twice";
    const std::string odd = "PC1:odd\\";
    const std::set<std::string> expected = {
        odd + "a.txt", odd + "alink.txt", odd + "loop", odd + "up", odd + "outside",  // links as themselves
        odd + "x/y.txt", odd + "dir/z\\.", odd + "dir/z\\in.txt",                    // "\" shown as "/"
        odd + "*star.txt", odd + "?query.txt", odd + "*dir\\.", odd + "*dir\\inner.txt",
        odd + "tab\tname.txt", odd + "line\nbreak.txt", odd + "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt",
        odd + "e\xcc\x81.txt", odd + l1 + "\\.", odd + l1 + "\\" + l2 + "\\.", odd + l1 + "\\" + l2 + "\\short.txt",
    };
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(walked.notes.left_out, 2);
    EXPECT_EQ(walked.notes.warnings,
              std::vector<std::string>{"warning: paths in folder \"\\\\PC1\\odd\\" + l1 + "\\" + l2 +
                                       "\" are too long to be stored; such items are left out"});
    ExpectEveryIndexWalksEveryRecord(expected.size());
}

// A junction, a bind mount or a link that the server follows: the folder
// has the identity of one the walk is inside.
TEST_F(RealTreeWalkTest, AFolderWithTheIdentityOfOneTheWalkIsInsideIsNotEnteredAgain) {
    File("WORK/PC1/docs/a.txt");
    File("WORK/PC1/docs/sub/deeper/d.txt");
    File("WORK/PC1/docs/sub/deeper/more/e.txt");
    const platform::NetFileId sub = network_->inner().IdentifyFolder(u"\\\\PC1\\docs\\sub");
    const platform::NetFileId top = network_->inner().IdentifyFolder(u"\\\\PC1\\docs");
    ASSERT_TRUE(sub.Known() && top.Known()) << "the folder network reports no identity for a folder";
    network_->rewrite_entry = [&](const std::string& folder, platform::NetFolderEntry& entry) {
        if (folder == "\\\\PC1\\docs\\sub" && entry.name == u"deeper") {
            entry.volume_id = sub.volume_id;
            entry.file_id = sub.file_id;
        }
        if (folder == "\\\\PC1\\docs\\sub\\deeper" && entry.name == u"more") {
            entry.volume_id = top.volume_id;
            entry.file_id = top.file_id;
        }
    };
    Walked walked = Walk(u"\\\\PC1\\docs");
    EXPECT_EQ(walked.result, WalkResult::kDone);
    // "deeper" stands for "sub" itself: it keeps its own item, nothing below.
    EXPECT_EQ(walked.paths, (std::vector<std::string>{"PC1:docs\\a.txt", "PC1:docs\\sub\\.", "PC1:docs\\sub\\deeper\\."}));
    EXPECT_EQ(walked.notes.warnings,
              std::vector<std::string>{"warning: folder \"\\\\PC1\\docs\\sub\\deeper\" is skipped: it leads back into "
                                       "a folder that holds it"});

    // Only the share root's identity: a folder two levels down that leads
    // back to it.
    network_->rewrite_entry = [&](const std::string& folder, platform::NetFolderEntry& entry) {
        if (folder == "\\\\PC1\\docs\\sub\\deeper" && entry.name == u"more") {
            entry.volume_id = top.volume_id;
            entry.file_id = top.file_id;
        }
    };
    walked = Walk(u"\\\\PC1\\docs");
    EXPECT_EQ(walked.paths, (std::vector<std::string>{"PC1:docs\\a.txt", "PC1:docs\\sub\\.", "PC1:docs\\sub\\deeper\\.",
                                                      "PC1:docs\\sub\\deeper\\d.txt", "PC1:docs\\sub\\deeper\\more\\."}));
    EXPECT_EQ(walked.notes.warnings.size(), 1u);
}

TEST_F(RealTreeWalkTest, AnUnknownCreationTimeIsTakenAsTheLastWriteTime) {
    File("WORK/PC1/docs/a.txt");
    File("WORK/PC1/docs/b.txt");
    network_->rewrite_entry = [](const std::string&, platform::NetFolderEntry& entry) {
        entry.last_write_time = 130000000000000000;
        entry.creation_time = entry.name == u"a.txt" ? 0 : 120000000000000000;
    };
    Walk(u"\\\\PC1\\docs");
    FileDatabase::BeginRead();
    {
        FileDatabase db(db_folder_);
        ASSERT_TRUE(db.OpenForSearch());
        ResultCursor cursor;
        FileItem item;
        std::vector<FileTime> created;
        for (bool more = db.GetFirstItem(true, 0, item, cursor, ""); more; more = db.GetNextItem(item, cursor, "")) {
            created.push_back(item.creationTime);
        }
        EXPECT_EQ(created, (std::vector<FileTime>{130000000000000000, 120000000000000000}));
    }
    FileDatabase::EndRead();
}

}  // namespace
}  // namespace tovak
