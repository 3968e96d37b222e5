// Private shares across sites on a real engine (three clickhouse-server
// processes started by the fixture): each site sends its items' visibility;
// a person sees the public items of every site and this site's private
// shares that their session may see, never another site's private items,
// in rows and in counts; the administrator sees everything.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cluster/cluster_search.h"
#include "cluster/snapshot_sender.h"
#include "database/file_database.h"
#include "search/cluster_backend.h"
#include "search/hidden_shares.h"
#include "tests/support/clickhouse_test_cluster.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

using testing::ClickHouseTestCluster;
using testing::TempFolder;

// Three files in each share of `station`.
void BuildSite(const std::string& folder, const std::string& station, const std::vector<std::string>& shares) {
    FileDatabase database(folder);
    ASSERT_TRUE(database.OpenForRebuildWithCacheNodes(16));
    for (const std::string& share : shares) {
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            FileItem item;
            SetText(item.station, station);
            SetText(item.folder, share + "\\sub");
            SetText(item.name, name);
            item.size = 1;
            item.creationTime = item.lastWriteTime = item.lastAccessTime = 130000000000000000ull;
            item.scanTime = 130000000000000000ull;
            ASSERT_TRUE(database.AddItem(item));
        }
    }
    ASSERT_TRUE(database.CommitRebuild());
}

class ClusterVisibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = cluster_.Start();
        if (!why.empty()) GTEST_SKIP() << why;
    }

    // The sites' shares seen by a person from whom `hidden` hides what it
    // hides, searching at site "Here": "site/station/share" of every row,
    // and the count.
    std::set<std::string> Seen(const HiddenShares& hidden, int64_t* count) {
        SearchSpec spec;
        PrepareSearch(&spec, "*.txt", true, true, false, StationSelector{}, 0, true);
        spec.hidden = hidden;
        const SearchOutcome outcome = RunClusterSearch(cluster_.Config("Here"), spec, 0, 100);
        EXPECT_TRUE(outcome.opened) << outcome.error;
        std::set<std::string> seen;
        for (const SearchRow& row : outcome.rows) {
            seen.insert(row.site + "/" + row.station + "/" + std::string(ShareOfFolder(row.folder)));
        }
        *count = outcome.count;
        return seen;
    }

    ClickHouseTestCluster cluster_;
};

TEST_F(ClusterVisibilityTest, APersonSeesPublicItemsAndTheirOwnSitesPrivateSharesTheyMayOpen) {
    TempFolder here, there;
    BuildSite(here.path(), "PC1", {"Pub", "Payroll"});
    BuildSite(there.path(), "PC2", {"Open", "HR"});
    HiddenShares here_private;
    here_private.Add("PC1", "payroll");
    HiddenShares there_private;
    there_private.AddStation("PC2", {"open"});
    const SendOutcome sent_here = SendSnapshot(cluster_.Config("Here"), here.path(), {}, here_private);
    ASSERT_TRUE(sent_here.sent) << sent_here.error;
    const SendOutcome sent_there = SendSnapshot(cluster_.Config("There"), there.path(), {}, there_private);
    ASSERT_TRUE(sent_there.sent) << sent_there.error;

    // Someone who may open none of the private shares.
    HiddenShares person = here_private;
    person.SetHidesOtherSites(true);
    int64_t count = 0;
    EXPECT_EQ(Seen(person, &count), (std::set<std::string>{"Here/PC1/Pub", "There/PC2/Open"}));
    EXPECT_EQ(count, 6);

    // Someone whose session may open Payroll at this site.
    person.Reveal("PC1", "Payroll");
    EXPECT_EQ(Seen(person, &count), (std::set<std::string>{"Here/PC1/Pub", "Here/PC1/Payroll", "There/PC2/Open"}));
    EXPECT_EQ(count, 9);

    // This site's shares go by their visibility now, not at the send: Pub
    // made private since is hidden at once.
    HiddenShares later;
    later.AddStation("PC1");
    later.SetHidesOtherSites(true);
    EXPECT_EQ(Seen(later, &count), (std::set<std::string>{"There/PC2/Open"}));
    EXPECT_EQ(count, 3);

    // The administrator.
    EXPECT_EQ(Seen(HiddenShares(), &count),
              (std::set<std::string>{"Here/PC1/Pub", "Here/PC1/Payroll", "There/PC2/Open", "There/PC2/HR"}));
    EXPECT_EQ(count, 12);
}

// Tables made before rows carried their visibility get the columns at the
// next search or send; the rows they held count as private (only the
// administrator finds them) until their site sends again.
TEST_F(ClusterVisibilityTest, RowsOfTablesFromBeforeVisibilityAreFoundByTheAdministratorOnly) {
    const std::string old_columns =
        "site String, seq UInt64, station String, folder String, name String, is_folder UInt8, size Int64, "
        "created UInt64, modified UInt64, scanned UInt64, m_station String, m_folder String, m_name String";
    std::vector<Shard> shards;
    std::string error;
    ASSERT_TRUE(ListShards(cluster_.Config("Here"), &shards, &error)) << error;
    const size_t home = ShardOfSite("Old", shards.size());
    for (size_t i = 0; i < shards.size(); ++i) {
        ClickHouseClient shard(shards[i].address, {"tovak", testing::kClusterPassword}, 20000);
        ASSERT_TRUE(shard.Execute("CREATE TABLE tovak_items (" + old_columns +
                                  ") ENGINE = MergeTree PARTITION BY site ORDER BY (site, seq)"))
            << shard.ErrorText();
        if (i != home) continue;
        ASSERT_TRUE(shard.Execute("INSERT INTO tovak_items VALUES ('Old', 0, 'PC9', 'docs\\\\x', 'f.txt', 0, 1, 1, 1, "
                                  "1, 'pc9', 'docs\\\\x', 'f.txt')"))
            << shard.ErrorText();
    }
    ClickHouseClient front = cluster_.Admin(0);
    ASSERT_TRUE(front.Execute("CREATE TABLE tovak_items_all (" + old_columns + ") ENGINE = Distributed('" +
                              testing::kClusterName + "', currentDatabase(), 'tovak_items')"))
        << front.ErrorText();
    ASSERT_TRUE(front.Execute("CREATE TABLE tovak_sites (site String, shard UInt32, rows UInt64, sent DateTime, "
                              "version UInt64) ENGINE = ReplacingMergeTree(version) ORDER BY site"))
        << front.ErrorText();

    HiddenShares person;
    person.SetHidesOtherSites(true);
    int64_t count = -1;
    EXPECT_EQ(Seen(person, &count), std::set<std::string>{});
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Seen(HiddenShares(), &count), std::set<std::string>{"Old/PC9/docs"});

    // A site sends into the tables as they are now.
    TempFolder there;
    BuildSite(there.path(), "PC2", {"Open"});
    const SendOutcome sent = SendSnapshot(cluster_.Config("There"), there.path());
    ASSERT_TRUE(sent.sent) << sent.error;
    EXPECT_EQ(Seen(person, &count), std::set<std::string>{"There/PC2/Open"});
    EXPECT_EQ(Seen(HiddenShares(), &count), (std::set<std::string>{"Old/PC9/docs", "There/PC2/Open"}));
}

}  // namespace
}  // namespace tovak
