// The search walk of the result pages and the API: station selection (any
// letter case), the folder-only choice, paging in one counting walk, abort,
// the "~#" availability test, and the read gate released on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "database/database_generation.h"
#include "database/file_database.h"
#include "search/search_accelerator.h"
#include "search/accelerated_search.h"
#include "search/local_search.h"
#include "search/search_walk.h"
#include "tests/search/generated_network.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

// One literal item for Build. The strings are borrowed pointers, so whatever they point at must
// stay put until Build has returned. A name of "." stands for the folder itself and is counted
// among the results like a file.
struct Entry {
    const char* station;
    const char* folder;
    const char* name;
    int64_t size;
};

// Writes the entries as one complete committed database. An ASSERT in here returns from Build
// alone, so a caller outside SetUp carries on after a failure; after a fatal failure in SetUp,
// gtest skips the test body.
void Build(const std::string& folder, const std::vector<Entry>& entries) {
    FileDatabase database(folder);
    ASSERT_TRUE(database.OpenForRebuildWithCacheNodes(16));
    // An item gets the same value for all its times, and the value grows by 10000000 from entry to
    // entry, so ordering by a time column gives the order of the list: 130000000000000000, then
    // 130000000010000000.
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

// Keeps the order of the rows, so a direct comparison checks the sorting as well as the content.
// Tests in which the order varies have to sort both sides first.
std::vector<std::string> Names(const SearchOutcome& outcome) {
    std::vector<std::string> names;
    for (const SearchRow& row : outcome.rows) names.push_back(row.station + "|" + row.folder + "|" + row.name);
    return names;
}

// Runs `body(files, memory)` with the two local backends over the database
// in `folder`, inside the read gate.
template <typename Body>
void WithLocalBackends(const std::string& folder, Body body) {
    FileDatabase::BeginRead();
    {
        // The inner block ends the backends, the accelerator reference and the database before
        // EndRead, so nothing opened under the read gate outlives it.
        FileDatabase database(folder);
        ASSERT_TRUE(database.OpenForSearch());
        const std::shared_ptr<const SearchAccelerator> accelerator = AcceleratorFor(database);
        ASSERT_TRUE(accelerator);
        // Both backends stand on the one opened database, so a difference between their answers
        // comes from the way they search and not from the data.
        FileWalkSearch files(database);
        AcceleratedSearch memory(*accelerator, database);
        body(files, memory);
    }
    FileDatabase::EndRead();
}

// Every test starts from the same eight items: five of Alpha (two folders, three files) and three
// of beta (one folder, two files). Four of the files have "report" in their names. The counts
// expected in the tests follow from these numbers.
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

    // The defaults ask for the whole result on one page: no known count (-1), from row 0, and a
    // limit of 50 that is well above the eight items. The order is ascending in every call, and
    // the selector goes through NormalizeStationSelector, so tests can pass the raw text.
    SearchOutcome Run(std::string_view mask, std::string_view stations, bool files, bool folders,
                      bool folder_only, int column = 2, int64_t known = -1, int64_t first = 0,
                      int64_t limit = 50, const AbortCheck& aborted = {}, const ReachCheck& reach = {}) {
        SearchSpec spec;
        PrepareSearch(&spec, mask, files, folders, folder_only, NormalizeStationSelector(stations), column, true);
        return RunSearch(db_.path(), spec, known, first, limit, aborted, reach);
    }

    // gtest makes a new fixture object for each test, so each one gets its own folder and
    // database.
    testing::TempFolder db_;
};

TEST_F(SearchPageWalkTest, OneStationIsChosenWithoutRegardToCase) {
    // The third spelling also has blanks around it, which must be trimmed before the comparison.
    // The rows must still carry the spelling stored in the database, "beta", and not the one asked
    // for.
    for (const char* chosen : {"BETA", "beta", " Beta "}) {
        const SearchOutcome outcome = Run("", chosen, true, true, false);
        ASSERT_TRUE(outcome.opened);
        EXPECT_EQ(outcome.count, 3) << chosen;
        for (const SearchRow& row : outcome.rows) EXPECT_EQ(row.station, "beta");
    }
    // Station index walk (column 0) takes the database's own spelling as its filter.
    EXPECT_EQ(Run("report", "ALPHA", true, false, false, 0).count, 3);
    // An unknown station gives an empty result with a count of 0. It must not fall back to all
    // stations, which is what the two selectors below stand for (5 + 3 = 8).
    EXPECT_EQ(Run("", "nosuch", true, true, false).count, 0);
    EXPECT_EQ(Run("", "~@", true, true, false).count, 8);
    EXPECT_EQ(Run("", "", true, true, false).count, 8);
}

TEST_F(SearchPageWalkTest, FolderOnlyListsEachFolderOnce) {
    // "docs" holds two matches, "report one.docx" and "report two.docx", and is listed once, with
    // the first of them. That turns the four matching files into three rows, and the count follows
    // the rows.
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
    // Without the quotes both words must occur, in any file that has them: four files contain
    // "report", but just one contains "annual" too, so the count is 1 and not 4.
    EXPECT_EQ(Run("annual report", "", true, true, false).count, 1);
}

TEST_F(SearchPageWalkTest, AbortedWalkGivesNoRowsAndNoCount) {
    // The check answers false three times and true from the fourth call on, so the abort falls
    // into a walk already under way. The test needs a walk that polls at least four times over
    // these eight items.
    int polls = 0;
    const SearchOutcome outcome =
        Run("", "", true, true, false, 2, -1, 0, 50, [&] { return ++polls > 3; });
    EXPECT_TRUE(outcome.opened);
    // An abort is told apart from a failed open by `opened` staying true, and from an empty result
    // by the count of -1. What the walk had collected up to then is dropped.
    EXPECT_TRUE(outcome.aborted);
    EXPECT_TRUE(outcome.rows.empty());
    EXPECT_EQ(outcome.count, -1);
    EXPECT_EQ(FileDatabase::ActiveReaders(), 0);
}

TEST_F(SearchPageWalkTest, AvailableStationsSkipUnreachableShares) {
    std::vector<std::string> asked;
    // Records each question and turns down beta, so the test can check both the effect on the rows
    // and whether the check was asked at all.
    const ReachCheck reach = [&](const std::string& station, const std::string& folder) {
        asked.push_back(station + "\\" + folder);
        return station != "beta";
    };
    const SearchOutcome outcome = Run("", "~#", true, true, false, 2, -1, 0, 50, {}, reach);
    // The three items of beta go from the count as well as from the rows: 8 - 3 = 5.
    EXPECT_EQ(outcome.count, 5);
    for (const SearchRow& row : outcome.rows) EXPECT_EQ(row.station, "Alpha");
    EXPECT_FALSE(asked.empty());
    // Other selections never ask.
    asked.clear();
    // The same check is passed again, so the empty list shows that "~@" ignores it, not that it
    // was absent.
    Run("", "~@", true, true, false, 2, -1, 0, 50, {}, reach);
    EXPECT_TRUE(asked.empty());
}

// Hidden shares leave their items out of the rows and the count, in both
// local backends and every order; the share is the folder's first
// component, compared without regard to case, and nothing else matches.
TEST_F(SearchPageWalkTest, HiddenSharesLeaveTheirItemsOutOfRowsAndCounts) {
    const std::vector<std::string> all = {"Alpha|docs|.", "Alpha|docs|report one.docx", "Alpha|docs|report two.docx",
                                          "Alpha|docs\\old|.", "Alpha|docs\\old|report old.pdf", "beta|share|.",
                                          "beta|share|annual report.xlsx", "beta|share|notes.txt"};
    // The fourth case holds near misses that must hide nothing: "doc" is a mere prefix of a share,
    // "old" is a second component and not a share, "docs" belongs to another station, and "gamma"
    // does not exist. In the second case hiding "DOCS" takes "docs\old" along, which leaves the
    // three items of beta.
    const struct {
        std::vector<std::pair<const char*, const char*>> hidden;
        std::vector<size_t> shown;  // indexes into `all`
    } cases[] = {
        {{}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{{"ALPHA", "DOCS"}}, {5, 6, 7}},
        {{{"beta", "share"}}, {0, 1, 2, 3, 4}},
        {{{"alpha", "doc"}, {"alpha", "old"}, {"beta", "docs"}, {"gamma", "share"}}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{{"Alpha", "docs"}, {"BETA", "Share"}}, {}},
    };
    WithLocalBackends(db_.path(), [&](FileWalkSearch& files, AcceleratedSearch& memory) {
        for (const auto& c : cases) {
            // No reach check goes into these requests, and "~#" then keeps every station. So the
            // expected rows are narrowed for "alpha" only.
            for (const char* stations : {"", "alpha", "~#"}) {
                for (int column = 0; column < kSortColumnCount; ++column) {
                    SCOPED_TRACE(std::to_string(c.hidden.size()) + " hidden, stations '" + stations + "' column " +
                                 std::to_string(column));
                    SearchSpec spec;
                    PrepareSearch(&spec, "", true, true, false, NormalizeStationSelector(stations), column, true);
                    for (const auto& [station, share] : c.hidden) spec.hidden.Add(station, share);
                    std::vector<std::string> want;
                    for (size_t i : c.shown) {
                        if (std::string(stations) != "alpha" || all[i].rfind("Alpha|", 0) == 0) want.push_back(all[i]);
                    }
                    // The rows arrive in the order of the column under test, so both sides are
                    // sorted as plain text before they are compared. `all` is not in that order
                    // itself: a backslash sorts before "|", which puts "docs\old" ahead of "docs".
                    std::sort(want.begin(), want.end());
                    for (SearchBackend* backend : {static_cast<SearchBackend*>(&files), static_cast<SearchBackend*>(&memory)}) {
                        // Only the spec is given, and the other fields keep their defaults, which
                        // must cover all eight items from the first row on and ask for a count.
                        SearchOutcome outcome = backend->Search({.spec = spec});
                        ASSERT_TRUE(outcome.opened);
                        EXPECT_EQ(outcome.count, static_cast<int64_t>(want.size()));
                        std::vector<std::string> got = Names(outcome);
                        std::sort(got.begin(), got.end());
                        EXPECT_EQ(got, want);
                        // A page past the first: the count stays trimmed.
                        outcome = backend->Search({.spec = spec, .first = 2, .limit = 2});
                        EXPECT_EQ(outcome.count, static_cast<int64_t>(want.size()));
                        // The sizes are unsigned, so 0 - 2 would wrap to a huge number and wrongly
                        // expect two rows; the condition prevents that. Five items shown leave
                        // min(2, 3) = 2 rows on this page, three leave 1, and none leave 0.
                        EXPECT_EQ(outcome.rows.size(), std::min<size_t>(2, want.size() > 2 ? want.size() - 2 : 0));
                    }
                }
            }
        }
    });
}

TEST_F(SearchPageWalkTest, MissingDatabaseReleasesTheReadGate) {
    testing::TempFolder empty;
    SearchSpec spec;
    PrepareSearch(&spec, "x", true, true, false, {}, 0, true);
    // The folder "none" is never created, so the open fails. RunSearch must report that through
    // `opened` and still leave no reader counted on its early way out.
    const SearchOutcome outcome = RunSearch(empty.path() + "/none", spec, -1, 0, 50, {}, {});
    EXPECT_FALSE(outcome.opened);
    EXPECT_EQ(FileDatabase::ActiveReaders(), 0);
}

TEST(SearchPagesTest, OneWalkCountsAndListsThePage) {
    testing::TempFolder db;
    std::vector<std::string> names;
    std::vector<Entry> entries;
    // All names are made before any entry takes a c_str(): a later push_back could move the
    // strings and leave the entries with dangling pointers. Starting at 1000 keeps the numbers at
    // four digits, so text order is also numeric order.
    for (int i = 0; i < 120; ++i) names.push_back("bulk" + std::to_string(1000 + i) + ".log");
    for (const std::string& name : names) entries.push_back({"S", "f", name.c_str(), 1});
    // A 121st item that does not match "bulk", so a count of 120 shows that matches are counted
    // and not items.
    entries.push_back({"S", "f", "other.txt", 1});
    Build(db.path(), entries);
    // `index` counts pages from 0: index 1 starts at row 50, which is "bulk1050.log", and index 2
    // at row 100, which leaves 20 rows up to "bulk1119.log". Index -1 gives first = -50, a page
    // before the start, which has no rows but still gets its count.
    const auto page = [&](int64_t known, int64_t index) {
        SearchSpec spec;
        PrepareSearch(&spec, "bulk", true, true, false, {}, 2, true);
        return RunSearch(db.path(), spec, known, index * 50, 50, {}, {});
    };
    // The pages must be the same whether the walk has to count (-1) or is told the count in
    // advance (120).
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

// One station in two spellings besides the one scanned twice.
void BuildGenerated(const std::string& folder, uint32_t seed) {
    static const testing::NetworkShape kShape{{"ZETA", "ALPHA", "beta", "\xc3\x84RGER", "Alpha", "ALPHA"}, 8, 5, 3, 30};
    FileDatabase database(folder);
    ASSERT_TRUE(database.OpenForRebuild(0));
    // The tests rely on a seed giving the same network each time: they rebuild with an earlier
    // seed and expect the earlier answers again.
    for (FileItem& item : testing::GenerateNetwork(seed, kShape)) ASSERT_TRUE(database.AddItem(item));
    ASSERT_TRUE(database.CommitRebuild());
}

// Takes in the size and the times besides the names, so two rows that differ only in one of those
// fields do not pass as equal.
std::string Describe(const SearchRow& row) {
    return row.station + "|" + row.folder + "|" + row.name + "|" + std::to_string(row.size) + "|" +
           std::to_string(row.created) + "|" + std::to_string(row.modified) + "|" + std::to_string(row.scanned);
}

// The count and the rows of one page of RunSearch over the database in
// `folder`, files and folders wanted.
std::vector<std::string> SearchedPage(const std::string& folder, const char* mask, int column, bool ascending,
                                      int64_t known = -1, int64_t first = 0) {
    SearchSpec spec;
    PrepareSearch(&spec, mask, true, true, false, {}, column, ascending);
    const SearchOutcome outcome = RunSearch(folder, spec, known, first, 50, {}, {});
    // The count goes in front as text, so comparing two results compares counts and rows at once,
    // and callers can read the count through front().
    std::vector<std::string> rows{std::to_string(outcome.count)};
    for (const SearchRow& row : outcome.rows) rows.push_back(Describe(row));
    return rows;
}

struct Walked {
    WalkResult result;
    std::vector<std::string> rows;
};

// One walk as RunSearch makes it: `limit` rows from `first` on.
template <typename Walk>
Walked WalkPage(Walk walk, int64_t first, int64_t limit, bool count_all) {
    Walked walked;
    // The callback returns whether more rows are wanted and turns false with the row that fills
    // the page. It stores the row before it checks, so `limit` must be at least 1. `count_all`
    // tells the walk whether to keep counting beyond the page.
    walked.result = walk(first, count_all, [&](const SearchRow& row) {
        walked.rows.push_back(Describe(row));
        return static_cast<int64_t>(walked.rows.size()) < limit;
    });
    return walked;
}

TEST(AcceleratedSearchWalkTest, GivesTheRowsAndCountsOfTheWalkOfTheFiles) {
    // More OR terms than one byte holds, and more than a bit mask holds.
    std::string many_terms = "x0";
    // This gives "x0" to "x69" and then "same", 71 terms in all. The term expected to match is the
    // very last one, so a walk that drops or wraps the high term numbers would lose its rows.
    for (int i = 1; i < 70; ++i) many_terms += ";x" + std::to_string(i);
    many_terms += ";same";
    const std::string masks[] = {"",          "same",      "report .txt", ".txt; .doc", "~.txt",
                                 "\\\\alpha", "\\dir3 file", "sub1\\", "file?.dat",  "r\xc3\xa9sum\xc3\xa9",
                                 "\"a b\"",   "a;b;c;d;e;f;g;h;i;report", many_terms};
    struct Kinds {
        bool files, folders, folder_only;
    } const kinds[] = {{true, true, false}, {true, false, false}, {false, true, false}, {true, true, true}};
    // Both walks get this same check, whose answer depends only on its arguments, so they must
    // leave out the same rows. It bears on the "~#" selection alone.
    const ReachCheck reach = [](const std::string& station, const std::string& folder) {
        return station != "beta" && folder.find("dir1") == std::string::npos;
    };
    testing::TempFolder temp;
    BuildGenerated(temp.path(), 99);
    FileDatabase::BeginRead();
    {
        FileDatabase database(temp.path());
        ASSERT_TRUE(database.OpenForSearch());
        const std::shared_ptr<const SearchAccelerator> accelerator = AcceleratorFor(database);
        ASSERT_TRUE(accelerator);
        // The visible shares: every one, or some stations' shares hidden
        // (the dimension turns with the mask and the station choice).
        const std::vector<std::pair<const char*, const char*>> hidden_sets[] = {
            {}, {{"ALPHA", "share"}}, {{"beta", "SHARE"}, {"ZETA", "share"}, {"alpha", "other"}}};
        size_t turn = 0;
        for (const std::string& mask : masks) {
            for (const char* stations : {"", "alpha", "BETA", "~#"}) {
                // The turn moves on once per pair of mask and station choice. As there are four
                // choices and three sets, each choice meets all the sets within three masks: ""
                // gets set 0 with the first mask, set 1 with the second and set 2 with the third.
                const auto& hidden_set = hidden_sets[turn++ % std::size(hidden_sets)];
                for (const Kinds& k : kinds) {
                    for (int column = 0; column < kSortColumnCount; ++column) {
                        for (bool ascending : {true, false}) {
                            SearchSpec spec;
                            PrepareSearch(&spec, mask, k.files, k.folders, k.folder_only,
                                          NormalizeStationSelector(stations), column, ascending);
                            for (const auto& [station, share] : hidden_set) spec.hidden.Add(station, share);
                            std::vector<std::string> names;
                            // For a single station the spellings in the database are looked up
                            // first, and there can be several: the generated network holds both
                            // "ALPHA" and "Alpha". For the other scopes the list stays empty.
                            if (spec.stations.scope == StationScope::kOne)
                                names = DatabaseStationsNamed(database, spec.stations.name);
                            SCOPED_TRACE("mask '" + mask + "' stations '" + stations + "' files " +
                                         std::to_string(k.files) + " folders " + std::to_string(k.folders) +
                                         " folder-only " + std::to_string(k.folder_only) + " column " +
                                         std::to_string(column) + (ascending ? " asc" : " desc") + " hidden " +
                                         std::to_string(hidden_set.size()));
                            // The walk of the files serves as the reference. The two lambdas hand
                            // on the same spec, names and reach check with an empty abort check,
                            // so WalkPage can run either one.
                            const auto files = [&](int64_t first, bool count_all, const auto& row) {
                                return WalkMatchingItems(database, spec, names, first, count_all, row, {}, reach);
                            };
                            const auto memory = [&](int64_t first, bool count_all, const auto& row) {
                                return WalkAcceleratedItems(*accelerator, database, spec, names, first, count_all,
                                                            row, {}, reach);
                            };
                            // A limit of INT64_MAX never fills the page, so this walk runs to the
                            // end and gives the true number of matches, from which the page starts
                            // below are derived.
                            const Walked all = WalkPage(files, 0, INT64_MAX, true);
                            ASSERT_TRUE(all.result.complete);
                            const int64_t total = all.result.matches;
                            // The integer division comes first, so the starts fall on whole pages
                            // of 7. With 100 matches they are 0, 49 (100 / 14 = 7, times 7), 98
                            // with two rows left, and 100, just past the end. Without matches all
                            // four are 0.
                            for (int64_t first : {int64_t{0}, total / 14 * 7, total / 7 * 7, total}) {
                                for (bool count_all : {true, false}) {
                                    // With `count_all` off a walk may stop early, and then its
                                    // match count and `complete` depend on where it stopped. The
                                    // accelerated walk must stop at the same point, not just give
                                    // the same rows.
                                    const Walked want = WalkPage(files, first, 7, count_all);
                                    const Walked got = WalkPage(memory, first, 7, count_all);
                                    ASSERT_EQ(got.rows, want.rows) << "page at " << first;
                                    ASSERT_EQ(got.result.matches, want.result.matches) << "page at " << first;
                                    ASSERT_EQ(got.result.complete, want.result.complete) << "page at " << first;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    FileDatabase::EndRead();
}

// The two local backends behind the one face: the same outcome for every
// shape of request (a known count or none, pages at the start, inside and
// past the end, no rows wanted), and never partial.
TEST(LocalBackendsTest, AnswerEveryShapeOfRequestAlike) {
    testing::TempFolder temp;
    BuildGenerated(temp.path(), 7);
    SearchSpec spec;
    PrepareSearch(&spec, "report;.mp3", true, true, false, {}, 3, true);
    WithLocalBackends(temp.path(), [&](FileWalkSearch& files, AcceleratedSearch& memory) {
        const int64_t total = files.Search({.spec = spec}).count;
        // The table below needs room: with more than 20 matches the pages at 0 and 7 are full, and
        // the page at total - 3 is a separate one with three rows.
        ASSERT_GT(total, 20);
        // A known count is returned as given and not checked against the data, hence 120 whatever
        // the real total is. A known count of 0 gives no rows even though matches exist. A page
        // before the start or a limit of 0 still gets its count.
        const struct {
            int64_t known, first, limit;
            int64_t count;   // -2: the total
            size_t rows;     // SIZE_MAX: min(limit, total - first)
        } cases[] = {
            {-1, 0, 7, -2, SIZE_MAX},   {-1, 7, 7, -2, SIZE_MAX},    {-1, total - 3, 7, -2, 3},
            {-1, total, 7, -2, 0},      {-1, -1, 7, -2, 0},          {-1, 0, 0, -2, 0},
            {120, 0, 7, 120, SIZE_MAX}, {0, 0, 7, 0, 0},             {120, -1, 7, 120, 0},
            {120, 0, 0, 120, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE("known " + std::to_string(c.known) + " first " + std::to_string(c.first) + " limit " +
                         std::to_string(c.limit));
            const SearchRequest request{.spec = spec, .known_count = c.known, .first = c.first, .limit = c.limit};
            const SearchOutcome walked = files.Search(request);
            const SearchOutcome held = memory.Search(request);
            EXPECT_TRUE(walked.opened && held.opened);
            EXPECT_FALSE(walked.partial || held.partial || walked.aborted || held.aborted);
            EXPECT_EQ(walked.count, c.count == -2 ? total : c.count);
            const size_t rows = c.rows != SIZE_MAX ? c.rows : static_cast<size_t>(std::min(c.limit, total - c.first));
            EXPECT_EQ(walked.rows.size(), rows);
            // The accelerated answer is compared with the walk of the files and not with the
            // table, so the rows are checked field by field and in order.
            EXPECT_EQ(held.count, walked.count);
            std::vector<std::string> a, b;
            for (const SearchRow& row : walked.rows) a.push_back(Describe(row));
            for (const SearchRow& row : held.rows) b.push_back(Describe(row));
            EXPECT_EQ(b, a);
        }
    });
}

// RunSearch takes the accelerator once its generation's is ready, and the
// files when none may be built; a commit replaces it with the next one.
TEST(AcceleratedSearchWalkTest, RunSearchAnswersTheSameWithAndWithoutTheAccelerator) {
    testing::TempFolder temp;
    BuildGenerated(temp.path(), 5);
    const auto run = [&](const char* mask, int column, int64_t known, int64_t first) {
        return SearchedPage(temp.path(), mask, column, false, known, first);
    };
    // Takes the first two pages of three masks in every column, in descending order, as one value
    // that can be compared between the runs.
    const auto run_all = [&] {
        std::vector<std::vector<std::string>> pages;
        for (const char* mask : {"", "report", "same;.mp3"}) {
            for (int column = 0; column < kSortColumnCount; ++column) {
                pages.push_back(run(mask, column, -1, 0));
                pages.push_back(run(mask, column, -1, 50));
            }
        }
        return pages;
    };
    SetSearchAcceleratorMemoryLimit(0);  // none can be built: the walk of the files
    // The limit alone would leave an index from the commit above in place, so it is dropped too.
    // Both steps are needed before the answers can be said to come from the files.
    DropSearchAccelerators();
    const auto walked = run_all();
    FileDatabase::BeginRead();
    {
        FileDatabase database(temp.path());
        ASSERT_TRUE(database.OpenForSearch());
        // Confirms that the pages just collected were not answered by an accelerator; otherwise
        // the comparison further down would compare it with itself.
        EXPECT_FALSE(ReadyAccelerator(database));
    }
    FileDatabase::EndRead();
    // The limit is not tied to an object of this test and outlives it, so it has to be put back,
    // here for the second half and for the tests that follow.
    SetSearchAcceleratorMemoryLimit(SearchAccelerator::kDefaultMemoryLimit);
    DropSearchAccelerators();
    const auto accelerated = run_all();
    EXPECT_EQ(accelerated, walked);
    int64_t records = 0;
    FileDatabase::BeginRead();
    {
        FileDatabase database(temp.path());
        ASSERT_TRUE(database.OpenForSearch());
        const std::shared_ptr<const SearchAccelerator> ready = ReadyAccelerator(database);
        ASSERT_TRUE(ready);  // built by the first search of the generation
        records = ready->Records();
    }
    FileDatabase::EndRead();

    // The next database: its own accelerator, built when the commit made it
    // live (before any search), and its own answers.
    BuildGenerated(temp.path(), 6);
    WaitForSearchAcceleratorBuild();
    // The accelerator is looked up by the folder as FileDatabase spells it, which may differ from
    // the raw temp path. The temporary object is there for that spelling only and is never opened.
    const std::shared_ptr<const SearchAccelerator> built = BuiltAccelerator(FileDatabase(temp.path()).Folder());
    ASSERT_TRUE(built);
    EXPECT_NE(built->Records(), records);
    const std::vector<std::string> next = run("", 2, -1, 0);
    // An empty mask matches every record, folders included, so the count of the search must equal
    // the number of records in the index.
    EXPECT_EQ(std::to_string(built->Records()), next.front());
    FileDatabase::BeginRead();
    {
        FileDatabase database(temp.path());
        ASSERT_TRUE(database.OpenForSearch());
        const std::shared_ptr<const SearchAccelerator> ready = ReadyAccelerator(database);
        ASSERT_TRUE(ready);
        EXPECT_NE(ready->Records(), records);
        EXPECT_EQ(std::to_string(ready->Records()), next.front());
    }
    FileDatabase::EndRead();
}

TEST(SearchIndexMemoryLimit, IsTheSettingOrAQuarterOfTheMachinesMemory) {
    constexpr int64_t kMiB = int64_t{1} << 20;
    // A configured value of 0 means that nothing is set; other values are in MiB. 24 GiB gives 24
    // / 4 = 6 GiB. 512 MiB would give 128 MiB and is raised to 256. The largest setting is 2^20
    // MiB, that is 2^40 bytes, which needs 64-bit arithmetic.
    const struct {
        int configured;
        uint64_t physical;
        int64_t limit;
    } cases[] = {
        {0, uint64_t{24} << 30, int64_t{6} << 30},  // a quarter
        {0, uint64_t{512} << 20, 256 * kMiB},        // never below 256 MiB
        {0, 0, 256 * kMiB},                          // the system did not tell
        {100, uint64_t{24} << 30, 100 * kMiB},       // the setting wins
        {1048576, 0, int64_t{1} << 40},              // the largest setting: 1 TiB
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SearchIndexMemoryLimit(c.configured, c.physical), c.limit) << c.configured << " " << c.physical;
    }
}

// Searches running while commits replace the database answer from one
// whole generation each (through its accelerator or its files).
TEST(AcceleratedSearchWalkTest, SearchesDuringCommitsAnswerFromOneGeneration) {
    testing::TempFolder temp;
    const auto page = [&] { return SearchedPage(temp.path(), "report;.mp3", 2, true); };
    BuildGenerated(temp.path(), 21);
    const std::vector<std::string> first = page();
    BuildGenerated(temp.path(), 22);
    const std::vector<std::string> second = page();
    // If both seeds gave the same page, the threads could not tell the generations apart and the
    // test would prove nothing.
    ASSERT_NE(first, second);

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, searches{0};
    std::vector<std::thread> searchers;
    for (int t = 0; t < 2; ++t) {
        searchers.emplace_back([&] {
            while (!done) {
                const std::vector<std::string> got = page();
                // Either whole answer is right while commits are running. A page mixed from both
                // generations, or a count that does not belong to its rows, equals neither and is
                // counted as wrong.
                if (got != first && got != second) ++wrong;
                ++searches;
            }
        });
    }
    // The database holds seed 22 before the loop, so each commit really changes the content. The
    // last one, commit 7, is odd and writes 22 again, which is why the final page must equal
    // `second`.
    for (int commit = 0; commit < 8; ++commit) BuildGenerated(temp.path(), commit % 2 == 0 ? 21 : 22);
    // At least a few searches after the last commit.
    const int after = searches.load();
    // Two threads can have at most two searches under way when the last commit ends, so of four
    // more finished searches at least two began after it. The deadline turns a stalled search into
    // a failed check instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (searches.load() < after + 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    done = true;
    // This has to be an EXPECT: an ASSERT would return before the joins, and destroying a running
    // std::thread ends the whole process.
    EXPECT_GE(searches.load(), after + 4);
    for (std::thread& searcher : searchers) searcher.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(page(), second);
    EXPECT_EQ(FileDatabase::ActiveReaders(), 0);
}

// Holds the build of the index of a commit's new files until released.
class PrepareHold {
public:
    PrepareHold() {
        // The hook reports that it was reached and then blocks its caller until Release. Neither
        // flag is ever reset, so an object holds once; after the release later calls pass straight
        // through.
        SetSearchIndexPrepareHookForTesting([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        });
    }
    ~PrepareHold() {
        // A thread still blocked in the hook is let go first. Then the hook is taken away, since
        // it holds a pointer to this object.
        Release();
        SetSearchIndexPrepareHookForTesting({});
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate also covers a hook that ran before this call, as held_ is then already
        // true and there is no wait. False means that the hook was not reached within 60 seconds.
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // Guards both flags. The one condition variable serves both directions, the hook telling the
    // test and the test telling the hook, so each change wakes all waiters.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

TEST(AcceleratedSearchWalkTest, SearchesDuringACommitUseThePreviousGenerationUntilTheNewIndexIsInPlace) {
    testing::TempFolder temp;
    const std::string folder = FileDatabase(temp.path()).Folder();
    const auto pages = [&] {
        std::vector<std::vector<std::string>> all;
        for (const char* mask : {"", "report;.mp3", "same"}) {
            for (int column : {0, 2, 4}) all.push_back(SearchedPage(temp.path(), mask, column, true));
        }
        return all;
    };
    // The answers of each database by the walk of its files.
    SetSearchAcceleratorMemoryLimit(0);
    DropSearchAccelerators();
    // Seed 22 is built and recorded first so that seed 21 is the live database for the rest of the
    // test, and the commit held back below can bring 22 again.
    BuildGenerated(temp.path(), 22);
    const auto second = pages();
    BuildGenerated(temp.path(), 21);
    const auto first = pages();
    ASSERT_NE(first, second);
    SetSearchAcceleratorMemoryLimit(SearchAccelerator::kDefaultMemoryLimit);
    DropSearchAccelerators();
    EXPECT_EQ(pages(), first);  // the first search builds the index
    const std::shared_ptr<const SearchAccelerator> old_index = BuiltAccelerator(folder);
    ASSERT_TRUE(old_index);
    const uint64_t old_generation = LiveDatabaseGeneration();

    // The hold must be in place before the thread starts, or the commit could pass the hook
    // unseen.
    PrepareHold hold;
    std::thread commit([&] { BuildGenerated(temp.path(), 22); });
    ASSERT_TRUE(hold.WaitHeld());
    // The new files are written and their index is held back: every search
    // is answered whole from the live generation with its index in place.
    EXPECT_EQ(pages(), first);
    // Comparing the pointers shows that the searches used the very index that was there before,
    // and not an equal one built anew.
    EXPECT_EQ(BuiltAccelerator(folder), old_index);
    EXPECT_EQ(LiveDatabaseGeneration(), old_generation);
    EXPECT_EQ(FileDatabase::ActiveReaders(), 0);
    // The release must come before the join: the commit waits in the hook, so joining first would
    // never return.
    hold.Release();
    commit.join();

    // The commit returned with the new generation's index in place: no
    // build left to wait for.
    const std::shared_ptr<const SearchAccelerator> new_index = BuiltAccelerator(folder);
    ASSERT_TRUE(new_index);
    EXPECT_NE(new_index, old_index);
    EXPECT_EQ(LiveDatabaseGeneration(), old_generation + 1);
    EXPECT_EQ(std::to_string(new_index->Records()), SearchedPage(temp.path(), "", 0, true).front());
    EXPECT_EQ(pages(), second);
    // The searches just made must have used the index the commit put in place and not have built
    // another.
    EXPECT_EQ(BuiltAccelerator(folder), new_index);
}

TEST(AcceleratedSearchWalkTest, ACommitWhoseIndexDoesNotFitBesideTheOldOneBuildsItAfterTheSwitch) {
    testing::TempFolder temp;
    const std::string folder = FileDatabase(temp.path()).Folder();
    BuildGenerated(temp.path(), 21);
    FileDatabase::BeginRead();
    int64_t bytes = 0;
    {
        FileDatabase database(temp.path());
        ASSERT_TRUE(database.OpenForSearch());
        const std::shared_ptr<const SearchAccelerator> ready = AcceleratorFor(database);
        ASSERT_TRUE(ready);
        // The measured size sets the limit below. The second build uses the same seed, so its
        // index needs about as much room.
        bytes = ready->MemoryBytes();
    }
    FileDatabase::EndRead();
    // Room for one index of this size, not for two.
    SetSearchAcceleratorMemoryLimit(bytes * 3 / 2);
    bool prepared = false;
    SetSearchIndexPrepareHookForTesting([&] { prepared = true; });
    BuildGenerated(temp.path(), 21);
    // The hook refers to a local variable, so it is removed before the test can return.
    SetSearchIndexPrepareHookForTesting({});
    WaitForSearchAcceleratorBuild();
    const std::shared_ptr<const SearchAccelerator> built = BuiltAccelerator(folder);
    // Put back before the assertions, so that a failing ASSERT does not leave the small limit to
    // later tests.
    SetSearchAcceleratorMemoryLimit(SearchAccelerator::kDefaultMemoryLimit);
    EXPECT_TRUE(prepared);  // tried beside the old one, within the room left
    ASSERT_TRUE(built);     // then built alone within the whole limit
    EXPECT_LE(built->MemoryBytes(), bytes * 3 / 2);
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
        // Column 9 does not exist, so each case also checks that the sort column falls back to 0.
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
    // Column 6 goes with index 1, which moves columns 1 to 5 up by one; numbers outside the range
    // give 0. The loop reads one entry per sort column, so a new column needs an entry here, or
    // the read runs past the array.
    const int expected[] = {0, 2, 3, 4, 5, 6, 1};
    for (int column = 0; column < kSortColumnCount; ++column) EXPECT_EQ(IndexOfSortColumn(column), expected[column]);
    EXPECT_EQ(IndexOfSortColumn(7), 0);
    EXPECT_EQ(IndexOfSortColumn(-1), 0);
}

}  // namespace
}  // namespace tovak
