#include "database/file_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "base/logs.h"
#include "base/profile.h"
#include "database/database_error.h"
#include "database/database_folder.h"
#include "database/database_generation.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "tests/database/database_test_support.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

using testing::I64At;
using testing::ReadBytes;
using testing::Snapshot;
using testing::TempFolder;
using testing::WaitFor;

namespace fs = std::filesystem;

struct Entry {
    std::string station;
    uint64_t scan_time;
    std::string folder;
    std::string name;
    int64_t size;
};

FileItem MakeItem(const Entry& e) {
    FileItem item;
    SetText(item.station, e.station);
    item.scanTime = e.scan_time;
    SetText(item.folder, e.folder);
    SetText(item.name, e.name);
    item.size = e.size;
    item.creationTime = 1000 + static_cast<uint64_t>(e.size);
    item.lastAccessTime = 2000 + static_cast<uint64_t>(e.size);
    item.lastWriteTime = 3000 - static_cast<uint64_t>(e.size);
    return item;
}

// Rebuilds the database in `folder` from `entries` and commits it.
void BuildDatabase(const std::string& folder, const std::vector<Entry>& entries, int cache_megabytes = 0) {
    FileDatabase db(folder);
    ASSERT_TRUE(db.OpenForRebuild(cache_megabytes));
    for (const Entry& e : entries) {
        FileItem item = MakeItem(e);
        ASSERT_TRUE(db.AddItem(item));
    }
    ASSERT_TRUE(db.CommitRebuild());
}

std::vector<int64_t> WalkIndex(FileDatabase& db, IndexKind kind, bool ascending = true) {
    std::vector<int64_t> values;
    TraversalStack stack;
    int64_t value;
    if (db.Index(kind).First(stack, ascending, &value)) {
        do values.push_back(value);
        while (db.Index(kind).Next(stack, &value));
    }
    return values;
}

std::vector<StationRecord> Stations(const std::string& folder) {
    std::vector<uint8_t> bytes = ReadBytes(folder + "/station.dat");
    std::vector<StationRecord> records(bytes.size() / kStationRecordSize);
    for (size_t i = 0; i < records.size(); ++i) DecodeStationRecord(bytes.data() + i * kStationRecordSize, &records[i]);
    return records;
}

std::vector<FileRecord> Files(const std::string& folder) {
    std::vector<uint8_t> bytes = ReadBytes(folder + "/file.dat");
    std::vector<FileRecord> records(bytes.size() / kFileRecordSize);
    for (size_t i = 0; i < records.size(); ++i) DecodeFileRecord(bytes.data() + i * kFileRecordSize, &records[i]);
    return records;
}

bool HasTemporaryFiles(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string ext = entry.path().extension().string();
        if (ext == ".tmp" || entry.path().filename() == kCommitMarkerName) return true;
    }
    return false;
}

const std::vector<Entry> kOld = {
    {"ALPHA", 500, "\\share", ".", 0},
    {"ALPHA", 500, "\\share", "old.txt", 10},
    {"BETA", 400, "\\docs", ".", 0},
    {"BETA", 400, "\\docs", "kept.doc", 20},
    {"BETA", 400, "\\docs\\deep", "kept2.doc", 30},
};

const std::vector<Entry> kNew = {
    {"ALPHA", 900, "\\share", ".", 0},
    {"ALPHA", 900, "\\share", "a.txt", 7},
    {"ALPHA", 900, "\\share", "b.txt", -3},
    {"ALPHA", 900, "\\share\\sub", ".", 0},
    {"ALPHA", 900, "\\share\\sub", "c.txt", 5},
    {"GAMMA", 800, "\\docs", ".", 0},
    {"GAMMA", 800, "\\docs", "d.txt", 1},
};

TEST(FileDatabaseTest, RecordLayoutsAreByteExact) {
    StationRecord station;
    station.firstFileOffset = 0x0102030405060708;
    SetText(station.name, "PC1");
    station.scanTime = 0x1112131415161718;
    uint8_t sbytes[kStationRecordSize];
    EncodeStationRecord(station, sbytes);
    std::vector<uint8_t> s(sbytes, sbytes + kStationRecordSize);
    EXPECT_EQ(I64At(s, 0), 0x0102030405060708);
    EXPECT_EQ(s[0], 0x08);  // little-endian
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sbytes + 8)), "PC1");
    for (size_t i = 11; i < 268; ++i) ASSERT_EQ(s[i], 0) << i;
    EXPECT_EQ(I64At(s, 268), 0x1112131415161718);  // low half first

    FileRecord file;
    file.stationOffset = 276;
    SetText(file.path, "\\share\\x.txt");
    file.creationTime = 1;
    file.lastAccessTime = 2;
    file.lastWriteTime = 3;
    file.size = -4;
    uint8_t fbytes[kFileRecordSize];
    EncodeFileRecord(file, fbytes);
    std::vector<uint8_t> f(fbytes, fbytes + kFileRecordSize);
    EXPECT_EQ(I64At(f, 0), 276);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fbytes + 8)), "\\share\\x.txt");
    EXPECT_EQ(I64At(f, 268), 1);
    EXPECT_EQ(I64At(f, 276), 2);
    EXPECT_EQ(I64At(f, 284), 3);
    EXPECT_EQ(I64At(f, 292), -4);

    FileRecord back;
    DecodeFileRecord(fbytes, &back);
    EXPECT_EQ(TextOf(back.path), "\\share\\x.txt");
    EXPECT_EQ(back.size, -4);
    char folder[kNameSize], name[kNameSize];
    SplitPath(back.path, folder, name);
    EXPECT_EQ(TextOf(folder), "\\share");
    EXPECT_EQ(TextOf(name), "x.txt");
}

TEST(FileDatabaseTest, AddItemComputesOffsetsAndCommitMakesThemSearchable) {
    TempFolder temp;
    FileDatabase::ResetAddedCounters();
    {
        FileDatabase db(temp.path());
        ASSERT_TRUE(db.OpenForRebuild(0));
        for (const Entry& e : kNew) {
            FileItem item = MakeItem(e);
            ASSERT_TRUE(db.AddItem(item));
            EXPECT_EQ(TextOf(item.path), e.folder + "\\" + e.name);
        }
        EXPECT_EQ(FileDatabase::FilesAdded(), 4);    // a, b, c, d
        EXPECT_EQ(FileDatabase::FoldersAdded(), 3);  // \share, \share\sub, \docs
        ASSERT_TRUE(db.CommitRebuild());
    }
    EXPECT_FALSE(HasTemporaryFiles(temp.path()));

    std::vector<StationRecord> stations = Stations(temp.path());
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations[0].firstFileOffset, 0);
    EXPECT_EQ(TextOf(stations[0].name), "ALPHA");
    EXPECT_EQ(stations[0].scanTime, 900u);
    EXPECT_EQ(stations[1].firstFileOffset, 1500);
    EXPECT_EQ(TextOf(stations[1].name), "GAMMA");
    EXPECT_EQ(stations[1].scanTime, 800u);

    std::vector<FileRecord> files = Files(temp.path());
    ASSERT_EQ(files.size(), kNew.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].stationOffset, i < 5 ? 0 : 276);
        EXPECT_EQ(TextOf(files[i].path), kNew[i].folder + "\\" + kNew[i].name);
        EXPECT_EQ(files[i].size, kNew[i].size);
        EXPECT_EQ(files[i].lastWriteTime, MakeItem(kNew[i]).lastWriteTime);
    }

    FileDatabase::BeginRead();
    {
        FileDatabase db(temp.path());
        ASSERT_TRUE(db.OpenForSearch());
        EXPECT_EQ(WalkIndex(db, IndexKind::kStation), (std::vector<int64_t>{0, 276}));
        EXPECT_EQ(WalkIndex(db, IndexKind::kScanTime), (std::vector<int64_t>{276, 0}));
        EXPECT_EQ(WalkIndex(db, IndexKind::kFolder), (std::vector<int64_t>{1500, 0, 900}));
        EXPECT_EQ(WalkIndex(db, IndexKind::kFile), (std::vector<int64_t>{0, 900, 1500, 300, 600, 1200, 1800}));
        EXPECT_EQ(WalkIndex(db, IndexKind::kFile, false),
                  (std::vector<int64_t>{1800, 1200, 600, 300, 1500, 900, 0}));
        EXPECT_EQ(WalkIndex(db, IndexKind::kSize), (std::vector<int64_t>{600, 0, 900, 1500, 1800, 1200, 300}));
        EXPECT_EQ(WalkIndex(db, IndexKind::kCreateTime), WalkIndex(db, IndexKind::kSize));
        // Equal write times (3000) keep the order they were added in.
        EXPECT_EQ(WalkIndex(db, IndexKind::kWriteTime), (std::vector<int64_t>{300, 1200, 1800, 0, 900, 1500, 600}));
    }
    FileDatabase::EndRead();
}

TEST(FileDatabaseTest, LongNamesAreStoredUpTo259Bytes) {
    TempFolder temp;
    const std::string station(259, 'S');
    const std::string folder = "\\" + std::string(250, 'f');
    const std::string name(20, 'n');
    BuildDatabase(temp.path(), {{station + "XYZ", 1, folder, "m", 1}, {station, 1, folder, name, 2}});
    std::vector<StationRecord> stations = Stations(temp.path());
    ASSERT_EQ(stations.size(), 1u);  // the cut name equals the second one
    EXPECT_EQ(TextOf(stations[0].name), station);
    std::vector<FileRecord> files = Files(temp.path());
    ASSERT_EQ(files.size(), 2u);
    // folder + "\" + name, cut to 259 bytes (the name is cut, the folder
    // still reads back).
    EXPECT_EQ(TextOf(files[1].path), (folder + "\\" + name).substr(0, 259));
}

// The guard before the commit: a record whose path does not read back as
// the folder it was written in (a name holding "\", a folder cut to its
// field) would be lost to the walks by folder, so the database is refused
// and the live one stays.
TEST(FileDatabaseTest, ARecordWhoseFolderDoesNotReadBackIsNeverCommitted) {
    TempFolder temp;
    BuildDatabase(temp.path(), {{"PC1", 1, "\\docs", "old.txt", 1}});
    const std::string long_folder = "\\" + std::string(258, 'f');
    for (const Entry& bad : {Entry{"PC1", 1, "\\docs", "a\\b.txt", 2}, Entry{"PC1", 1, long_folder, "n", 3}}) {
        SetLastDatabaseError("");
        {
            FileDatabase db(temp.path());
            ASSERT_TRUE(db.OpenForRebuild(0));
            FileItem good = MakeItem({"PC1", 1, "\\docs", "good.txt", 4});
            ASSERT_TRUE(db.AddItem(good));
            FileItem item = MakeItem(bad);
            db.AddItem(item);
            EXPECT_FALSE(db.CommitRebuild()) << bad.name;
        }
        EXPECT_NE(LastDatabaseError().find("does not hold the same number of entries"), std::string::npos)
            << LastDatabaseError();
        const std::vector<FileRecord> files = Files(temp.path());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(TextOf(files[0].path), std::string("\\docs\\old.txt"));
    }
}

TEST(FileDatabaseTest, RecordBuffersAreWrittenInBatchesWithoutGaps) {
    TempFolder temp;
    const std::string station_tmp = temp.file("station.tmp");
    const std::string file_tmp = temp.file("file.tmp");
    {
        FileDatabase db(temp.path());
        ASSERT_TRUE(db.OpenForRebuild(1));
        int added = 0;
        auto add = [&](const std::string& station) {
            FileItem item = MakeItem({station, 1, "\\f", "file" + std::to_string(added), added});
            ++added;
            return db.AddItem(item);
        };
        for (int s = 0; s < 999; ++s) ASSERT_TRUE(add("S" + std::to_string(s)));
        EXPECT_EQ(fs::file_size(station_tmp), 0u);
        ASSERT_TRUE(add("S999"));  // the 1000th station record
        EXPECT_EQ(fs::file_size(station_tmp), 1000 * kStationRecordSize);
        while (added < 27999) ASSERT_TRUE(add("S999"));
        EXPECT_EQ(fs::file_size(file_tmp), 0u);
        ASSERT_TRUE(add("S999"));  // the 28000th file record
        EXPECT_EQ(fs::file_size(file_tmp), 28000 * kFileRecordSize);
        ASSERT_TRUE(add("LAST"));
        EXPECT_EQ(fs::file_size(station_tmp), 1000 * kStationRecordSize);
        ASSERT_TRUE(db.CommitRebuild());
    }
    std::vector<StationRecord> stations = Stations(temp.path());
    ASSERT_EQ(stations.size(), 1001u);
    EXPECT_EQ(stations[999].firstFileOffset, 999 * 300);
    EXPECT_EQ(stations[1000].firstFileOffset, 28000 * 300);
    std::vector<FileRecord> files = Files(temp.path());
    ASSERT_EQ(files.size(), 28001u);
    EXPECT_EQ(TextOf(files[27999].path), "\\f\\file27999");
    EXPECT_EQ(TextOf(files[28000].path), "\\f\\file28000");
    EXPECT_EQ(files[28000].stationOffset, 1000 * 276);
}

TEST(FileDatabaseTest, CopiedStationsKeepTheirRecordsAndScanTime) {
    TempFolder temp;
    BuildDatabase(temp.path(), kOld);
    {
        FileDatabase db(temp.path());
        ASSERT_TRUE(db.OpenForRebuild(0));
        std::vector<std::string> names;
        std::string name;
        for (bool more = db.GetFirstStation(&name); more; more = db.GetNextStation(&name)) names.push_back(name);
        EXPECT_EQ(names, (std::vector<std::string>{"ALPHA", "BETA"}));

        for (const Entry& e : kNew) {
            FileItem item = MakeItem(e);
            ASSERT_TRUE(db.AddItem(item));
        }
        int count = 0;
        ASSERT_TRUE(db.CopyStationItems("BETA", &count));
        EXPECT_EQ(count, 3);
        ASSERT_TRUE(db.CopyStationItems("beta", &count));  // byte for byte: not found
        ASSERT_TRUE(db.CopyStationItems("NOWHERE", &count));
        EXPECT_EQ(count, 3);
        ASSERT_TRUE(db.CommitRebuild());
    }
    std::vector<StationRecord> stations = Stations(temp.path());
    ASSERT_EQ(stations.size(), 3u);
    EXPECT_EQ(TextOf(stations[2].name), "BETA");
    EXPECT_EQ(stations[2].scanTime, 400u);
    EXPECT_EQ(stations[2].firstFileOffset, 7 * 300);
    std::vector<FileRecord> files = Files(temp.path());
    ASSERT_EQ(files.size(), 10u);
    EXPECT_EQ(TextOf(files[7].path), "\\docs\\.");
    EXPECT_EQ(TextOf(files[8].path), "\\docs\\kept.doc");
    EXPECT_EQ(TextOf(files[9].path), "\\docs\\deep\\kept2.doc");
    EXPECT_EQ(files[9].size, 30);
    EXPECT_EQ(files[9].lastAccessTime, 2030u);
    for (size_t i = 7; i < 10; ++i) EXPECT_EQ(files[i].stationOffset, 2 * 276);

    FileDatabase::BeginRead();
    {
        FileDatabase db(temp.path());
        ASSERT_TRUE(db.OpenForSearch());
        // BETA keeps its older scan time and sorts first by it.
        EXPECT_EQ(WalkIndex(db, IndexKind::kScanTime), (std::vector<int64_t>{552, 276, 0}));
    }
    FileDatabase::EndRead();
}

TEST(FileDatabaseTest, FirstAndEmptyScansCommitEmptyFilesAndIndexes) {
    TempFolder temp;
    {
        FileDatabase db(temp.path());
        ASSERT_TRUE(db.OpenForRebuild(2));
        EXPECT_TRUE(fs::exists(temp.file("station.dat")));  // created empty for copying
        std::string name;
        EXPECT_FALSE(db.GetFirstStation(&name));
        int count = 0;
        EXPECT_TRUE(db.CopyStationItems("ANY", &count));
        EXPECT_EQ(count, 0);
        ASSERT_TRUE(db.CommitRebuild());
    }
    EXPECT_EQ(fs::file_size(temp.file("station.dat")), 0u);
    EXPECT_EQ(fs::file_size(temp.file("file.dat")), 0u);
    for (int i = 0; i < kIndexCount; ++i) {
        auto kind = static_cast<IndexKind>(i);
        std::vector<uint8_t> bytes = ReadBytes(temp.file(std::string(IndexFileName(kind)) + ".ind"));
        ASSERT_EQ(bytes.size(), 8 + BlockSizeOf(KeyTypeOf(kind)));
        EXPECT_EQ(I64At(bytes, 0), 8);
    }
    FileDatabase::BeginRead();
    {
        FileDatabase db(temp.path());
        ASSERT_TRUE(db.OpenForSearch());
        for (int i = 0; i < kIndexCount; ++i) EXPECT_TRUE(WalkIndex(db, static_cast<IndexKind>(i)).empty());
    }
    FileDatabase::EndRead();
}

// A record batch that could not be written leaves the indexes pointing at
// records that are not there: the rebuild must not replace the live files.
TEST(FileDatabaseTest, FailedRecordWriteDoesNotReplaceTheLiveDatabase) {
    TempFolder temp;
    BuildDatabase(temp.path(), kOld);
    const auto live = Snapshot(temp.path());
    int published = 0;
    const GenerationSubscription observed = ObserveDatabaseGenerations([&published](uint64_t, const std::string&) { ++published; });
    {
        FileDatabase db(temp.path());
        ASSERT_TRUE(db.OpenForRebuild(0));
        for (const Entry& e : kNew) {
            FileItem item = MakeItem(e);
            ASSERT_TRUE(db.AddItem(item));
        }
        FileDatabase::SetRecordWriteLimitForTesting(2 * kFileRecordSize);
        EXPECT_FALSE(db.CommitRebuild());
        FileDatabase::SetRecordWriteLimitForTesting(-1);
        EXPECT_TRUE(db.RebuildFailed());
        EXPECT_EQ(LastDatabaseError(), "Error write to file.tmp: No space left on device");
    }
    EXPECT_EQ(Snapshot(temp.path()), live);
    EXPECT_EQ(published, 0);  // no new generation went live
    // Searches still get in: the gate was opened again.
    FileDatabase::BeginRead();
    FileDatabase::EndRead();
}

// The commit tells the observers of the live generation, once per commit
// that made new files live; a removed observer is not called again.
TEST(FileDatabaseTest, EachCommitPublishesOneGenerationToItsObservers) {
    TempFolder temp;
    std::vector<uint64_t> seen;
    int removed_calls = 0;
    std::vector<std::string> folders;
    GenerationSubscription kept = ObserveDatabaseGenerations([&](uint64_t g, const std::string& folder) {
        seen.push_back(g);
        folders.push_back(folder);
    });
    GenerationSubscription removed =
        ObserveDatabaseGenerations([&removed_calls](uint64_t, const std::string&) { ++removed_calls; });
    const uint64_t before = LiveDatabaseGeneration();

    BuildDatabase(temp.path(), kOld);
    ASSERT_EQ(seen, std::vector<uint64_t>{before + 1});
    EXPECT_EQ(LiveDatabaseGeneration(), before + 1);
    EXPECT_EQ(removed_calls, 1);

    removed.Reset();
    EXPECT_FALSE(removed.Active());
    BuildDatabase(temp.path(), kNew);
    EXPECT_EQ(seen, (std::vector<uint64_t>{before + 1, before + 2}));
    const std::string committed = FileDatabase(temp.path()).Folder();
    EXPECT_EQ(folders, (std::vector<std::string>{committed, committed}));
    EXPECT_EQ(removed_calls, 1);
}

TEST(FileDatabaseTest, DestroyingAnUncommittedRebuildDiscardsItsTemporaryFiles) {
    TempFolder temp;
    BuildDatabase(temp.path(), kOld);
    const auto live = Snapshot(temp.path());
    {
        FileDatabase db(temp.path());
        ASSERT_TRUE(db.OpenForRebuild(1));
        for (const Entry& e : kNew) {
            FileItem item = MakeItem(e);
            ASSERT_TRUE(db.AddItem(item));
        }
        EXPECT_TRUE(fs::exists(temp.file("istation.tmp")));
    }
    EXPECT_EQ(Snapshot(temp.path()), live);
    EXPECT_FALSE(HasTemporaryFiles(temp.path()));
}

// A crash after the commit marker was written and some of the renames were
// done: the next open completes the commit, whichever mode it opens in.
TEST(FileDatabaseTest, NextOpenRollsAnInterruptedCommitForward) {
    TempFolder expected_folder;
    BuildDatabase(expected_folder.path(), kNew);
    const auto expected = Snapshot(expected_folder.path());
    const std::vector<std::string> order = {"station", "file", "istation", "iscantime", "ifolder",
                                            "ifile", "isize", "icreatetime", "iwritetime"};
    for (bool search : {true, false}) {
        for (size_t renamed : {size_t{0}, size_t{2}, size_t{5}, order.size()}) {
            SCOPED_TRACE(std::string(search ? "search" : "rebuild") + " after " + std::to_string(renamed));
            TempFolder temp;
            BuildDatabase(temp.path(), kOld);
            // The state a crashed commit leaves: every new file as .tmp,
            // the marker, the first renames done.
            for (size_t i = 0; i < order.size(); ++i) {
                std::string live = order[i] + (i < 2 ? ".dat" : ".ind");
                fs::copy_file(expected_folder.file(live), temp.file(order[i] + ".tmp"));
            }
            testing::WriteBytes(temp.file(kCommitMarkerName), {'x'});
            for (size_t i = 0; i < renamed; ++i)
                fs::rename(temp.file(order[i] + ".tmp"), temp.file(order[i] + (i < 2 ? ".dat" : ".ind")));
            const uint64_t generation = LiveDatabaseGeneration();
            {
                FileDatabase db(temp.path());
                if (search) {
                    FileDatabase::BeginRead();
                    EXPECT_TRUE(db.OpenForSearch());
                } else {
                    EXPECT_TRUE(db.OpenForRebuild(0));
                }
            }
            if (search) FileDatabase::EndRead();
            EXPECT_EQ(Snapshot(temp.path()), expected);
            EXPECT_EQ(LiveDatabaseGeneration(), generation + 1);  // the completed commit went live
        }
    }
}

// A rename that fails during the commit keeps the marker: searches are
// refused rather than shown a mix, and the next open completes the commit.
TEST(FileDatabaseTest, FailedRenameIsCompletedByTheNextOpen) {
    TempFolder expected_folder;
    BuildDatabase(expected_folder.path(), kNew);
    const auto expected = Snapshot(expected_folder.path());

    TempFolder temp;
    BuildDatabase(temp.path(), kOld);
    {
        FileDatabase db(temp.path());
        ASSERT_TRUE(db.OpenForRebuild(0));
        for (const Entry& e : kNew) {
            FileItem item = MakeItem(e);
            ASSERT_TRUE(db.AddItem(item));
        }
        // A folder where isize.ind should be makes its rename fail.
        fs::remove(temp.file("isize.ind"));
        fs::create_directories(temp.file("isize.ind/inside"));
        EXPECT_TRUE(db.CommitRebuild());
    }
    EXPECT_TRUE(fs::exists(temp.file(kCommitMarkerName)));
    EXPECT_TRUE(fs::exists(temp.file("isize.tmp")));
    const std::vector<uint8_t> pending = ReadBytes(temp.file("isize.tmp"));

    FileDatabase::BeginRead();
    {
        FileDatabase db(temp.path());
        EXPECT_FALSE(db.OpenForSearch());
    }
    FileDatabase::EndRead();
    {
        FileDatabase db(temp.path());
        EXPECT_FALSE(db.OpenForRebuild(0));
    }
    EXPECT_EQ(ReadBytes(temp.file("isize.tmp")), pending);  // not truncated, not discarded

    fs::remove_all(temp.file("isize.ind"));
    FileDatabase::BeginRead();
    {
        FileDatabase db(temp.path());
        EXPECT_TRUE(db.OpenForSearch());
    }
    FileDatabase::EndRead();
    EXPECT_EQ(Snapshot(temp.path()), expected);
}

TEST(FileDatabaseTest, CommitWaitsForReadersAndLaterReadersSeeTheNewDatabase) {
    TempFolder temp;
    BuildDatabase(temp.path(), kOld);
    const auto old_files = Snapshot(temp.path());

    FileDatabase rebuild(temp.path());
    ASSERT_TRUE(rebuild.OpenForRebuild(0));
    for (const Entry& e : kNew) {
        FileItem item = MakeItem(e);
        ASSERT_TRUE(rebuild.AddItem(item));
    }

    FileDatabase::BeginRead();  // a search holds the database
    {
        // While the rebuild holds the previous files open, searches read them.
        FileDatabase db(temp.path());
        ASSERT_TRUE(db.OpenForSearch());
        std::vector<std::string> names;
        std::string name;
        for (bool more = db.GetFirstStation(&name); more; more = db.GetNextStation(&name)) names.push_back(name);
        EXPECT_EQ(names, (std::vector<std::string>{"ALPHA", "BETA"}));
        EXPECT_EQ(WalkIndex(db, IndexKind::kFile).size(), kOld.size());
    }
    std::atomic<bool> committed{false};
    platform::Thread committer;
    ASSERT_TRUE(committer.Start([&] { committed = rebuild.CommitRebuild(); }));
    ASSERT_TRUE(WaitFor([] { return FileDatabase::CommitWaitingForReaders(); }));
    EXPECT_EQ(Snapshot(temp.path()).at("station.dat"), old_files.at("station.dat"));

    // A search that starts now waits at the gate until the commit is done.
    std::vector<std::string> seen;
    platform::Thread late_reader;
    ASSERT_TRUE(late_reader.Start([&] {
        FileDatabase::BeginRead();
        {
            FileDatabase db(temp.path());
            if (db.OpenForSearch()) {
                std::string name;
                for (bool more = db.GetFirstStation(&name); more; more = db.GetNextStation(&name))
                    seen.push_back(name);
            }
        }
        FileDatabase::EndRead();
    }));
    EXPECT_FALSE(committed);
    FileDatabase::EndRead();
    committer.Join();
    late_reader.Join();
    EXPECT_TRUE(committed);
    EXPECT_EQ(seen, (std::vector<std::string>{"ALPHA", "GAMMA"}));
    EXPECT_EQ(FileDatabase::ActiveReaders(), 0);
}

TEST(FileDatabaseTest, OpenFailuresAreReported) {
    TempFolder logs;
    ASSERT_TRUE(OpenLogs(logs.path()));
    TempFolder temp;
    FileDatabase::BeginRead();
    {
        FileDatabase db(temp.path());
        EXPECT_FALSE(db.OpenForSearch());
    }
    testing::WriteBytes(temp.file("station.dat"), {});
    {
        FileDatabase db(temp.path());
        EXPECT_FALSE(db.OpenForSearch());
    }
    testing::WriteBytes(temp.file("file.dat"), {});
    {
        FileDatabase db(temp.path());
        EXPECT_TRUE(db.OpenForSearch());  // without index files: their walks find nothing
        EXPECT_TRUE(WalkIndex(db, IndexKind::kFile).empty());
        // An index file is opened (and its absence logged) on its first use.
        EXPECT_TRUE(WalkIndex(db, IndexKind::kWriteTime).empty());
    }
    FileDatabase::EndRead();
    {
        FileDatabase db(temp.file("missing"));
        EXPECT_FALSE(db.OpenForRebuild(0));
        const std::string folder = db.Folder();
        EXPECT_EQ(LastDatabaseError().rfind("Error creating temp DB files " + folder + "station.tmp , " + folder +
                                                "file.tmp for writing: ",
                                            0),
                  0u);
    }
    CloseLogs();
    std::vector<uint8_t> bytes = ReadBytes(logs.file("error.log"));
    std::string log(bytes.begin(), bytes.end());
    EXPECT_NE(log.find("Error opening \"stations\" database file for reeding; details: No such file or directory"),
              std::string::npos);
    EXPECT_NE(log.find("Error opening \"files\" database file for reeding; details: No such file or directory"),
              std::string::npos);
    EXPECT_NE(log.find("Error opening index file " + FileDatabase(temp.path()).PathOf("iwritetime.ind") +
                       " for reeding: "),
              std::string::npos);
}

TEST(FileDatabaseTest, DatabaseFolderComesFromPathDbOrTheDefaultFolder) {
    TempFolder program;
    Profile profile;
    profile.OpenIn(program.path());
    const std::string separator(1, platform::PathSeparator());
    const std::string default_folder = FullFolderPath(program.file("DB Files")) + separator;

    std::string folder;
    // Missing setting: the default folder is created and written back.
    ASSERT_TRUE(ResolveDatabaseFolder(profile, program.path(), &folder));
    EXPECT_EQ(folder, default_folder);
    EXPECT_TRUE(fs::is_directory(program.file("DB Files")));
    EXPECT_EQ(profile.GetString("GENERAL", "pathDB", ""), default_folder);

    // An existing folder is used as it is named, and not written back.
    TempFolder elsewhere;
    profile.WriteString("GENERAL", "pathDB", elsewhere.path().c_str());
    ASSERT_TRUE(ResolveDatabaseFolder(profile, program.path(), &folder));
    EXPECT_EQ(folder, FullFolderPath(elsewhere.path()) + separator);
    EXPECT_EQ(profile.GetString("GENERAL", "pathDB", ""), elsewhere.path());

    // A folder that does not exist: back to the default, written back.
    profile.WriteString("GENERAL", "pathDB", program.file("gone").c_str());
    ASSERT_TRUE(ResolveDatabaseFolder(profile, program.path(), &folder));
    EXPECT_EQ(folder, default_folder);
    EXPECT_EQ(profile.GetString("GENERAL", "pathDB", ""), default_folder);

    // The default folder cannot be created under a file.
    testing::WriteBytes(program.file("plain"), {'x'});
    profile.WriteString("GENERAL", "pathDB", "");
    EXPECT_FALSE(ResolveDatabaseFolder(profile, program.file("plain"), &folder));
    EXPECT_EQ(LastDatabaseError().rfind("Error creating DB directotry " + FullFolderPath(program.file("plain")) +
                                            separator + "DB Files" + separator + ": ",
                                        0),
              0u);
}

}  // namespace
}  // namespace tovak

namespace tovak {
namespace {

// With the insertion build, the name and creation-time indexes are filled
// on a second thread: each must be the file that inserting the same keys in
// order on one thread gives, whatever the cache (several batches of the
// builder, equal keys).
TEST(FileDatabaseTest, IndexesFilledOnTheSecondThreadAreThoseOfOneThreadAtEveryCache) {
    testing::WithIndexBuild insertion(IndexBuild::kInsertion);
    constexpr int kItems = 3 * static_cast<int>(IndexBuilder::kBatchRecords) + 123;
    std::vector<FileItem> items(kItems);
    for (int i = 0; i < kItems; ++i) {
        FileItem& item = items[static_cast<size_t>(i)];
        SetText(item.station, "PC" + std::to_string(i / 2000));
        SetText(item.folder, "\\share\\f" + std::to_string(i / 40));
        SetText(item.name, i % 40 == 0 ? "." : "n" + std::to_string((i * 7919) % 613) + ".txt");
        item.creationTime = 1000 + static_cast<uint64_t>((i * 31) % 997);
        item.lastWriteTime = 2000 + static_cast<uint64_t>(i % 17);
        item.size = i % 5;
    }
    TempFolder temp;
    // The reference: the two indexes alone, one insertion after another.
    const std::string reference = temp.file("reference");
    fs::create_directories(reference);
    {
        BTreeIndex::Options options;
        options.mode = BTreeIndex::Mode::kWrite;
        BTreeIndex names(KeyType::kText, reference + "/ifile", options);
        BTreeIndex times(KeyType::kTime, reference + "/icreatetime", options);
        for (int i = 0; i < kItems; ++i) {
            const FileItem& item = items[static_cast<size_t>(i)];
            const int64_t offset = static_cast<int64_t>(i) * static_cast<int64_t>(kFileRecordSize);
            ASSERT_TRUE(names.Insert(TextKey(TextOf(item.name)), offset));
            ASSERT_TRUE(times.Insert(TimeKey(item.creationTime), offset));
        }
        ASSERT_TRUE(names.WriteHeader() && names.Sync());
        ASSERT_TRUE(times.WriteHeader() && times.Sync());
    }
    const std::vector<uint8_t> names_bytes = ReadBytes(reference + "/ifile.tmp");
    const std::vector<uint8_t> times_bytes = ReadBytes(reference + "/icreatetime.tmp");
    ASSERT_FALSE(names_bytes.empty());
    for (int cache : {0, 1, 2}) {
        SCOPED_TRACE("cache " + std::to_string(cache) + " MB");
        const std::string folder = temp.file("db" + std::to_string(cache));
        fs::create_directories(folder);
        FileDatabase db(folder);
        ASSERT_TRUE(db.OpenForRebuild(cache));
        for (FileItem item : items) ASSERT_TRUE(db.AddItem(item));
        ASSERT_TRUE(db.CommitRebuild());
        EXPECT_TRUE(ReadBytes(db.PathOf("ifile.ind")) == names_bytes);
        EXPECT_TRUE(ReadBytes(db.PathOf("icreatetime.ind")) == times_bytes);
    }
}

}  // namespace
}  // namespace tovak
