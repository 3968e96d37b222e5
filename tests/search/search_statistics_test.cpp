// SearchRes.ini in memory: counters written in one batch, counts at once,
// the least recently used masks dropped beyond the limit, outside changes
// seen by the next lookup.
#include "search/search_statistics.h"

#include <gtest/gtest.h>

#include <string>

#include "base/ini_file.h"
#include "base/profile.h"
#include "platform/file.h"
#include "../support/temp_folder.h"

namespace tovak {
namespace {

// The file starts with a counter of 5 in the station section, so a test can tell whether lookups
// are added to what is stored or overwrite it.
class SearchStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = platform::JoinPath(folder_.path(), "SearchRes.ini");
        ASSERT_TRUE(IniFile(path_).Update([](IniDocument& document) {
            document.SetValue("#~GENERAL~#", "statistic", "5");
            return true;
        }));
    }
    std::string Text() {
        std::string text;
        platform::ReadWholeFile(path_, &text);
        return text;
    }
    // Reads the file anew instead of asking a SearchStatistics, so it sees only what has been
    // written. A missing value gives -1.
    int Stored(const std::string& section, const std::string& key) {
        IniDocument document;
        EXPECT_TRUE(IniFile(path_).Read(&document));
        const auto value = document.FindValue(section, key);
        return value ? std::stoi(*value) : -1;
    }
    testing::TempFolder folder_;
    std::string path_;
};

TEST_F(SearchStatisticsTest, LookupsAreCountedInOneWriteAndACountIsWrittenAtOnce) {
    SearchStatistics statistics(path_);
    const std::string before = Text();
    // Only counters of the mask section are named here, but each lookup also raises "statistic" in
    // the station section: 5 + 30 = 35 after the flush.
    for (int n = 0; n < 30; ++n) statistics.AddLookup("#~GENERAL~#*A*;", {"statistic", "totalnumberofscaneditemsstatistic"});
    EXPECT_EQ(Text(), before);  // nothing written per search
    ASSERT_TRUE(statistics.Flush());
    EXPECT_EQ(Stored("#~GENERAL~#*A*;", "statistic"), 30);
    EXPECT_EQ(Stored("#~GENERAL~#*A*;", "totalnumberofscaneditemsstatistic"), 30);
    EXPECT_EQ(Stored("#~GENERAL~#", "statistic"), 35);

    statistics.AddLookup("#~GENERAL~#*B*;", {"statistic"});
    // Storing a count writes the file and takes the waiting lookup of *B* along, so its statistic
    // is 1 below without a Flush.
    ASSERT_TRUE(statistics.Store("#~GENERAL~#*B*;", "totalnumberofscaneditems", 77));
    EXPECT_EQ(Stored("#~GENERAL~#*B*;", "totalnumberofscaneditems"), 77);
    EXPECT_EQ(Stored("#~GENERAL~#*B*;", "statistic"), 1);
    EXPECT_EQ(statistics.GetInt("#~GENERAL~#*B*;", "totalnumberofscaneditems", -1), 77);
}

TEST_F(SearchStatisticsTest, TheLeastRecentlyUsedMasksGoBeyondTheLimit) {
    // The limit of 3 is for mask sections; the station section does not count towards it and is
    // never dropped here.
    SearchStatistics statistics(path_, 3);
    for (const char* mask : {"A", "B", "C"}) {
        ASSERT_TRUE(statistics.Store(std::string("#~GENERAL~#") + mask, "totalnumberofscaneditems", 1));
    }
    // A is used again: B is now the least recently used, and goes for D.
    statistics.AddLookup("#~GENERAL~#A", {"statistic"});
    ASSERT_TRUE(statistics.Store("#~GENERAL~#D", "totalnumberofscaneditems", 4));
    IniDocument document;
    ASSERT_TRUE(IniFile(path_).Read(&document));
    // The sections stand in order of use. After the three stores and the lookup of A the masks are
    // B, C, A; D makes four, so B goes and C, A, D remain.
    EXPECT_EQ(document.SectionNames(),
              (std::vector<std::string>{"#~GENERAL~#", "#~GENERAL~#C", "#~GENERAL~#A", "#~GENERAL~#D"}));
    EXPECT_EQ(Stored("#~GENERAL~#A", "totalnumberofscaneditems"), 1);
    EXPECT_EQ(Stored("#~GENERAL~#A", "statistic"), 1);
    // The 5 from SetUp and the one lookup of A: the four stores do not count as lookups.
    EXPECT_EQ(Stored("#~GENERAL~#", "statistic"), 6);
}

// Both changes go past the statistics object, directly to the file. A lookup must notice them and
// not answer with the 9 or the 3 from memory.
TEST_F(SearchStatisticsTest, ALookupSeesWhatAnotherWriterChanged) {
    SearchStatistics statistics(path_);
    ASSERT_TRUE(statistics.Store("#~GENERAL~#*A*;", "totalnumberofscaneditems", 9));
    EXPECT_EQ(statistics.GetInt("#~GENERAL~#*A*;", "totalnumberofscaneditems", -1), 9);
    // The scan drops the memorised counts; a test removes the file.
    ASSERT_TRUE(IniFile(path_).Update([](IniDocument& document) {
        return document.DeleteKey("#~GENERAL~#*A*;", "totalnumberofscaneditems");
    }));
    EXPECT_EQ(statistics.GetInt("#~GENERAL~#*A*;", "totalnumberofscaneditems", -1), -1);
    ASSERT_TRUE(statistics.Store("#~GENERAL~#*A*;", "totalnumberofscaneditems", 3));
    ASSERT_TRUE(platform::RemoveFile(path_));
    // A file that is gone is treated like one without the value: the default comes back.
    EXPECT_EQ(statistics.GetInt("#~GENERAL~#*A*;", "totalnumberofscaneditems", -1), -1);
}

}  // namespace
}  // namespace tovak
