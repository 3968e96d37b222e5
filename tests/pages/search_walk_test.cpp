// The search walk of the result pages and the API: station selection (any
// letter case), the folder-only choice, paging in one counting walk, abort,
// the "~#" availability test, and the read gate released on every path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/file_database.h"
#include "pages/search_walk.h"
#include "../support/temp_folder.h"

namespace tovak {
namespace {

struct Entry {
    const char* station;
    const char* folder;
    const char* name;
    int64_t size;
};

void Build(const std::string& folder, const std::vector<Entry>& entries) {
    FileDatabase database(folder);
    ASSERT_TRUE(database.OpenForRebuildWithCacheNodes(16));
    int64_t time = 130000000000000000LL;
    for (const Entry& entry : entries) {
        FileItem item;
        SetText(item.station, entry.station);
        SetText(item.folder, entry.folder);
        SetText(item.name, entry.name);
        item.size = entry.size;
        item.creationTime = item.lastWriteTime = item.lastAccessTime = time;
        item.scanTime = time;
        time += 10000000;
        ASSERT_TRUE(database.AddItem(item));
    }
    ASSERT_TRUE(database.CommitRebuild());
}

std::vector<std::string> Names(const SearchOutcome& outcome) {
    std::vector<std::string> names;
    for (const SearchRow& row : outcome.rows) names.push_back(row.station + "|" + row.folder + "|" + row.name);
    return names;
}

class SearchPageWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<Entry> entries = {
            {"Alpha", "docs", ".", 0},
            {"Alpha", "docs", "report one.docx", 10},
            {"Alpha", "docs", "report two.docx", 20},
            {"Alpha", "docs\\old", ".", 0},
            {"Alpha", "docs\\old", "report old.pdf", 5},
            {"beta", "share", ".", 0},
            {"beta", "share", "annual report.xlsx", 30},
            {"beta", "share", "notes.txt", 1},
        };
        Build(db_.path(), entries);
    }

    SearchOutcome Run(std::string_view mask, std::string_view stations, bool files, bool folders,
                      bool folder_only, int column = 2, int64_t known = -1, int64_t first = 0,
                      int64_t limit = 50, const AbortCheck& aborted = {}, const ReachCheck& reach = {}) {
        SearchSpec spec;
        PrepareSearch(&spec, mask, files, folders, folder_only, NormalizeStationSelector(stations), column, true);
        return RunSearch(db_.path(), spec, known, first, limit, aborted, reach);
    }

    testing::TempFolder db_;
};

TEST_F(SearchPageWalkTest, OneStationIsChosenWithoutRegardToCase) {
    for (const char* chosen : {"BETA", "beta", " Beta "}) {
        const SearchOutcome outcome = Run("", chosen, true, true, false);
        ASSERT_TRUE(outcome.opened);
        EXPECT_EQ(outcome.count, 3) << chosen;
        for (const SearchRow& row : outcome.rows) EXPECT_EQ(row.station, "beta");
    }
    // Station index walk (column 0) takes the database's own spelling as its filter.
    EXPECT_EQ(Run("report", "ALPHA", true, false, false, 0).count, 3);
    EXPECT_EQ(Run("", "nosuch", true, true, false).count, 0);
    EXPECT_EQ(Run("", "~@", true, true, false).count, 8);
    EXPECT_EQ(Run("", "", true, true, false).count, 8);
}

TEST_F(SearchPageWalkTest, FolderOnlyListsEachFolderOnce) {
    const SearchOutcome outcome = Run("report", "~@", true, false, true, 1);
    EXPECT_EQ(outcome.count, 3);
    EXPECT_EQ(Names(outcome), (std::vector<std::string>{"Alpha|docs|report one.docx",
                                                        "Alpha|docs\\old|report old.pdf",
                                                        "beta|share|annual report.xlsx"}));
    // Without the folder-only choice every file counts.
    EXPECT_EQ(Run("report", "~@", true, false, false).count, 4);
}

TEST_F(SearchPageWalkTest, PhraseWithBlankIsOneWord) {
    const SearchOutcome outcome = Run("\"annual report\"", "", true, true, false);
    EXPECT_EQ(Names(outcome), std::vector<std::string>{"beta|share|annual report.xlsx"});
    EXPECT_EQ(Run("annual report", "", true, true, false).count, 1);
}

TEST_F(SearchPageWalkTest, AbortedWalkGivesNoRowsAndNoCount) {
    int polls = 0;
    const SearchOutcome outcome =
        Run("", "", true, true, false, 2, -1, 0, 50, [&] { return ++polls > 3; });
    EXPECT_TRUE(outcome.opened);
    EXPECT_TRUE(outcome.aborted);
    EXPECT_TRUE(outcome.rows.empty());
    EXPECT_EQ(outcome.count, -1);
    EXPECT_EQ(FileDatabase::ActiveReaders(), 0);
}

TEST_F(SearchPageWalkTest, AvailableStationsSkipUnreachableShares) {
    std::vector<std::string> asked;
    const ReachCheck reach = [&](const std::string& station, const std::string& folder) {
        asked.push_back(station + "\\" + folder);
        return station != "beta";
    };
    const SearchOutcome outcome = Run("", "~#", true, true, false, 2, -1, 0, 50, {}, reach);
    EXPECT_EQ(outcome.count, 5);
    for (const SearchRow& row : outcome.rows) EXPECT_EQ(row.station, "Alpha");
    EXPECT_FALSE(asked.empty());
    // Other selections never ask.
    asked.clear();
    Run("", "~@", true, true, false, 2, -1, 0, 50, {}, reach);
    EXPECT_TRUE(asked.empty());
}

TEST_F(SearchPageWalkTest, MissingDatabaseReleasesTheReadGate) {
    testing::TempFolder empty;
    SearchSpec spec;
    PrepareSearch(&spec, "x", true, true, false, {}, 0, true);
    const SearchOutcome outcome = RunSearch(empty.path() + "/none", spec, -1, 0, 50, {}, {});
    EXPECT_FALSE(outcome.opened);
    EXPECT_EQ(FileDatabase::ActiveReaders(), 0);
}

TEST(SearchPagesTest, OneWalkCountsAndListsThePage) {
    testing::TempFolder db;
    std::vector<std::string> names;
    std::vector<Entry> entries;
    for (int i = 0; i < 120; ++i) names.push_back("bulk" + std::to_string(1000 + i) + ".log");
    for (const std::string& name : names) entries.push_back({"S", "f", name.c_str(), 1});
    entries.push_back({"S", "f", "other.txt", 1});
    Build(db.path(), entries);
    const auto page = [&](int64_t known, int64_t index) {
        SearchSpec spec;
        PrepareSearch(&spec, "bulk", true, true, false, {}, 2, true);
        return RunSearch(db.path(), spec, known, index * 50, 50, {}, {});
    };
    for (int64_t known : {int64_t{-1}, int64_t{120}}) {
        const SearchOutcome second = page(known, 1);
        EXPECT_EQ(second.count, 120);
        ASSERT_EQ(second.rows.size(), 50u);
        EXPECT_EQ(second.rows.front().name, "bulk1050.log");
        EXPECT_EQ(second.rows.back().name, "bulk1099.log");
        const SearchOutcome third = page(known, 2);
        ASSERT_EQ(third.rows.size(), 20u);
        EXPECT_EQ(third.rows.front().name, "bulk1100.log");
        EXPECT_EQ(third.rows.back().name, "bulk1119.log");
    }
    EXPECT_TRUE(page(-1, -1).rows.empty());
    EXPECT_EQ(page(-1, -1).count, 120);
}

TEST(SearchSpecTest, MaskFallsBackToEverything) {
    struct Case {
        const char* mask;
        const char* shown;
        bool everything;
    } cases[] = {
        {"", "*.*", true},          {"*.*", "*.*", true},   {"a;*.*", "*.*", true},
        {"report", "report", false}, {" annual  report ", " annual  report ", false},
    };
    for (const Case& c : cases) {
        SearchSpec spec;
        PrepareSearch(&spec, c.mask, true, true, false, {}, 9, false);
        EXPECT_EQ(spec.mask, c.shown) << c.mask;
        EXPECT_EQ(spec.matches_everything, c.everything) << c.mask;
        EXPECT_EQ(spec.sort_column, 0);
    }
}

TEST(SearchSpecTest, SelectorAndColumns) {
    EXPECT_EQ(NormalizeStationSelector("").scope, StationScope::kAll);
    EXPECT_EQ(NormalizeStationSelector("~@").scope, StationScope::kAll);
    EXPECT_EQ(NormalizeStationSelector("   ").scope, StationScope::kAll);
    EXPECT_EQ(NormalizeStationSelector("~#").scope, StationScope::kAvailable);
    const StationSelector one = NormalizeStationSelector("  pc-7 ");
    EXPECT_EQ(one.scope, StationScope::kOne);
    EXPECT_EQ(one.name, "pc-7");
    const int expected[] = {0, 2, 3, 4, 5, 6, 1};
    for (int column = 0; column < kSortColumnCount; ++column) EXPECT_EQ(IndexOfSortColumn(column), expected[column]);
    EXPECT_EQ(IndexOfSortColumn(7), 0);
    EXPECT_EQ(IndexOfSortColumn(-1), 0);
}

}  // namespace
}  // namespace tovak
