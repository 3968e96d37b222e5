#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "database/database_error.h"
#include "database/file_database.h"
#include "database/order_walk.h"
#include "tests/database/database_test_support.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

using testing::PutI64;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

struct Row {
    std::string station;
    uint64_t scan_time;
    std::string folder;
    std::string name;
    int64_t size;
    uint64_t created;
    uint64_t written;
};

// Three stations added out of name and scan-time order, ties in every key,
// a folder that comes back after another one (two runs of \z), and a folder
// run that goes on across a station change (\a from ALPHA into beta).
const std::vector<Row> kRows = {
    {"ZETA", 100, "\\z", ".", 0, 50, 70},
    {"ZETA", 100, "\\z", "same.txt", 5, 40, 70},
    {"ZETA", 100, "\\y", "same.txt", 5, 40, 60},
    {"ZETA", 100, "\\z", "b.doc", -3, 10, 90},
    {"ALPHA", 300, "\\a", ".", 0, 50, 70},
    {"ALPHA", 300, "\\a", "same.txt", 7, 20, 60},
    {"ALPHA", 300, "\\a", "c.txt", 5, 40, 80},
    {"beta", 200, "\\a", "x", 9, 30, 60},
    {"beta", 200, "\\b", "same.txt", 1, 40, 10},
};

FileItem ItemOf(const Row& row) {
    FileItem item;
    SetText(item.station, row.station);
    item.scanTime = row.scan_time;
    SetText(item.folder, row.folder);
    SetText(item.name, row.name);
    item.size = row.size;
    item.creationTime = row.created;
    item.lastAccessTime = row.created + 1;
    item.lastWriteTime = row.written;
    return item;
}

void Build(const std::string& folder, const std::vector<Row>& rows) {
    FileDatabase db(folder);
    ASSERT_TRUE(db.OpenForRebuild(0));
    for (const Row& row : rows) {
        FileItem item = ItemOf(row);
        ASSERT_TRUE(db.AddItem(item));
    }
    ASSERT_TRUE(db.CommitRebuild());
}

// The database messages reported while it lives.
class MessageLog {
public:
    MessageLog() {
        SetDatabaseMessageSink([this](const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(message);
        });
    }
    ~MessageLog() { SetDatabaseMessageSink(nullptr); }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// One returned item, as the caller sees it.
std::string Describe(const FileItem& item) {
    return std::string(TextOf(item.station)) + "|" + std::to_string(item.scanTime) + "|" +
           std::string(TextOf(item.path)) + "|" + std::string(TextOf(item.folder)) + "|" +
           std::string(TextOf(item.name)) + "|" + std::to_string(item.size) + "|" +
           std::to_string(item.creationTime) + "|" + std::to_string(item.lastAccessTime) + "|" +
           std::to_string(item.lastWriteTime);
}

std::string Describe(const Row& row) { return Describe([&] {
    FileItem item = ItemOf(row);
    SetText(item.path, row.folder + "\\" + row.name);
    return item;
}()); }

struct WalkResult {
    std::vector<std::string> items;
    int64_t station_reads = 0;
};

WalkResult Walk(const std::string& folder, int index, bool ascending, const std::string& filter = "") {
    WalkResult result;
    FileDatabase::BeginRead();
    {
        FileDatabase db(folder);
        EXPECT_TRUE(db.OpenForSearch());
        ResultCursor cursor;
        FileItem item;
        for (bool more = db.GetFirstItem(ascending, index, item, cursor, filter); more;
             more = db.GetNextItem(item, cursor, filter))
            result.items.push_back(Describe(item));
        result.station_reads = cursor.StationReads();
    }
    FileDatabase::EndRead();
    return result;
}

// The expected order, worked out from the rows alone: entries ordered by key
// with ties in the order they were added (what an index of fewer than ten
// entries holds), reversed for a descending walk. Station and folder entries
// each stand for their run of consecutive rows, which keeps its own order.
std::vector<std::string> Expected(int index, bool ascending, const std::string& filter = "") {
    struct Entry {
        std::vector<size_t> rows;
        std::function<bool(const Entry&)> less;
    };
    std::vector<std::vector<size_t>> runs;  // stations (0, 1), folders (2) or single rows
    for (size_t i = 0; i < kRows.size(); ++i) {
        bool starts = i == 0 || index > 2 ||
                      (index == 2 ? kRows[i].folder != kRows[i - 1].folder
                                  : kRows[i].station != kRows[i - 1].station);
        if (starts) runs.emplace_back();
        runs.back().push_back(i);
    }
    auto key_less = [&](size_t a, size_t b) {
        const Row& x = kRows[a];
        const Row& y = kRows[b];
        switch (index) {
            case 0: return x.station < y.station;
            case 1: return x.scan_time < y.scan_time;
            case 2: return x.folder < y.folder;
            case 3: return x.name < y.name;
            case 4: return x.size < y.size;
            case 5: return x.created < y.created;
            default: return x.written < y.written;
        }
    };
    std::stable_sort(runs.begin(), runs.end(),
                     [&](const std::vector<size_t>& a, const std::vector<size_t>& b) { return key_less(a[0], b[0]); });
    if (!ascending) std::reverse(runs.begin(), runs.end());
    std::vector<std::string> out;
    for (const auto& run : runs) {
        if (index <= 1 && !filter.empty() && kRows[run[0]].station != filter) continue;
        for (size_t row : run) out.push_back(Describe(kRows[row]));
    }
    return out;
}

class OrderWalkTest : public ::testing::Test {
protected:
    void SetUp() override { Build(temp_.path(), kRows); }
    TempFolder temp_;
};

TEST_F(OrderWalkTest, EveryOrderAndDirectionReturnsTheItemsAsTheIndexesOrderThem) {
    for (int index = 0; index < kIndexCount; ++index) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE("index " + std::to_string(index) + (ascending ? " ascending" : " descending"));
            EXPECT_EQ(Walk(temp_.path(), index, ascending).items, Expected(index, ascending));
        }
    }
    // Spot checks of the model itself: stations in byte order (capitals
    // first) with their records in scan order; descending reverses the
    // stations only.
    std::vector<std::string> by_station = Walk(temp_.path(), 0, false).items;
    ASSERT_EQ(by_station.size(), kRows.size());
    EXPECT_EQ(by_station[0], Describe(kRows[7]));  // beta first, then its second record
    EXPECT_EQ(by_station[1], Describe(kRows[8]));
    EXPECT_EQ(by_station[2], Describe(kRows[0]));  // ZETA in scan order
    // Two runs of \z, each whole, the later run first when descending.
    std::vector<std::string> by_folder = Walk(temp_.path(), 2, false).items;
    EXPECT_EQ(std::vector<std::string>(by_folder.begin(), by_folder.begin() + 3),
              (std::vector<std::string>{Describe(kRows[3]), Describe(kRows[0]), Describe(kRows[1])}));
}

TEST_F(OrderWalkTest, StationFilterNarrowsOnlyTheStationWalks) {
    for (int index = 0; index < kIndexCount; ++index) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE("index " + std::to_string(index));
            EXPECT_EQ(Walk(temp_.path(), index, ascending, "ALPHA").items, Expected(index, ascending, "ALPHA"));
        }
    }
    EXPECT_EQ(Walk(temp_.path(), 0, true, "ALPHA").items.size(), 3u);
    EXPECT_EQ(Walk(temp_.path(), 3, true, "ALPHA").items.size(), kRows.size());
    // Byte for byte: another letter case is another station.
    EXPECT_TRUE(Walk(temp_.path(), 1, true, "alpha").items.empty());
    EXPECT_EQ(Walk(temp_.path(), 1, true, "beta").items.size(), 2u);
}

TEST_F(OrderWalkTest, StationIsReadOnlyWhenTheRecordsStationChanges) {
    // Station walks read each station once.
    EXPECT_EQ(Walk(temp_.path(), 0, true).station_reads, 3);
    // Record walks read a station again only when it differs from the one
    // of the record before.
    for (int index = 2; index < kIndexCount; ++index) {
        WalkResult walk = Walk(temp_.path(), index, true);
        int64_t changes = 0;
        std::string held;
        for (const std::string& item : walk.items) {
            std::string station = item.substr(0, item.find('|'));
            if (station != held) ++changes;
            held = station;
        }
        EXPECT_EQ(walk.station_reads, changes) << "index " << index;
        EXPECT_LT(walk.station_reads, static_cast<int64_t>(walk.items.size())) << "index " << index;
    }
}

TEST(OrderWalkEdgeTest, EmptyDatabaseHasNoFirstItemInAnyOrder) {
    TempFolder temp;
    Build(temp.path(), {});
    MessageLog log;
    for (int index = 0; index < kIndexCount; ++index) {
        for (bool ascending : {true, false}) EXPECT_TRUE(Walk(temp.path(), index, ascending).items.empty());
    }
    EXPECT_TRUE(log.Messages().empty());
}

TEST(OrderWalkEdgeTest, IllegalIndexNumbersAreReported) {
    TempFolder temp;
    Build(temp.path(), kRows);
    MessageLog log;
    FileDatabase::BeginRead();
    {
        FileDatabase db(temp.path());
        ASSERT_TRUE(db.OpenForSearch());
        ResultCursor cursor;
        FileItem item;
        EXPECT_FALSE(db.GetNextItem(item, cursor, ""));  // no walk started yet
        EXPECT_FALSE(db.GetFirstItem(true, 7, item, cursor, ""));
        EXPECT_FALSE(db.GetNextItem(item, cursor, ""));
        EXPECT_FALSE(db.GetFirstItem(false, -2, item, cursor, ""));
        // A legal walk afterwards works again.
        EXPECT_TRUE(db.GetFirstItem(true, 3, item, cursor, ""));
    }
    FileDatabase::EndRead();
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                  "Error: illegal number of index file in GetNextItem -1",
                                  "Error: illegal number of index file in GetFirstItem 7",
                                  "Error: illegal number of index file in GetNextItem 7",
                                  "Error: illegal number of index file in GetFirstItem -2",
                              }));
}

TEST(OrderWalkEdgeTest, EqualNamesInALongRunWalkInRecordOrderOrByTheSplitRulesOfInsertion) {
    // Fifteen files of one name. Inserted one by one, the tenth insertion
    // splits the root and the fifteenth, equal to the key that moves up,
    // stays on its left; the sorted build keeps record order.
    std::vector<Row> rows;
    for (int i = 0; i < 15; ++i) rows.push_back({"PC", 1, "\\f", "same", i, 1, 1});
    const struct {
        IndexBuild build;
        std::vector<int64_t> order;
    } cases[] = {
        {IndexBuild::kSorted, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {IndexBuild::kInsertion, {0, 1, 2, 3, 4, 5, 6, 7, 8, 14, 9, 10, 11, 12, 13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build == IndexBuild::kSorted ? "sorted" : "insertion");
        testing::WithIndexBuild build(c.build);
        TempFolder temp;
        Build(temp.path(), rows);
        std::vector<std::string> ascending;
        for (int64_t i : c.order) {
            FileItem item = ItemOf(rows[static_cast<size_t>(i)]);
            SetText(item.path, "\\f\\same");
            ascending.push_back(Describe(item));
        }
        std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
        EXPECT_EQ(Walk(temp.path(), 3, true).items, ascending);
        EXPECT_EQ(Walk(temp.path(), 3, false).items, descending);
    }
}

// A damaged file ends a walk with its message; the items before it stay.
struct Damage {
    const char* what;
    int index;
    std::function<void(const std::string& folder)> apply;
    size_t items_before;
    std::string message;
};

void EditFile(const std::string& path, const std::function<void(std::vector<uint8_t>&)>& edit) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    edit(bytes);
    WriteBytes(path, bytes);
}

// Switches the memory views off for one scope.
class WithoutMemoryViews {
public:
    WithoutMemoryViews() { SetMemoryViewsForTesting(false); }
    ~WithoutMemoryViews() { SetMemoryViewsForTesting(true); }
};

TEST(OrderWalkEdgeTest, FilesAndWalksAreTheSameWithoutMemoryViews) {
    // Enough items for splits in every index, and a cache that is soon full.
    std::vector<Row> rows;
    for (int i = 0; i < 2000; ++i) {
        int n = (i * 7919) % 1009;
        rows.push_back({"PC" + std::to_string(i / 700), 100 + static_cast<uint64_t>(i / 700) % 3,
                        "\\d" + std::to_string(i / 40), "f" + std::to_string(n % 300) + ".txt", n - 500,
                        static_cast<uint64_t>(n % 97), static_cast<uint64_t>(n % 13)});
    }
    for (int cache : {0, 1}) {
        SCOPED_TRACE("cache " + std::to_string(cache));
        TempFolder mapped, plain;
        auto build = [&](const std::string& folder) {
            FileDatabase db(folder);
            ASSERT_TRUE(db.OpenForRebuild(cache));
            for (const Row& row : rows) {
                FileItem item = ItemOf(row);
                ASSERT_TRUE(db.AddItem(item));
            }
            ASSERT_TRUE(db.CommitRebuild());
        };
        build(mapped.path());
        {
            WithoutMemoryViews off;
            build(plain.path());
        }
        EXPECT_EQ(testing::Snapshot(mapped.path()), testing::Snapshot(plain.path()));
        for (int index = 0; index < kIndexCount; ++index) {
            for (bool ascending : {true, false}) {
                std::vector<std::string> with_views = Walk(mapped.path(), index, ascending).items;
                WithoutMemoryViews off;
                EXPECT_EQ(Walk(mapped.path(), index, ascending).items, with_views) << "index " << index;
                EXPECT_EQ(with_views.size(), rows.size());
            }
        }
    }
}

TEST(OrderWalkEdgeTest, DamagedFilesEndTheWalkWithTheStepsMessage) {
    // Station order by name: ALPHA (record 1, items 4-6), ZETA (record 0,
    // items 0-3), beta (record 2, items 7-8).
    const std::vector<Damage> damages = {
        {"second station's firstFileOffset cut off", 0,
         [](const std::string& f) {
             EditFile(f + "/station.dat", [](std::vector<uint8_t>& b) { b.resize(276 + 4); });
         },
         0, "Error: read \"stations\" database file failed; details: No error [STTNS0x07]"},
        {"last station's name cut off", 0,
         [](const std::string& f) {
             EditFile(f + "/station.dat", [](std::vector<uint8_t>& b) { b.resize(2 * 276 + 100); });
         },
         7, "Error: read \"stations\" database file failed; details: No error [STTNS0x08]"},
        {"negative firstFileOffset", 1,
         [](const std::string& f) {
             EditFile(f + "/station.dat", [](std::vector<uint8_t>& b) { PutI64(b, 2 * 276, -300); });
         },
         4, "Error: incorrect position in \"files\" database file; details: Invalid argument [STTNS0x03]"},
        {"negative station offset in istation", 0,
         [](const std::string& f) {
             // The root leaf at 8; entry 0 (ALPHA) holds its value after the 260-byte key.
             EditFile(f + "/istation.ind", [](std::vector<uint8_t>& b) { PutI64(b, 8 + 88 + 260, -1); });
         },
         0, "Error: incorrect position in \"stations\" database file; details: Invalid argument [STTNS0x02]"},
        {"last record cut short", 0,
         [](const std::string& f) {
             EditFile(f + "/file.dat", [](std::vector<uint8_t>& b) { b.resize(8 * 300 + 100); });
         },
         8, "Error: read \"files\" database file failed; details: No error [STTNS0x09]"},
        {"last record's stationOffset cut short", 1,
         [](const std::string& f) {
             EditFile(f + "/file.dat", [](std::vector<uint8_t>& b) { b.resize(8 * 300 + 3); });
         },
         // By scan time: ZETA (4 items), then beta's first record, whose
         // read-ahead fails: that record is not returned either.
         4, "Error: read \"files\" database file failed; details: No error [STTNS0x0A]"},
        {"negative record offset in ifile", 3,
         [](const std::string& f) {
             // ifile holds 9 entries in its root leaf; the second is ALPHA's ".".
             EditFile(f + "/ifile.ind", [](std::vector<uint8_t>& b) { PutI64(b, 8 + 88 + 268 + 260, -1); });
         },
         1, "Error: incorrect position in \"files\" database file; details: Invalid argument"},
    };
    for (bool views : {true, false}) {
        SetMemoryViewsForTesting(views);
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(damage.what) + (views ? "" : ", without memory views"));
            TempFolder temp;
            Build(temp.path(), kRows);
            damage.apply(temp.path());
            MessageLog log;
            WalkResult walk = Walk(temp.path(), damage.index, true);
            std::vector<std::string> expected = Expected(damage.index, true);
            expected.resize(damage.items_before);
            EXPECT_EQ(walk.items, expected);
            EXPECT_EQ(log.Messages(), std::vector<std::string>{damage.message});
        }
    }
    SetMemoryViewsForTesting(true);
}

}  // namespace
}  // namespace tovak
