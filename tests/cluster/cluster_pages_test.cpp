// The search pages and the JSON API across sites on a real engine: "all
// sites" in "Search within" lists the rows of every site with the site
// shown, a stopped shard marks the page "partial" naming the silent site,
// and a wrong password says why on the page and in error.log while the
// local search goes on working.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/settings_schema.h"
#include "cluster/cluster_sender.h"
#include "cluster/snapshot_sender.h"
#include "database/file_database.h"
#include "http/login.h"
#include "pages/search_api.h"
#include "search/hidden_shares.h"
#include "tests/pages/page_test_support.h"
#include "tests/support/clickhouse_test_cluster.h"

namespace tovak {
namespace {

class ClusterPagesTest : public ::testing::Test, public testing::PageFixture {
protected:
    void SetUp() override {
        const std::string why = cluster_.Start();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(OpenServiceLogs());
        Use(cluster_.Config(""), "");
    }
    void TearDown() override { CloseLogs(); }

    void Use(const ClusterConfig& config, const std::string& site) {
        state_.main_profile.Write(settings::kClusterUrl, config.url);
        state_.main_profile.Write(settings::kClusterName, config.name);
        state_.main_profile.Write(settings::kClusterSite, site);
        state_.main_profile.Write(settings::kClusterUser, config.user);
        state_.main_profile.Write(settings::kClusterPassword, config.password);
    }

    static void Fill(const std::string& folder, const std::string& station, int files) {
        std::filesystem::create_directories(folder);
        FileDatabase database(folder);
        ASSERT_TRUE(database.OpenForRebuildWithCacheNodes(16));
        for (int i = 0; i < files; ++i) {
            FileItem item;
            SetText(item.station, station);
            SetText(item.folder, "share");
            SetText(item.name, "report <" + std::to_string(i) + ">.pdf");
            item.creationTime = item.lastWriteTime = item.scanTime = 128789568000000000LL;
            ASSERT_TRUE(database.AddItem(item));
        }
        ASSERT_TRUE(database.CommitRebuild());
    }

    std::string LocalFolder() const { return (std::filesystem::path(folder_.path()) / "DB Files").string(); }

    std::string Search(const std::string& stations) {
        return Build(PageKind::kSearch,
                     Get("/search.html?mask=report&is_files=1&is_folders=1&stations=" + stations));
    }

    static std::string ErrorLog() {
        std::string text;
        platform::ReadWholeFile(LogPath(LogFile::kError), &text);
        return text;
    }

    testing::ClickHouseTestCluster cluster_;
};

TEST_F(ClusterPagesTest, AllSitesListsEverySiteAndMarksAStoppedShardPartial) {
    // This site and another one, on different shards.
    std::string here = "Here", there;
    for (int i = 0; there.empty(); ++i) {
        const std::string name = "There " + std::to_string(i);
        if (ShardOfSite(name, 2) != ShardOfSite(here, 2)) there = name;
    }
    state_.main_profile.Write(settings::kClusterSite, here);
    Fill(LocalFolder(), "LOCALPC", 3);
    testing::TempFolder other;
    Fill(other.path(), "FARPC", 2);
    ASSERT_TRUE(SendSnapshot(ReadClusterConfig(state_.main_profile), LocalFolder()).sent);
    ASSERT_TRUE(SendSnapshot(cluster_.Config(there), other.path()).sent);

    const std::string index = Build(PageKind::kIndex, Get("/index.html"));
    EXPECT_NE(index.find("<option value=\"~*\">&nbsp;all&nbsp;sites"), std::string::npos);

    const std::string all = Search("~*");
    EXPECT_NE(all.find("Search&nbsp;results:&nbsp;5</b>"), std::string::npos) << all;
    EXPECT_NE(all.find("<option value=\"~*\" selected>"), std::string::npos);
    EXPECT_NE(all.find("FARPC<br><span class=\"site\">" + there + "</span>"), std::string::npos);
    EXPECT_NE(all.find("report &lt;1&gt;.pdf"), std::string::npos);
    EXPECT_EQ(all.find("partial"), std::string::npos);
    // The local search stays on this site's own database.
    EXPECT_NE(Search("~@").find("Search&nbsp;results:&nbsp;3</b>"), std::string::npos);

    if (!cluster_.CanStop()) return;
    cluster_.StopServer(static_cast<int>(ShardOfSite(there, 2)) + 1);
    const std::string partial = Search("~*");
    EXPECT_NE(partial.find("Search&nbsp;results:&nbsp;3</b>"), std::string::npos) << partial;
    EXPECT_NE(partial.find("partial: no answer from " + there), std::string::npos) << partial;
}

// The sender sends each row's visibility; the result page across sites
// shows someone who is not the administrator neither this site's nor the
// other site's private share, in rows or count; the administrator sees all.
TEST_F(ClusterPagesTest, AllSitesHidesPrivateSharesFromAllButTheAdministrator) {
    state_.main_profile.Write(settings::kClusterSite, "Here");
    state_.main_profile.Write(settings::kDatabasePath, LocalFolder());
    ASSERT_TRUE(state_.main_profile.WriteString("SECRETPC", "private_shares", "share"));
    ASSERT_TRUE(state_.main_profile.WriteString("GENERAL", "user", "admin"));
    ASSERT_TRUE(state_.main_profile.WriteString("GENERAL", "password", "Secret"));
    testing::TempFolder other, vault;
    Fill(other.path(), "FARPC", 2);
    Fill(vault.path(), "VAULTPC", 6);
    HiddenShares there_private;
    there_private.Add("VAULTPC", "share");
    ASSERT_TRUE(SendSnapshot(cluster_.Config("There"), other.path()).sent);
    ASSERT_TRUE(SendSnapshot(cluster_.Config("Vault"), vault.path(), {}, there_private).sent);

    // This site's database (SECRETPC's private share only) goes through the
    // sender thread after its commit.
    ClusterSender sender(state_.main_profile, state_.program_folder);
    ASSERT_TRUE(sender.Start());
    Fill(LocalFolder(), "SECRETPC", 4);
    const int64_t deadline = platform::MonotonicMs() + 30000;
    while (!sender.CurrentStatus().tried && platform::MonotonicMs() < deadline) platform::SleepMs(10);
    ASSERT_TRUE(sender.CurrentStatus().last_sent) << sender.CurrentStatus().error;
    sender.Stop();

    const std::string person = Search("~*");
    EXPECT_NE(person.find("Search&nbsp;results:&nbsp;2</b>"), std::string::npos) << person;
    EXPECT_NE(person.find("FARPC"), std::string::npos);
    EXPECT_EQ(person.find("SECRETPC"), std::string::npos);
    EXPECT_EQ(person.find("VAULTPC"), std::string::npos);
    // Seen from the site "There", this site's rows go by the visibility its
    // sender sent.
    state_.main_profile.Write(settings::kClusterSite, "There");
    const std::string elsewhere = Search("~*");
    EXPECT_NE(elsewhere.find("Search&nbsp;results:&nbsp;2</b>"), std::string::npos) << elsewhere;
    EXPECT_EQ(elsewhere.find("SECRETPC"), std::string::npos);

    ASSERT_EQ(LogIn(session_.get(), state_.main_profile, "admin", "Secret", "127.0.0.1").outcome,
              LogInResult::Outcome::kLoggedIn);
    const std::string administrator = Search("~*");
    EXPECT_NE(administrator.find("Search&nbsp;results:&nbsp;12</b>"), std::string::npos) << administrator;
    EXPECT_NE(administrator.find("VAULTPC"), std::string::npos);
    EXPECT_NE(administrator.find("SECRETPC"), std::string::npos);
}

TEST_F(ClusterPagesTest, WrongPasswordSaysWhyOnThePageAndInTheErrorLogAndLocalSearchWorks) {
    Fill(LocalFolder(), "LOCALPC", 3);
    ClusterConfig wrong = cluster_.Config("");
    wrong.password = "not it";
    Use(wrong, "Here");
    const std::string page = Search("~*");
    EXPECT_NE(page.find("The search across sites failed: " + cluster_.FrontUrl() + ": Code: 193"), std::string::npos)
        << page;
    EXPECT_NE(page.find("Wrong password for user tovak"), std::string::npos);
    EXPECT_NE(ErrorLog().find("Wrong password for user tovak"), std::string::npos) << ErrorLog();
    EXPECT_NE(Search("~@").find("Search&nbsp;results:&nbsp;3</b>"), std::string::npos);

    // A stopped front: the socket's words.
    if (!cluster_.CanStop()) return;
    Use(cluster_.Config(""), "Here");
    cluster_.StopServer(0);
    EXPECT_NE(Search("~*").find("Connection refused [WSAECONNREFUSED]"), std::string::npos);
    EXPECT_NE(Search("~@").find("Search&nbsp;results:&nbsp;3</b>"), std::string::npos);
}

// The sender thread: a published commit sends the live database, and a
// failed send is logged with the engine's words.
TEST_F(ClusterPagesTest, CommitSendsTheDatabaseAndAFailedSendIsLogged) {
    state_.main_profile.Write(settings::kClusterSite, "Sender Site");
    state_.main_profile.Write(settings::kDatabasePath, LocalFolder());
    ClusterSender sender(state_.main_profile, state_.program_folder);
    ASSERT_TRUE(sender.Start());
    Fill(LocalFolder(), "LOCALPC", 4);  // the commit publishes a generation
    const int64_t deadline = platform::MonotonicMs() + 30000;
    while (!sender.CurrentStatus().tried && platform::MonotonicMs() < deadline) platform::SleepMs(10);
    ASSERT_TRUE(sender.CurrentStatus().last_sent) << sender.CurrentStatus().error;
    EXPECT_EQ(sender.CurrentStatus().rows, 4);

    state_.main_profile.Write(settings::kClusterPassword, "not it");
    sender.RequestSend();
    const int64_t second = platform::MonotonicMs() + 30000;
    while (ErrorLog().find("Wrong password") == std::string::npos && platform::MonotonicMs() < second) {
        platform::SleepMs(10);
    }
    EXPECT_NE(ErrorLog().find("Cluster: the database could not be sent to " + cluster_.FrontUrl()),
              std::string::npos)
        << ErrorLog();
    EXPECT_FALSE(sender.CurrentStatus().last_sent);
    sender.Stop();
}

// The scan page's button sends again, and the page shows how the last send
// went.
TEST_F(ClusterPagesTest, ScanPageButtonSendsAgainAndShowsTheLastSend) {
    state_.main_profile.Write(settings::kClusterSite, "Button Site");
    state_.main_profile.Write(settings::kDatabasePath, LocalFolder());
    Fill(LocalFolder(), "LOCALPC", 2);
    ClusterSender sender(state_.main_profile, state_.program_folder);
    ASSERT_TRUE(sender.Start());
    state_.cluster_sender = &sender;
    const std::string idle = Build(PageKind::kScan, Post("/f_scan.html", "RESCAN=0"));
    EXPECT_NE(idle.find("Send&nbsp;to&nbsp;the&nbsp;cluster&nbsp;now"), std::string::npos);
    EXPECT_NE(idle.find("The database is sent to the cluster after each scan."), std::string::npos) << idle;

    Build(PageKind::kScan, Post("/f_scan.html", "CLUSTERSEND=1"));
    const int64_t deadline = platform::MonotonicMs() + 30000;
    while (!sender.CurrentStatus().tried && platform::MonotonicMs() < deadline) platform::SleepMs(10);
    const std::string sent = Build(PageKind::kScan, Post("/f_scan.html", "RESCAN=0"));
    EXPECT_NE(sent.find("The database was sent to the cluster (2 items)."), std::string::npos) << sent;
    state_.cluster_sender = nullptr;
    sender.Stop();
}

// scope=all in the API: the site of each row, and the partial mark.
TEST(ClusterApiTest, ScopeParameterAndPartialAnswer) {
    ApiSearchRequest request;
    std::string error;
    ParameterStore parameters;
    parameters.ParseQuery("q=a&scope=all", false);
    ASSERT_TRUE(ParseApiSearch(parameters, &request, &error)) << error;
    EXPECT_TRUE(request.all_sites);
    ParameterStore bad;
    bad.ParseQuery("scope=everywhere", false);
    EXPECT_FALSE(ParseApiSearch(bad, &request, &error));
    EXPECT_EQ(error, "scope must be local or all");

    SearchRow row{"PC", "share", "a.txt", 1, 0, 0, 0, "North"};
    const std::vector<std::string> missing = {"South"};
    EXPECT_EQ(ApiSearchJson(1, 0, {row}, &missing),
              "{\"count\":1,\"page\":0,\"partial\":true,\"missing_sites\":[\"South\"],\"items\":[{\"site\":\"North\","
              "\"station\":\"PC\",\"folder\":\"share\",\"name\":\"a.txt\",\"size\":1,\"created\":null,"
              "\"modified\":null,\"scanned\":null,\"path\":\"\\\\\\\\PC\\\\share\\\\a.txt\"}]}");
}

}  // namespace
}  // namespace tovak

namespace tovak {
namespace {

class ClusterSettingsTest : public ::testing::Test, public testing::PageFixture {};

// The cluster password is kept protected in Tovak.ini and read back plain.
TEST_F(ClusterSettingsTest, PasswordIsProtectedAtRestAndReadBackPlain) {
    state_.main_profile.Write(settings::kClusterUrl, "http://front:8123/");
    state_.main_profile.Write(settings::kClusterPassword, "cluster-Secret-1");
    std::string file;
    ASSERT_TRUE(platform::ReadWholeFile(folder_.file("Tovak.ini"), &file));
    EXPECT_EQ(file.find("cluster-Secret-1"), std::string::npos) << file;
    EXPECT_NE(file.find("cluster_password="), std::string::npos);
    const ClusterConfig config = ReadClusterConfig(state_.main_profile);
    EXPECT_EQ(config.password, "cluster-Secret-1");
    EXPECT_TRUE(config.On());
    std::string computer;
    platform::LocalHostName(&computer);
    EXPECT_EQ(config.site, computer);  // no site name set: the computer's
}

}  // namespace
}  // namespace tovak
