// Searches across sites on a real engine (three clickhouse-server processes
// started by the fixture): generated sites sent by the real sender, then a
// table of masks in every sort column and both directions, first and deep
// pages, against the union of the sites' own in-memory answers; a search
// during a site's replacement; a stopped shard; a wrong password and an
// unreachable front.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cluster/cluster_search.h"
#include "cluster/snapshot_sender.h"
#include "database/file_database.h"
#include "pages/search_address.h"
#include "search/cluster_backend.h"
#include "search/local_search.h"
#include "platform/clock.h"
#include "tests/support/clickhouse_test_cluster.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

using testing::ClickHouseTestCluster;
using testing::TempFolder;

struct Item {
    std::string station, folder, name;
    int64_t size;
    uint64_t created, modified;
};

// The sizes and last write times of generated items: few, so that ties are
// common, and each limit of the filter words in the table of masks with
// its neighbours (the days of "modified:" as the current clock gives them).
std::vector<int64_t> GeneratedSizes() {
    return {0, 1000, 1023, 1024, 1025, 1536, 1537, 5000, 10239, 10240, 10241, 1048576, 1048577, 3145728};
}

std::vector<uint64_t> GeneratedTimes() {
    const uint64_t base = 130000000000000000ull;
    std::vector<uint64_t> times;
    for (uint64_t i = 0; i < 7; ++i) times.push_back(base + i * 10000000ull);
    for (const char16_t* value : {u"2024", u"2024-03", u"2024-03-15", u"2025-06-01", u"2020-01-01", u"today",
                                  u"thisweek", u"thismonth", u"thisyear"}) {
        int64_t low = 0, high = 0;
        bool relative = false;
        if (!ParseModifiedRange(value, platform::CurrentClock().NowMs(), &low, &high, &relative)) continue;
        for (const int64_t t : {low - 1, low, high, high + 1}) times.push_back(static_cast<uint64_t>(t));
    }
    times.push_back(0xFFFFFFFFFFFFFF00ull);  // beyond the signed range: a signed number to the local test
    return times;
}

// A site of `count` generated items over a few stations; names mix cases,
// non-ASCII letters, SQL and LIKE signs and TabSeparated escapes, and
// extensions of any case, of two dots, empty after a dot; sizes and times
// from the short lists above.
std::vector<Item> GenerateSite(uint32_t seed, int count) {
    static const char* const kStations[] = {"ALPHA", "beta", "Büro", "ΑΘΗΝΑ"};
    static const char* const kFolders[] = {"docs", "docs\\old", "share\\Reports 2024", "Данные", "a%b_c\\x"};
    static const char* const kStems[] = {"report", "Report", "RÉSUMÉ", "résumé", "данные", "ДАННЫЕ", "notes",
                                         "annual report", "quote'name", "tab\there", "a%b", "a_b", "100%",
                                         "año", "back\\slash", "size:1kb", "v1.2"};
    static const char* const kExts[] = {".pdf", ".docx", ".txt", "", ".PDF", ".Pdf", ".pdfx", ".tar.gz", ".",
                                        ".ÉTÉ", ".p_f"};
    const std::vector<int64_t> sizes = GeneratedSizes();
    const std::vector<uint64_t> times = GeneratedTimes();
    std::mt19937 random(seed);
    std::vector<Item> items;
    std::map<std::string, int> seen;
    for (const char* station : kStations) {
        if (random() % 4 == 0) continue;
        for (const char* folder : kFolders) {
            items.push_back({station, folder, ".", 0, 0, times[random() % times.size()]});
            const int files = count / 12;
            for (int i = 0; i < files; ++i) {
                std::string stem = kStems[random() % std::size(kStems)];
                if (stem == "back\\slash") stem = "back slash";  // a name holds no backslash
                std::string name = stem + " " + std::to_string(random() % 40) + kExts[random() % std::size(kExts)];
                if (seen[std::string(station) + "\\" + folder + "\\" + name]++) continue;
                const uint64_t base = 130000000000000000ull;
                items.push_back({station, folder, name, sizes[random() % sizes.size()],
                                 base + random() % 5 * 10000000ull, times[random() % times.size()]});
            }
        }
    }
    return items;
}

void BuildDatabase(const std::string& folder, const std::vector<Item>& items, uint64_t scan_time) {
    FileDatabase database(folder);
    ASSERT_TRUE(database.OpenForRebuildWithCacheNodes(16));
    for (const Item& entry : items) {
        FileItem item;
        SetText(item.station, entry.station);
        SetText(item.folder, entry.folder);
        SetText(item.name, entry.name);
        item.size = entry.size;
        item.creationTime = entry.created;
        item.lastWriteTime = item.lastAccessTime = entry.modified;
        item.scanTime = scan_time + (static_cast<unsigned char>(entry.station[0]) % 3) * 10000000ull;
        ASSERT_TRUE(database.AddItem(item));
    }
    ASSERT_TRUE(database.CommitRebuild());
}

// One row as both sides give it.
using Row = std::tuple<std::string, std::string, std::string, std::string, int64_t, uint64_t, uint64_t, uint64_t>;

struct Site {
    std::string name;
    TempFolder folder;
};

class ClusterSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = cluster_.Start();
        if (!why.empty()) GTEST_SKIP() << why;
    }

    void AddSite(const std::string& name, uint32_t seed, int count) {
        sites_.push_back(std::make_unique<Site>());
        sites_.back()->name = name;
        BuildDatabase(sites_.back()->folder.path(), GenerateSite(seed, count), 130000000000000000ull + seed);
        const SendOutcome sent = SendSnapshot(cluster_.Config(name), sites_.back()->folder.path());
        ASSERT_TRUE(sent.sent) << sent.error;
        ASSERT_TRUE(sent.error.empty()) << sent.error;
    }

    // The union of every site's own answer (the whole list), in the
    // cluster's order: the sort column's value, then the fixed tie-break.
    std::vector<Row> Expected(const std::string& mask, bool files, bool folders, bool folder_only,
                              const std::string& stations, int column, bool ascending, int64_t* count) {
        std::vector<Row> rows;
        *count = 0;
        for (const auto& site : sites_) {
            SearchSpec spec;
            PrepareSearch(&spec, mask, files, folders, false, NormalizeStationSelector(stations), column, ascending);
            const SearchOutcome all = RunSearch(site->folder.path(), spec, -1, 0, 1 << 30, {}, {});
            EXPECT_TRUE(all.opened);
            if (folder_only) {
                SearchSpec only;
                PrepareSearch(&only, mask, files, folders, true, NormalizeStationSelector(stations), column, ascending);
                *count += RunSearch(site->folder.path(), only, -1, 0, 0, {}, {}).count;
                std::map<std::pair<std::string, std::string>, Row> groups;
                for (const SearchRow& r : all.rows) {
                    groups.emplace(std::make_pair(r.station, r.folder), Row{site->name, r.station, r.folder, ".", 0,
                                                                            0, 0, 0});
                }
                for (auto& [key, row] : groups) rows.push_back(row);
            } else {
                *count += all.count;
                for (const SearchRow& r : all.rows) {
                    rows.push_back(Row{site->name, r.station, r.folder, r.name, r.size, r.created, r.modified,
                                       r.scanned});
                }
            }
        }
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            const auto ka = SortTuple(a, column);
            const auto kb = SortTuple(b, column);
            return ascending ? ka < kb : kb < ka;
        });
        return rows;
    }

    // (text key, size key, time key, site, station, folder, name): the
    // sort column's value, then the fixed tie-break.
    static std::tuple<std::string, int64_t, uint64_t, std::string, std::string, std::string, std::string> SortTuple(
        const Row& row, int column) {
        std::string text;
        int64_t size = 0;
        uint64_t number = 0;
        switch (column) {
            case 0: text = std::get<1>(row); break;
            case 1: text = std::get<2>(row); break;
            case 2: text = std::get<3>(row); break;
            case 3: size = std::get<4>(row); break;
            case 4: number = std::get<5>(row); break;
            case 5: number = std::get<6>(row); break;
            case 6: number = std::get<7>(row); break;
        }
        return {text, size, number, std::get<0>(row), std::get<1>(row), std::get<2>(row), std::get<3>(row)};
    }

    ClusterAnswer Cluster(const std::string& mask, bool files, bool folders, bool folder_only,
                          const std::string& stations, int column, bool ascending, int64_t first, int64_t limit,
                          const ClusterConfig* config = nullptr) {
        SearchSpec spec;
        PrepareSearch(&spec, mask, files, folders, folder_only, NormalizeStationSelector(stations), column, ascending);
        const ClusterSearch search = ClusterSearchOf(spec);
        return SearchCluster(config != nullptr ? *config : cluster_.Config(sites_.front()->name), search, -1, first,
                             limit);
    }

    static std::vector<Row> Rows(const ClusterAnswer& answer) {
        std::vector<Row> rows;
        for (const ClusterRow& r : answer.rows) {
            rows.push_back(Row{r.site, r.station, r.folder, r.name, r.size, r.created, r.modified, r.scanned});
        }
        return rows;
    }

    ClickHouseTestCluster cluster_;
    std::vector<std::unique_ptr<Site>> sites_;
};

// Every mask of the table in every sort column, both directions, the first
// page and a deep page: the cluster's count and rows are those of the
// union of the sites' own answers.
TEST_F(ClusterSearchTest, CountsAndPagesEqualTheUnionOfTheSitesOwnAnswers) {
    // Local days five hours behind UTC, so that they are not the engine's
    // (UTC) days: "modified:" must take its limits from this service.
    const testing::FixedClock clock(platform::SystemClock().NowMs(), -5 * 3600 * 1000);
    AddSite("Office North", 11, 400);
    AddSite("Büro Süd", 22, 300);
    AddSite("x'); DROP TABLE tovak_items; --", 33, 200);

    struct Case {
        const char* mask;
        bool files, folders;
    };
    const Case cases[] = {
        {"report", true, true},           // one word, case folded
        {"report pdf", true, false},      // AND
        {"notes;año", true, true},        // OR
        {"report ~pdf", true, false},     // NOT
        {"\"annual report\"", true, true},// a phrase
        {"*.pdf", true, false},           // a star pattern, "*" at the ends
        {"r?port 1*", true, false},       // "?" and a star
        {"\\\\büro report", true, true},  // a station word, non-ASCII case
        {"\\old", true, true},            // a folder word (folders match by their parent)
        {"~\\docs", false, true},         // NOT a folder word, folders only
        {"ДАННЫЕ", true, true},           // Cyrillic case
        {"résumé", true, false},          // accented case
        {"a%b", true, false},             // LIKE signs are literal, in a substring
        {"a%*b", true, false},            // and in a pattern
        {"a_*b", true, false},
        {"a_*.txt", true, false},
        {"a?b*", true, false},
        {"100%*pdf", true, false},
        {"résumé*.pdf", true, false},     // a pattern with non-ASCII case
        {"quote'", true, false},          // SQL quote
        {"tab\there", true, false},       // a tab is white space in a mask: two AND words
        {"*.*", true, true},              // everything
        {"zzzz", true, true},             // nothing
        // The filter words: each limit, any case, files only or files
        // and folders, negated, joined by AND and OR, malformed.
        {"size:>1kb", true, true},
        {"SIZE:<10KB", true, true},
        {"size:1kb-10kb", true, false},
        {"size:1mb", true, true},
        {"size:>1.5kb report", true, false},
        {"~size:>1kb", true, true},       // a folder passes the NOT of a size word
        {"size:0", true, true},           // a folder's size is no file size
        {"size:lots", true, true},        // malformed: nothing
        {"~size:lots", true, true},       // and its NOT everything
        {"modified:2024", true, true},
        {"modified:2024-03", true, true},
        {"modified:2024-03-15", true, true},
        {"modified:>2025-06-01", true, true},
        {"modified:<2020-01-01", true, true},
        {"modified:today", true, true},
        {"Modified:ThisWeek", false, true},
        {"modified:thismonth", true, false},
        {"modified:thisyear ~modified:today", true, true},
        {"modified:2024-02-30", true, true},  // malformed
        {"ext:pdf", true, true},          // any case; not ".pdfx", nor a folder
        {"ext:.PDF|docx", true, false},
        {"~ext:pdf", true, true},
        {"ext:gz", true, false},          // after the last dot only
        {"ext:tar.gz", true, false},
        {"ext:été", true, false},         // non-ASCII case
        {"ext:p?f", true, false},         // wildcards in an extension
        {"ext:*x", true, false},
        {"ext:p_f", true, false},         // a LIKE sign is literal
        {"ext:", true, true},             // malformed
        {"~ext:", true, true},
        {"ext:kb", true, false},          // "size:1kb" in a name is text
        {"size:1kb", true, false},
        {"report ext:pdf|txt size:<5000; notes modified:2024", true, true},
        {"size:1kb-10kb ~ext:pdf \\\\büro", true, true},
        {"\\old modified:thisyear", true, true},  // a folder's modified word and its parent
    };
    int compared = 0;
    for (const Case& c : cases) {
        for (int column = 0; column < 7; ++column) {
            for (const bool ascending : {true, false}) {
                SCOPED_TRACE(std::string(c.mask) + " column " + std::to_string(column) +
                             (ascending ? " ascending" : " descending"));
                int64_t count = 0;
                const std::vector<Row> expected = Expected(c.mask, c.files, c.folders, false, "", column, ascending,
                                                           &count);
                ASSERT_EQ(count, static_cast<int64_t>(expected.size()));
                for (const int64_t first : {int64_t{0}, int64_t{37}}) {
                    const ClusterAnswer answer = Cluster(c.mask, c.files, c.folders, false, "", column, ascending,
                                                         first, first == 0 ? 50 : 13);
                    ASSERT_TRUE(answer.ok) << answer.error;
                    EXPECT_TRUE(answer.missing_sites.empty());
                    ASSERT_EQ(answer.count, count);
                    const size_t from = std::min(expected.size(), static_cast<size_t>(first));
                    const size_t to = std::min(expected.size(), from + (first == 0 ? 50 : 13));
                    EXPECT_EQ(Rows(answer),
                              std::vector<Row>(expected.begin() + static_cast<ptrdiff_t>(from),
                                               expected.begin() + static_cast<ptrdiff_t>(to)));
                    ++compared;
                }
            }
        }
    }
    EXPECT_EQ(compared, static_cast<int>(std::size(cases)) * 7 * 2 * 2);

    // The filter controls of the search form and the API (size, modified,
    // kind) on a mask of everything: the words they add are searched.
    SearchSpec spec;
    PrepareSearch(&spec, "", true, true, false, {}, 3, true);
    ApplySearchFilters({.size = ">1kb", .modified = "thisyear", .kind = "documents", .extension = ""},
                       &spec);
    int64_t count = 0;
    const std::vector<Row> expected = Expected("size:>1kb modified:thisyear " + KindExtensionWord("documents"), true,
                                               true, false, "", 3, true, &count);
    ASSERT_GT(count, 0);
    const ClusterAnswer answer = SearchCluster(cluster_.Config(sites_.front()->name), ClusterSearchOf(spec), -1, 0, 50);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.count, count);
    EXPECT_EQ(Rows(answer), std::vector<Row>(expected.begin(), expected.begin() + std::min<ptrdiff_t>(50, count)));
}

// The folder-only choice and one chosen station: the same counts as the
// sites' own answers, each station and folder once.
TEST_F(ClusterSearchTest, FolderOnlyAndOneStationEqualTheSitesOwnAnswers) {
    AddSite("Office North", 11, 400);
    AddSite("Büro Süd", 22, 300);
    for (const char* mask : {"report", "*.pdf", "\\old", "данные", "ext:pdf|docx size:>1kb"}) {
        for (const int column : {0, 1, 2, 6}) {
            for (const bool ascending : {true, false}) {
                SCOPED_TRACE(std::string(mask) + " column " + std::to_string(column));
                int64_t count = 0;
                const std::vector<Row> expected = Expected(mask, true, false, true, "", column, ascending, &count);
                ASSERT_EQ(count, static_cast<int64_t>(expected.size()));
                const ClusterAnswer answer = Cluster(mask, true, false, true, "", column, ascending, 0, 1000);
                ASSERT_TRUE(answer.ok) << answer.error;
                EXPECT_EQ(answer.count, count);
                std::vector<Row> got = Rows(answer);
                std::vector<Row> want = expected;
                if (column <= 1) {
                    EXPECT_EQ(got, want);  // a text key: the order is fixed by the group's own texts
                } else {
                    std::sort(got.begin(), got.end());
                    std::sort(want.begin(), want.end());
                    EXPECT_EQ(got, want);
                }
            }
        }
        for (const char* station : {"büro", "ALPHA", "nobody"}) {
            SCOPED_TRACE(std::string(mask) + " station " + station);
            int64_t count = 0;
            const std::vector<Row> expected = Expected(mask, true, true, false, station, 2, true, &count);
            const ClusterAnswer answer = Cluster(mask, true, true, false, station, 2, true, 0, 1000);
            ASSERT_TRUE(answer.ok) << answer.error;
            EXPECT_EQ(answer.count, count);
            EXPECT_EQ(Rows(answer), expected);
        }
    }
}

}  // namespace
}  // namespace tovak

namespace tovak {
namespace {

class ClusterSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = cluster_.Start();
        if (!why.empty()) GTEST_SKIP() << why;
    }

    static std::vector<Item> Snapshot(const std::string& station, int count) {
        std::vector<Item> items = {{station, "share", ".", 0, 0, 0}};
        for (int i = 0; i < count; ++i) items.push_back({station, "share", "file " + std::to_string(i), i, 1, 1});
        return items;
    }

    static ClusterSearch Everything() {
        ClusterSearch search;
        search.everything = search.files = search.folders = true;
        return search;
    }

    ClickHouseTestCluster cluster_;
};

// A site switches from one snapshot to the next in one step: a search
// running meanwhile counts all of the old rows or all of the new, never a
// mixture, twice or none.
TEST_F(ClusterSnapshotTest, SearchDuringReplacementSeesAllOldOrAllNew) {
    TempFolder old_db, new_db;
    BuildDatabase(old_db.path(), Snapshot("OLD", 30000), 1);
    BuildDatabase(new_db.path(), Snapshot("NEW", 20000), 2);
    const ClusterConfig config = cluster_.Config("Replaced Site");
    ASSERT_TRUE(SendSnapshot(config, old_db.path()).sent);

    std::atomic<bool> done{false};
    std::atomic<int> sends{0};
    std::string send_error;
    std::thread sender([&] {
        for (int i = 0; i < 6 && send_error.empty(); ++i) {
            const SendOutcome outcome = SendSnapshot(config, (i % 2 == 0 ? new_db : old_db).path());
            if (!outcome.sent) send_error = outcome.error;
            ++sends;
        }
        done = true;
    });
    std::map<int64_t, int> seen;
    while (!done) {
        const ClusterAnswer answer = SearchCluster(config, Everything(), -1, 0, 0);
        ASSERT_TRUE(answer.ok) << answer.error;
        ++seen[answer.count];
    }
    sender.join();
    ASSERT_EQ(send_error, "");
    for (const auto& [count, times] : seen) EXPECT_TRUE(count == 30001 || count == 20001) << count << " rows seen";
    EXPECT_EQ(seen.size(), 2u);  // searches ran across the switches
    // The last send was of the old snapshot.
    EXPECT_EQ(SearchCluster(config, Everything(), -1, 0, 0).count, 30001);
}

// A shard that does not answer: the others' rows, with the sites of the
// silent shard named; a failed send keeps the previous snapshot.
TEST_F(ClusterSnapshotTest, StoppedShardGivesPartialResultsNamingItsSites) {
    // Two sites on different shards.
    std::vector<std::string> names;
    for (int i = 0; names.size() < 2 && i < 100; ++i) {
        const std::string name = "Site " + std::to_string(i);
        if (names.empty() || ShardOfSite(name, 2) != ShardOfSite(names[0], 2)) names.push_back(name);
    }
    ASSERT_EQ(names.size(), 2u);
    TempFolder first, second;
    BuildDatabase(first.path(), Snapshot("A", 100), 1);
    BuildDatabase(second.path(), Snapshot("B", 70), 1);
    ASSERT_TRUE(SendSnapshot(cluster_.Config(names[0]), first.path()).sent);
    ASSERT_TRUE(SendSnapshot(cluster_.Config(names[1]), second.path()).sent);
    const ClusterConfig config = cluster_.Config(names[0]);
    ClusterAnswer whole = SearchCluster(config, Everything(), -1, 0, 50);
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_EQ(whole.count, 172);
    EXPECT_TRUE(whole.missing_sites.empty());

    if (!cluster_.CanStop()) return;
    // Server i + 1 is shard i + 1.
    cluster_.StopServer(static_cast<int>(ShardOfSite(names[1], 2)) + 1);
    const ClusterAnswer partial = SearchCluster(config, Everything(), -1, 0, 500);
    ASSERT_TRUE(partial.ok) << partial.error;
    EXPECT_EQ(partial.count, 101);
    EXPECT_EQ(partial.rows.size(), 101u);
    EXPECT_EQ(partial.missing_sites, std::vector<std::string>{names[1]});

    // The site whose shard is down cannot send; the other site's snapshot
    // is untouched by its failure.
    const SendOutcome failed = SendSnapshot(cluster_.Config(names[1]), first.path());
    EXPECT_FALSE(failed.sent);
    EXPECT_NE(failed.error, "");
    EXPECT_EQ(SearchCluster(config, Everything(), -1, 0, 0).count, 101);
}

// Before any site was sent the tables are missing: a search makes them and
// finds nothing.
TEST_F(ClusterSnapshotTest, SearchBeforeAnySendFindsNothing) {
    const ClusterAnswer answer = SearchCluster(cluster_.Config("Site"), Everything(), -1, 0, 50);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.count, 0);
    EXPECT_TRUE(answer.rows.empty());
    EXPECT_TRUE(answer.missing_sites.empty());
}

// A wrong password and an unreachable front fail with the engine's or the
// socket's own words.
TEST_F(ClusterSnapshotTest, WrongPasswordAndUnreachableFrontSayWhy) {
    TempFolder db;
    BuildDatabase(db.path(), Snapshot("A", 10), 1);
    ClusterConfig wrong = cluster_.Config("Site");
    wrong.password = "not it";
    const SendOutcome refused = SendSnapshot(wrong, db.path());
    EXPECT_FALSE(refused.sent);
    EXPECT_NE(refused.error.find("Wrong password for user tovak"), std::string::npos) << refused.error;
    const ClusterAnswer denied = SearchCluster(wrong, Everything(), -1, 0, 50);
    EXPECT_FALSE(denied.ok);
    EXPECT_NE(denied.error.find("Wrong password for user tovak"), std::string::npos) << denied.error;

    if (!cluster_.CanStop()) return;
    ClusterConfig gone = cluster_.Config("Site");
    cluster_.StopServer(0);
    const ClusterAnswer unreachable = SearchCluster(gone, Everything(), -1, 0, 50);
    EXPECT_FALSE(unreachable.ok);
    EXPECT_NE(unreachable.error.find(gone.url), std::string::npos) << unreachable.error;
    EXPECT_NE(unreachable.error.find("Connection refused [WSAECONNREFUSED]"), std::string::npos) << unreachable.error;
}

}  // namespace
}  // namespace tovak
