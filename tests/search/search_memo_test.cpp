// The result count memo: keys and suffixes, normalisation of the station and
// the mask, the "*.*" totals of the scan, "~#" and the all-stations name, and
// the statistics written in one update with the count.
#include <gtest/gtest.h>

#include <string>

#include "base/profile.h"
#include "database/database_generation.h"
#include "search/search_memo.h"
#include "search/search_statistics.h"
#include "../support/temp_folder.h"

namespace tovak {
namespace {

// The name of the count follows the flags: files and folders together give "items", and
// kCountFolderOnly adds "folders" to the files name, with a second "folders" if folders are wanted
// as well. With folders alone it changes nothing.
TEST(CountMemoKeyTest, SuffixesByFlags) {
    struct Case {
        int flags;
        const char* key;
        bool main;
    } cases[] = {
        {kCountFiles | kCountFolders, "totalnumberofscaneditems", false},
        {kCountFiles, "totalnumberofscanedfiles", false},
        {kCountFiles | kCountFolderOnly, "totalnumberofscanedfilesfolders", false},
        {kCountFiles | kCountFolderOnly | kCountFolders, "totalnumberofscanedfilesfoldersfolders", false},
        {kCountFolders, "totalnumberofscanedfolders", false},
        {kCountFolders | kCountFolderOnly, "totalnumberofscanedfolders", false},
        {kCountEverything | kCountFiles | kCountFolders, "totalnumberofscaneditems", true},
        {kCountEverything | kCountFiles, "totalnumberofscanedfiles", true},
        {kCountEverything | kCountFolders, "totalnumberofscanedfolders", true},
        {kCountEverything | kCountFiles | kCountFolderOnly, "totalnumberofscanedfilesfolders", false},
    };
    for (const Case& c : cases) {
        const CountMemoKey key = MakeCountMemoKey("*X*;", {}, c.flags);
        EXPECT_TRUE(key.usable);
        EXPECT_EQ(key.key, c.key) << c.flags;
        EXPECT_EQ(key.in_main_profile, c.main) << c.flags;
        // The flag decides where a count lives, not the mask: "*X*;" is used throughout, yet
        // kCountEverything leads to GENERAL in the main profile unless kCountFolderOnly is set
        // too.
        EXPECT_EQ(key.section, c.main ? "GENERAL" : "#~GENERAL~#*X*;") << c.flags;
    }
    // kCountEverything by itself asks for neither files nor folders, so there is nothing to count.
    EXPECT_TRUE(MakeCountMemoKey("*X*;", {}, kCountEverything).nothing_wanted);
}

TEST(CountMemoKeyTest, StationAndMaskAreNormalisedOnce) {
    const StationSelector one{StationScope::kOne, "  pc-Müller "};
    const CountMemoKey key = MakeCountMemoKey("  *отчёт*; ", one, kCountFiles);
    // Outer blanks go and letters become upper case, also outside ASCII, so spellings that differ
    // only in these share one entry.
    EXPECT_EQ(key.stats_section, "#~PC-MÜLLER~#*ОТЧЁТ*;");
    // Two Cyrillic masks keep two keys.
    EXPECT_NE(MakeCountMemoKey("*отчёт*;", {}, kCountFiles).section,
              MakeCountMemoKey("*письмо*;", {}, kCountFiles).section);
    // Not memorised: "~#", the all-stations name as a station, unstorable texts.
    EXPECT_FALSE(MakeCountMemoKey("*X*;", {StationScope::kAvailable, ""}, kCountFiles).usable);
    // As a station this name would lead to the section of all stations. It is refused in any case
    // and with blanks around it, so the check has to work on the normalised name.
    EXPECT_FALSE(MakeCountMemoKey("*X*;", {StationScope::kOne, "general"}, kCountFiles).usable);
    EXPECT_FALSE(MakeCountMemoKey("*X*;", {StationScope::kOne, " GENERAL "}, kCountFiles).usable);
    // The mask becomes part of a section name, and a "]" or a line break would end the section
    // header of an ini file early.
    EXPECT_FALSE(MakeCountMemoKey("*a]b*;", {}, kCountFiles).usable);
    EXPECT_FALSE(MakeCountMemoKey("*a\nb*;", {}, kCountFiles).usable);
}

// The main profile holds the totals of the scan, and stats_ the counts per station and mask. The
// folder is declared first so that it is destroyed last, after the profiles that were opened in
// it.
class CountMemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(main_.OpenIn(folder_.path()));
        ASSERT_TRUE(stats_.OpenIn(folder_.path(), "SearchRes"));
        // A test here publishes a new generation, after which lookups miss until a renewal.
        // Renewing before each test keeps the tests independent of their order.
        RenewCountMemo({});  // the counts are those of the live generation
    }
    testing::TempFolder folder_;
    Profile main_;
    Profile stats_;
};

// Each block plays one search with a CountMemo of its own: Lookup gives the stored count or -1,
// and Finish takes the count the search ended with.
TEST_F(CountMemoTest, MissThenStoreThenHitWithStatistics) {
    const CountMemoKey key = MakeCountMemoKey("*REPORT*;", {}, kCountFiles | kCountFolders);
    {
        CountMemo memo(main_, stats_);
        EXPECT_EQ(memo.Lookup(key), -1);
        memo.Finish(42);
    }
    EXPECT_EQ(stats_.GetInt("#~GENERAL~#*REPORT*;", "totalnumberofscaneditems", -1), 42);
    {
        CountMemo memo(main_, stats_);
        EXPECT_EQ(memo.Lookup(key), 42);
        memo.Finish(42);
    }
    // The count was readable above without this call, while the statistics are checked only after
    // the flush.
    SearchStatistics::FlushAll();
    // The miss and the hit both count as lookups, so each of the three counters stands at 2: the
    // mask's own, the one for this kind of count, and the one of the station section.
    EXPECT_EQ(stats_.GetInt("#~GENERAL~#*REPORT*;", "statistic", 0), 2);
    EXPECT_EQ(stats_.GetInt("#~GENERAL~#*REPORT*;", "totalnumberofscaneditemsstatistic", 0), 2);
    EXPECT_EQ(stats_.GetInt("#~GENERAL~#", "statistic", 0), 2);
}

TEST_F(CountMemoTest, NoCountCrossesACommitUntilTheMemoIsRenewed) {
    const CountMemoKey key = MakeCountMemoKey("*REPORT*;", {}, kCountFiles | kCountFolders);
    const CountMemoKey total = MakeCountMemoKey("*.*", {}, kCountEverything | kCountFiles);
    main_.WriteString("GENERAL", "totalnumberofscanedfiles", "1234");
    // Plays one whole search and returns what the memo knew. Only -1 means unknown, as 0 is a
    // valid count; then count_if_unknown is handed to Finish as the count just taken.
    const auto lookup = [&](const CountMemoKey& which, int count_if_unknown) {
        CountMemo memo(main_, stats_);
        const int known = memo.Lookup(which);
        memo.Finish(known >= 0 ? known : count_if_unknown);
        return known;
    };
    EXPECT_EQ(lookup(key, 42), -1);
    EXPECT_EQ(lookup(key, 0), 42);
    {
        // Counted on the old generation, handed back after the commit: not
        // stored.
        CountMemo memo(main_, stats_);
        const CountMemoKey other = MakeCountMemoKey("*OTHER*;", {}, kCountFiles | kCountFolders);
        EXPECT_EQ(memo.Lookup(other), -1);
        // Moves the generation on between Lookup and Finish, as a commit during a search does. The
        // 5 must then be dropped, which the -1 for *OTHER* below shows.
        PublishDatabaseGeneration(folder_.path() + "/no-database/");
        EXPECT_FALSE(memo.SameGeneration());
        memo.Finish(5);
    }
    // Between the commit and the renewal the memo neither answers (also the
    // scan's totals) nor stores.
    EXPECT_EQ(lookup(key, 43), -1);
    EXPECT_EQ(lookup(total, 99), -1);
    // The 42 is withheld but not deleted, and the 43 offered after the commit has not replaced it.
    EXPECT_EQ(stats_.GetInt("#~GENERAL~#*REPORT*;", "totalnumberofscaneditems", -1), 42);
    EXPECT_EQ(stats_.GetInt("#~GENERAL~#*OTHER*;", "totalnumberofscaneditems", -1), -1);
    EXPECT_EQ(main_.GetInt("GENERAL", "totalnumberofscanedfiles", -1), 1234);
    // The scan's renewal: the counts of the new generation from here on.
    RenewCountMemo([&] { main_.WriteString("GENERAL", "totalnumberofscanedfiles", "1300"); });
    // The 1300 shows that the function given to the renewal has run and that the memo answers
    // again.
    EXPECT_EQ(lookup(total, 0), 1300);
    EXPECT_EQ(lookup(key, 0), 42);  // what the drop kept
    EXPECT_EQ(lookup(MakeCountMemoKey("*OTHER*;", {}, kCountFiles | kCountFolders), 6), -1);
    EXPECT_EQ(stats_.GetInt("#~GENERAL~#*OTHER*;", "totalnumberofscaneditems", -1), 6);
}

TEST_F(CountMemoTest, EverythingReadsTheScanTotals) {
    main_.WriteString("GENERAL", "totalnumberofscanedfiles", "1234");
    CountMemo memo(main_, stats_);
    EXPECT_EQ(memo.Lookup(MakeCountMemoKey("*.*", {}, kCountEverything | kCountFiles)), 1234);
    memo.Finish(1234);
    SearchStatistics::FlushAll();
    // The total comes from the main profile, but the use of the mask is still counted in its own
    // section of the statistics.
    EXPECT_EQ(stats_.GetInt("#~GENERAL~#*.*", "totalnumberofscanedfilesstatistic", 0), 1);
}

TEST_F(CountMemoTest, NoSectionOfItsOwnInTheSettings) {
    CountMemo memo(main_, stats_);
    const StationSelector one{StationScope::kOne, "nosuch"};
    EXPECT_EQ(memo.Lookup(MakeCountMemoKey("*.*", one, kCountEverything | kCountFiles)), -1);
    memo.Finish(0);
    // NOSUCH is the upper-case form of the station asked for. Neither the lookup nor Finish may
    // leave such a section in the main profile.
    EXPECT_FALSE(main_.SectionExists("NOSUCH"));
    EXPECT_EQ(main_.GetString("NOSUCH", "totalnumberofscanedfiles", "absent"), "absent");
}

// The key of kAvailable is not usable, so Lookup answers -1 and the 7 given to Finish must leave
// no trace.
TEST_F(CountMemoTest, AvailableStationsNeitherReadNorWrite) {
    const std::string before = stats_.GetSection("#~GENERAL~#");
    CountMemo memo(main_, stats_);
    EXPECT_EQ(memo.Lookup(MakeCountMemoKey("*X*;", {StationScope::kAvailable, ""}, kCountFiles)), -1);
    memo.Finish(7);
    SearchStatistics::FlushAll();
    EXPECT_EQ(stats_.GetSection("#~GENERAL~#"), before);
    std::vector<std::string> sections;
    stats_.GetSectionNames(&sections);
    // A section for the mask would be a second one.
    EXPECT_EQ(sections.size(), 1u);
}

}  // namespace
}  // namespace tovak
