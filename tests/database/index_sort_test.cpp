// The sorted build of the index files held against the insertion build and
// against a sort of the records made here: the same items built both ways
// give the same record files, every index walks the same keys, the sorted
// build's equal keys come in record order, and the insertion build holds the
// same entries for each key (only the order of equal keys may differ).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "database/btree_index.h"
#include "database/database_check.h"
#include "database/file_database.h"
#include "database/records.h"
#include "tests/database/database_test_support.h"
#include "tests/search/generated_network.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

using testing::ReadBytes;
using testing::TempFolder;
using testing::WithIndexBuild;

// One index entry as the rebuild gives it: its key and its value.
struct Entry {
    std::string text;  // text indexes (already as the key holds it)
    uint64_t number = 0;  // time indexes; size indexes hold the signed value's bits
    int64_t value = 0;
};

bool KeyLess(KeyType type, const Entry& a, const Entry& b) {
    switch (type) {
        case KeyType::kText: return TextKey(a.text).Less(TextKey(b.text));
        case KeyType::kTime: return a.number < b.number;
        case KeyType::kSize: break;
    }
    return static_cast<int64_t>(a.number) < static_cast<int64_t>(b.number);
}

bool KeyEqual(KeyType type, const Entry& a, const Entry& b) { return !KeyLess(type, a, b) && !KeyLess(type, b, a); }

// The entries each index receives, in the order the rebuild adds them.
std::vector<Entry> EntriesInRecordOrder(IndexKind kind, const std::vector<FileItem>& items) {
    std::vector<Entry> entries;
    std::string station, folder;
    int64_t stations = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const FileItem& item = items[i];
        const int64_t offset = static_cast<int64_t>(i * kFileRecordSize);
        const bool new_station = i == 0 || TextOf(item.station) != station;
        const bool new_folder = i == 0 || TextOf(item.folder) != folder;
        station = std::string(TextOf(item.station));
        folder = std::string(TextOf(item.folder));
        if (new_station) ++stations;
        const int64_t station_offset = (stations - 1) * static_cast<int64_t>(kStationRecordSize);
        switch (kind) {
            case IndexKind::kStation:
                if (new_station) entries.push_back({station, 0, station_offset});
                break;
            case IndexKind::kScanTime:
                if (new_station) entries.push_back({"", item.scanTime, station_offset});
                break;
            case IndexKind::kFolder:
                if (new_folder) entries.push_back({folder, 0, offset});
                break;
            case IndexKind::kFile: entries.push_back({std::string(TextOf(item.name)), 0, offset}); break;
            case IndexKind::kSize: entries.push_back({"", static_cast<uint64_t>(item.size), offset}); break;
            case IndexKind::kCreateTime: entries.push_back({"", item.creationTime, offset}); break;
            case IndexKind::kWriteTime: entries.push_back({"", item.lastWriteTime, offset}); break;
        }
    }
    return entries;
}

std::vector<int64_t> WalkValues(const std::string& folder, IndexKind kind, bool ascending) {
    BTreeIndex::Options options;
    options.mode = BTreeIndex::Mode::kRead;
    BTreeIndex index(KeyTypeOf(kind), folder + "/" + IndexFileName(kind), options);
    std::vector<int64_t> values;
    TraversalStack stack;
    int64_t value = 0;
    for (bool more = index.First(stack, ascending, &value); more; more = index.Next(stack, &value))
        values.push_back(value);
    return values;
}

void BuildDatabase(const std::string& folder, IndexBuild how, const std::vector<FileItem>& items) {
    WithIndexBuild build(how);
    std::filesystem::create_directories(folder);
    FileDatabase db(folder);
    ASSERT_TRUE(db.OpenForRebuild(0));
    for (FileItem item : items) ASSERT_TRUE(db.AddItem(item));
    ASSERT_TRUE(db.CommitRebuild());
}

FileItem Item(const std::string& station, const std::string& folder, const std::string& name, int64_t size,
              uint64_t time) {
    FileItem item;
    SetText(item.station, station);
    item.scanTime = time ^ 0x8000000000000000ull;
    SetText(item.folder, folder);
    SetText(item.name, name);
    item.size = size;
    item.creationTime = time;
    item.lastAccessTime = time;
    item.lastWriteTime = ~time;
    return item;
}

// Keys at the edges of their order: texts that differ only past the 259
// bytes a key keeps, prefixes, case, bytes above 0x7f; sizes of both signs
// and their limits; times with the top bit set; folders and stations that
// come back after others.
std::vector<FileItem> EdgeItems() {
    const std::string long_name(300, 'n');
    const int64_t kMin = std::numeric_limits<int64_t>::min();
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    const struct {
        const char* station;
        const char* folder;
        std::string name;
        int64_t size;
        uint64_t time;
    } rows[] = {
        {"zeta", "\\s\\b", long_name + "x", -1, 0xffffffffffffffffull},
        {"zeta", "\\s\\b", long_name + "a", kMax, 0},
        {"zeta", "\\s\\a", "a b", kMin, 0x8000000000000000ull},
        {"Alpha", "\\s\\a", "a", 0, 0x7fffffffffffffffull},
        {"Alpha", "\\s\\b", "A", -2, 1},
        {"Alpha", "\\s\\a", "r\xc3\xa9sum\xc3\xa9", 1, 0x8000000000000001ull},
        {"zeta", "\\s\\a", "resume", kMin, 0x8000000000000000ull},
        {"alpha", "\\s\\a", "", 0, 1},
        {"alpha", "\\s\\a\\deeper", "a", -1, 0xffffffffffffffffull},
    };
    std::vector<FileItem> items;
    for (int round = 0; round < 3; ++round)
        for (const auto& r : rows) items.push_back(Item(r.station, r.folder, r.name, r.size, r.time + round));
    return items;
}

// Items of one key each, so that the tree's height and shape follow the count.
std::vector<FileItem> DistinctItems(int count) {
    std::vector<FileItem> items;
    for (int i = 0; i < count; ++i) {
        const uint64_t k = static_cast<uint64_t>(i) * 2654435761u % 1000003u;  // out of order
        items.push_back(Item("PC" + std::to_string(i / 500), "\\s\\f" + std::to_string(i / 7),
                             "n" + std::to_string(k), static_cast<int64_t>(k) - 500000, k));
    }
    return items;
}

TEST(IndexSortTest, SortedAndInsertedBuildsWalkAlikeAndSortedTiesComeInRecordOrder) {
    const testing::NetworkShape runs{{"ZETA", "alpha", "Beta", "alpha", "PC-7", "PC-10"}, 9, 4, 3, 60};
    const struct {
        const char* what;
        std::vector<FileItem> items;
    } cases[] = {
        {"empty", {}},
        {"one item", DistinctItems(1)},
        {"one full leaf", DistinctItems(9)},
        {"one past a leaf", DistinctItems(10)},
        {"three levels", DistinctItems(100)},
        {"five levels", DistinctItems(12000)},
        {"edges of the key orders", EdgeItems()},
        {"long runs of equal keys", testing::GenerateNetwork(7, runs)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const std::string sorted = temp.file("sorted");
        const std::string inserted = temp.file("inserted");
        BuildDatabase(sorted, IndexBuild::kSorted, c.items);
        BuildDatabase(inserted, IndexBuild::kInsertion, c.items);
        EXPECT_EQ(ReadBytes(sorted + "/station.dat"), ReadBytes(inserted + "/station.dat"));
        EXPECT_EQ(ReadBytes(sorted + "/file.dat"), ReadBytes(inserted + "/file.dat"));
        const DatabaseCheckReport report = CheckDatabase(sorted);
        EXPECT_TRUE(report.problems.empty()) << report.problems.front();

        for (int i = 0; i < kIndexCount; ++i) {
            const auto kind = static_cast<IndexKind>(i);
            const KeyType type = KeyTypeOf(kind);
            SCOPED_TRACE(IndexFileName(kind));
            std::vector<Entry> expected = EntriesInRecordOrder(kind, c.items);
            std::stable_sort(expected.begin(), expected.end(),
                             [type](const Entry& a, const Entry& b) { return KeyLess(type, a, b); });
            std::vector<int64_t> expected_values;
            for (const Entry& e : expected) expected_values.push_back(e.value);

            const std::vector<int64_t> walked = WalkValues(sorted, kind, true);
            EXPECT_EQ(walked, expected_values);
            EXPECT_EQ(WalkValues(sorted, kind, false), std::vector<int64_t>(walked.rbegin(), walked.rend()));

            // The insertion build: the same entries, key by key; within
            // each run of equal keys, the same values.
            const std::vector<int64_t> walked_inserted = WalkValues(inserted, kind, true);
            ASSERT_EQ(walked_inserted.size(), expected.size());
            for (size_t run = 0; run < expected.size();) {
                size_t end = run + 1;
                while (end < expected.size() && KeyEqual(type, expected[run], expected[end])) ++end;
                std::vector<int64_t> mine(walked_inserted.begin() + static_cast<ptrdiff_t>(run),
                                          walked_inserted.begin() + static_cast<ptrdiff_t>(end));
                std::sort(mine.begin(), mine.end());
                EXPECT_EQ(mine, std::vector<int64_t>(expected_values.begin() + static_cast<ptrdiff_t>(run),
                                                     expected_values.begin() + static_cast<ptrdiff_t>(end)))
                    << "run at " << run;
                run = end;
            }
        }
    }
}

TEST(IndexSortTest, AnIndexWrittenWholeTakesNoInsertionAndViceVersa) {
    TempFolder temp;
    BTreeIndex::Options options;
    options.mode = BTreeIndex::Mode::kWrite;
    const auto one_key = [](uint8_t* key) {
        TimeKey(5).Encode(key);
        return int64_t{8};
    };
    BTreeIndex written(KeyType::kTime, temp.file("written"), options);
    ASSERT_TRUE(written.WriteSorted(1, one_key));
    EXPECT_FALSE(written.Insert(TimeKey(6), 16));
    EXPECT_FALSE(written.WriteSorted(1, one_key));
    BTreeIndex inserted(KeyType::kTime, temp.file("inserted"), options);
    ASSERT_TRUE(inserted.Insert(TimeKey(6), 16));
    EXPECT_FALSE(inserted.WriteSorted(1, one_key));
}

}  // namespace
}  // namespace tovak
