// The visibility of shares: the administrator's choices above the
// station's rule, the station's rule above the LAN's, and the set of hidden
// shares a search is given agreeing with what the pages show.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/profile.h"
#include "scanning/station_settings.h"
#include "search/hidden_shares.h"
#include "search/share_visibility.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

TEST(ShareVisibilityTest, ChoicesOutrankTheRulesAndHiddenSharesAgreeWithThePages) {
    testing::TempFolder folder;
    Profile profile;
    ASSERT_TRUE(profile.OpenIn(folder.path()));
    // PC1 follows the LAN ("account"), PC2 hides everything but its public
    // choice, PC3 shows everything but its private choice; "both" is in both
    // lists and stays private.
    const struct {
        const char* section;
        const char* rule;
        const char* chosen_private;
        const char* chosen_public;
        const char* account_only;
    } stations[] = {
        {"PC1", "", "Chosen", "Open", "Payroll, Open"},
        {"PC2", "Private", "both", "Music,both", ""},
        {"PC3", "public", "Payroll", "", "Docs"},
    };
    for (const auto& station : stations) {
        ASSERT_TRUE(profile.WriteString(station.section, "name", station.section));
        ASSERT_TRUE(profile.WriteString(station.section, "share_visibility", station.rule));
        ASSERT_TRUE(profile.WriteString(station.section, "private_shares", station.chosen_private));
        ASSERT_TRUE(profile.WriteString(station.section, "public_shares", station.chosen_public));
        ASSERT_TRUE(profile.WriteString(station.section, "account_shares", station.account_only));
    }
    const struct {
        const char* station;
        const char* share;
        bool is_private;
        bool chosen;
    } cases[] = {
        {"PC1", "payroll", true, false},  // only the account read it
        {"pc1", "Docs", false, false},    // guests read it
        {"PC1", "chosen", true, true},
        {"PC1", "OPEN", false, true},     // chosen public above the account rule
        {"PC2", "Music", false, true},
        {"PC2", "never scanned", true, false},
        {"PC2", "Both", true, true},
        {"PC3", "docs", false, false},    // the station's "public" above the account rule
        {"PC3", "payroll", true, true},
    };
    const HiddenShares hidden = PrivateShares(profile);
    for (const auto& c : cases) {
        const ShareVisibility visibility = ReadStationVisibility(profile, c.station).Of(c.share);
        EXPECT_EQ(visibility.is_private, c.is_private) << c.station << "\\" << c.share;
        EXPECT_EQ(visibility.chosen, c.chosen) << c.station << "\\" << c.share;
        EXPECT_EQ(hidden.Hides(c.station, std::string(c.share) + "\\sub"), c.is_private) << c.station << "\\" << c.share;
    }
    EXPECT_FALSE(hidden.Hides("PC4", "anything"));
    // What a sign-in asks about: PC2's shares known from its last scan and
    // its choices, not its public choice.
    ASSERT_TRUE(profile.WriteString("PC2", "scan_data", "Music~#1~#x~#1~#OK~@Archive~#1~#x~#1~#OK"));
    const std::set<std::string> keys = PrivateShares(profile).Keys();
    EXPECT_EQ(keys.count("PC2\\ARCHIVE") + keys.count("PC2\\BOTH") + keys.count("PC1\\PAYROLL"), 3u);
    EXPECT_EQ(keys.count("PC2\\MUSIC"), 0u);

    // The LAN's rule reaches the stations without one of their own.
    ASSERT_TRUE(profile.WriteString("GENERAL", "share_visibility", "private"));
    EXPECT_TRUE(ReadStationVisibility(profile, "PC1").Of("Docs").is_private);
    EXPECT_FALSE(ReadStationVisibility(profile, "PC3").Of("Docs").is_private);
    ASSERT_TRUE(profile.WriteString("GENERAL", "share_visibility", "public"));
    EXPECT_FALSE(ReadStationVisibility(profile, "PC1").Of("Payroll").is_private);
}

// The answer is kept between searches while the settings file stays as it
// was; every write of it is seen by the next search, also a write of the
// same size within the file clock's tick after a kept answer.
TEST(ShareVisibilityTest, EveryChangeOfTheSettingsReachesTheNextSearch) {
    testing::TempFolder folder;
    Profile profile;
    ASSERT_TRUE(profile.OpenIn(folder.path()));
    ASSERT_TRUE(profile.WriteString("PC1", "name", "PC1"));
    ASSERT_TRUE(profile.WriteString("PC1", "share_visibility", "public"));
    // As if each write had been made minutes before the next (whole
    // minutes: some file systems keep seconds only): an answer worked out
    // after it is kept.
    int minutes_ago = 60;
    for (const char* share : {"Aaaa", "Bbbb", "Cccc", ""}) {
        ASSERT_TRUE(profile.WriteString("PC1", "private_shares", share));
        minutes_ago -= 10;
        std::filesystem::last_write_time(profile.Path(), std::filesystem::file_time_type::clock::now() -
                                                             std::chrono::minutes(minutes_ago));
        for (int search = 0; search < 2; ++search) {
            const HiddenShares hidden = PrivateShares(profile);
            for (const char* other : {"Aaaa", "Bbbb", "Cccc"}) {
                EXPECT_EQ(hidden.Hides("PC1", other), std::string(other) == share) << share << " " << other;
            }
        }
    }
    // Written now, with no settling: seen at once, twice in a row.
    ASSERT_TRUE(profile.WriteString("PC1", "private_shares", "Aaaa"));
    EXPECT_TRUE(PrivateShares(profile).Hides("PC1", "Aaaa"));
    ASSERT_TRUE(profile.WriteString("PC1", "private_shares", "Bbbb"));
    EXPECT_TRUE(PrivateShares(profile).Hides("PC1", "Bbbb"));
    EXPECT_FALSE(PrivateShares(profile).Hides("PC1", "Aaaa"));
}

// Revealing a share (one the person may open) shows it again, whether it was
// hidden by name or as a share of a station hidden whole; hiding a share of
// a station hidden whole takes back its exception.
TEST(ShareVisibilityTest, RevealedSharesAreShownAgain) {
    HiddenShares hidden;
    EXPECT_TRUE(hidden.Empty());
    hidden.Add("PC1", " Payroll ");
    hidden.AddStation("PC2", {"Music"});
    EXPECT_FALSE(hidden.Empty());
    EXPECT_TRUE(hidden.Hides("pc1", "payroll\\2024"));
    EXPECT_TRUE(hidden.Hides("PC2", "\\new share"));
    EXPECT_FALSE(hidden.Hides("PC2", "music"));
    hidden.Reveal("pc1", "PAYROLL");
    hidden.Reveal("PC2", "new share");
    hidden.Add("PC2", "music");
    EXPECT_FALSE(hidden.Hides("PC1", "Payroll"));
    EXPECT_FALSE(hidden.Hides("PC2", "new share"));
    EXPECT_TRUE(hidden.Hides("PC2", "Music"));
    EXPECT_TRUE(hidden.Hides("PC2", "other"));

    // The keys a sign-in asks the servers about: the named shares, and the
    // known ones of a station hidden whole; what the servers let the person
    // open is shown, the rest (also shares not known yet) stays hidden.
    HiddenShares whole;
    whole.Add("pc1", "HR");
    whole.AddStation("PC2", {"Music"}, {"payroll", "Music", "docs"});
    EXPECT_EQ(whole.Keys(), (std::set<std::string>{"PC1\\HR", "PC2\\DOCS", "PC2\\PAYROLL"}));
    whole.SetHidesOtherSites(true);
    const HiddenShares opened = whole.Except({"PC2\\PAYROLL", "PC1\\HR"});
    EXPECT_FALSE(opened.Hides("PC2", "Payroll"));
    EXPECT_FALSE(opened.Hides("PC1", "hr"));
    EXPECT_TRUE(opened.Hides("PC2", "docs"));
    EXPECT_TRUE(opened.Hides("PC2", "found later"));
    EXPECT_TRUE(opened.HidesOtherSites());
    EXPECT_EQ(opened.Keys(), std::set<std::string>{"PC2\\DOCS"});
}

// The scan's record of the shares that needed the station's account: what
// this scan walked is replaced, what it did not walk is kept.
TEST(ShareVisibilityTest, TheScanRecordsWhichSharesNeededTheAccount) {
    testing::TempFolder folder;
    Profile profile;
    ASSERT_TRUE(profile.OpenIn(folder.path()));
    ASSERT_TRUE(profile.WriteString("PC1", "account_shares", "Old,Payroll"));
    RecordAccountShares(profile, "PC1", {{"payroll", false}, {"HR", true}, {"a,b", true}});
    EXPECT_EQ(profile.GetString("PC1", "account_shares", ""), "Old,HR");
}

}  // namespace
}  // namespace tovak
