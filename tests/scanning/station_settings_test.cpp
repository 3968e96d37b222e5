/*
 * Checks the functions that add, list, mask and sort station sections, and the records of scanned
 * shares packed into one value of such a section, against a profile whose ini file lies in a
 * temporary folder. Most tests write keys through the profile, call one function and read the keys
 * back; some look at the file's own text, or replace it, to get past the profile. The fixture
 * opens the profile and clears the process-wide scan report before each test that uses it. The
 * progress list and the record parser need no profile, so their tests stand outside the fixture.
 */
#include "scanning/station_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/ini_file.h"
#include "base/logs.h"
#include "base/profile.h"
#include "base/progress_list.h"
#include "platform/file.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

// googletest builds a new fixture for each test, so folder and profile start fresh. The scan
// report is not a member and outlives the fixture, so SetUp has to replace it, or a test could
// find lines of an earlier one.
class StationSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(profile_.OpenIn(folder_.path()));
        CurrentScanReport() = ScanReport();
    }

    // Reads the file past the profile, so a test sees what is stored and not what GetString makes
    // of it. The password check depends on that difference.
    std::string FileText() {
        std::string text;
        platform::ReadWholeFile(profile_.Path(), &text);
        return text;
    }

    // Names come in list order, so callers can check the order as well as the filter. The false
    // stands where the tests that read shares or the added time pass true; names come without it.
    std::vector<std::string> Names(int filter, bool sort) {
        StationList list;
        ListStationEntries(profile_, filter, false, sort, &list);
        std::vector<std::string> names;
        for (size_t i = 0; i < list.Count(); ++i) names.push_back(list.At(i)->name);
        return names;
    }

    // Declared before the profile: members are destroyed in reverse order, so the profile goes
    // before the folder its file lies in.
    testing::TempFolder folder_;
    Profile profile_;
};

// Each row sets the two GENERAL keys and adds one station. A "bymask" policy counts only with a
// mask: "doc*" gives dirs=bymask, an empty mask falls back to none. Policy words are matched by
// exact case, so "ALL" also ends as none.
TEST_F(StationSettingsTest, ANewStationGetsTheDefaultPolicyOfTheGeneralKeys) {
    const struct {
        const char* scanpolicy;  // null: key missing
        const char* mask;
        const char* dirs;
        const char* text;
    } cases[] = {
        {nullptr, nullptr, "none", "do not scan this station"},
        {"all", "", "all", "scan all available shared folders"},
        {"bymask", "doc*", "bymask", "scan shared folders according to mask"},
        {"bymask", "", "none", "do not scan this station"},
        {"ALL", "", "none", "do not scan this station"},
    };
    unsigned index = 0;
    for (const auto& c : cases) {
        // Both keys are rewritten for every row, a null one included, so no row inherits the
        // policy of the row before.
        profile_.WriteString("GENERAL", "scanpolicy", c.scanpolicy);
        profile_.WriteString("GENERAL", "bymask", c.mask);
        // A fresh name per row is needed because adding a known station changes nothing. The index
        // is raised here and used again for the section name: station1 becomes STATION1.
        const std::string name = "station" + std::to_string(++index);
        ASSERT_EQ(AddStationSection(profile_, name, "", "", false, true, 0, nullptr), 1) << name;
        const std::string section = "STATION" + std::to_string(index);
        EXPECT_EQ(profile_.GetString(section.c_str(), "name"), section);
        EXPECT_EQ(profile_.GetString(section.c_str(), "dirs"), c.dirs) << name;
        EXPECT_EQ(profile_.GetString(section.c_str(), "bymask", "<none>"),
                  std::string(c.dirs) == "bymask" ? "doc*" : "<none>");
        EXPECT_EQ(profile_.GetString(section.c_str(), "user", "<none>"), "<none>");
        EXPECT_EQ(DefaultStationPolicy(profile_).text, c.text);
        ASSERT_FALSE(CurrentScanReport().lines.empty());
        // Searched for, not compared whole, so text ahead of the section name does not matter. The
        // \r\n is part of the match: here the line must be finished.
        EXPECT_NE(CurrentScanReport().lines.back().find(section + ". New station is found, adding to ini file (set scanning dirs as default \"" + c.text + "\").\r\n"),
                  std::string::npos);
    }
}

TEST_F(StationSettingsTest, AddingAStationThatHasASectionInAnySpellingChangesNothing) {
    // Has to exist before the add, which stamps the station with local time. The moment is
    // 22:13:20 UTC, and the stamp drops the seconds.
    testing::FixedClock clock(1700000000000LL, 3600 * 1000);  // 14.11.2023 22:13 UTC, local +1 h
    ProgressList progress;
    progress.Append("[expended time 1s]", "earlier line");
    ASSERT_EQ(AddStationSection(profile_, "Pc-07", "alice", "secret", true, false, 3, &progress), 1);
    EXPECT_EQ(profile_.GetString("PC-07", "station_added_at"), "14.11.2023 23:13");
    EXPECT_EQ(profile_.GetString("PC-07", "user"), "alice");
    EXPECT_EQ(profile_.GetString("PC-07", "password"), "secret");
    EXPECT_EQ(FileText().find("secret"), std::string::npos);  // stored protected

    const std::vector<ProgressEntry> entries = progress.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].status, "[expended time 1s]");  // the clean-up rule keeps it
    EXPECT_EQ(entries[1].text, "&nbsp;&nbsp;&nbsp;PC-07");
    EXPECT_EQ(entries[1].status,
              "new station is found, adding to ini file (set scanning dirs as default \"do not scan this station\")."
              "~#NEENTOREFRESHSTATIONCONTENT#~");
    // The log line stays open for the caller's details.
    EXPECT_NE(CurrentScanReport().lines.back().find(
                  "&nbsp;&nbsp;&nbsp;PC-07. New station is found, adding to ini file (set scanning dirs as default "
                  "\"do not scan this station\")."),
              std::string::npos);

    // Differs from the default policy, which is none here, so a second add that wrote anything
    // would show in the checks below.
    profile_.WriteString("PC-07", "dirs", "all");
    EXPECT_EQ(AddStationSection(profile_, "pc-07", "", "", true, true, 0, &progress), 0);
    // The reverse case: the section is stored in lower case and the name comes in upper case.
    profile_.WriteString("lower", "dirs", "docs");
    EXPECT_EQ(AddStationSection(profile_, "LOWER", "", "", false, true, 0, nullptr), 0);
    EXPECT_EQ(profile_.GetString("lower", "dirs"), "docs");
    EXPECT_EQ(profile_.GetString("PC-07", "dirs"), "all");
    // A refused add reports no progress either: still the earlier line and the one for PC-07.
    EXPECT_EQ(progress.Size(), 2u);
    EXPECT_EQ(AddStationSection(profile_, "", "", "", false, true, 0, nullptr), 0);
}

// Guards the rule that a new section appears in the file together with its dirs key. If the
// section were written first and dirs later, a reader in between would find a station without a
// scanning choice. One thread rereads the file while this one adds 40 stations.
TEST_F(StationSettingsTest, AReaderNeverSeesANewStationWithoutItsScanningChoice) {
    profile_.WriteString("GENERAL", "scanpolicy", "all");
    std::atomic<bool> adding{true};
    std::atomic<int> half_seen{0}, sections_seen{0};
    // Reads as the service and the applet read: through the settings engine.
    std::thread reader([&] {
        while (adding.load()) {
            IniDocument document;
            // A failed read shows no sections, so it is tried again and not counted as half seen.
            if (!IniFile(profile_.Path()).Read(&document)) continue;
            for (const std::string& section : document.SectionNames()) {
                // A prefix test. Sections are stored in upper case, so "new0" is found as NEW0,
                // and GENERAL is passed over.
                if (section.rfind("NEW", 0) != 0) continue;
                ++sections_seen;
                const auto dirs = document.FindValue(section, "dirs");
                if (!dirs || *dirs != "all") ++half_seen;
            }
        }
    });
    int added = 0;
    for (int i = 0; i < 40; ++i) {
        added += AddStationSection(profile_, "new" + std::to_string(i), "alice", "pw", false, true, 0, nullptr);
    }
    // Must come before the join, since the reader loops until the flag drops.
    adding = false;
    reader.join();
    EXPECT_EQ(added, 40);
    // Without this the test would also pass if the reader had never met a new section.
    EXPECT_GT(sections_seen.load(), 0);
    EXPECT_EQ(half_seen.load(), 0);
    EXPECT_EQ(profile_.GetString("NEW39", "user"), "alice");
}

// The kind is that of the line about to follow, and it decides whether the last status is wiped.
// "details done." stays before a container line but goes before a new station; a list of folders
// stays even then, and kOther leaves " pending" alone.
TEST(ProgressListCleanUp, ClearsTheLastStatusByTheKindOfTheNextLine) {
    const struct {
        const char* status;
        ProgressLine kind;
        bool cleared;
    } cases[] = {
        {"[expended time 1s]", ProgressLine::kAlways, true},
        {"[expended time 1s]", ProgressLine::kContainer, false},
        {"", ProgressLine::kContainer, true},
        {" pending", ProgressLine::kContainer, true},
        {".", ProgressLine::kContainer, true},
        {"details done.", ProgressLine::kContainer, false},
        {"details done.", ProgressLine::kNewStation, true},
        {" pending", ProgressLine::kNewStation, true},
        {"\"docs\"; \"music\"", ProgressLine::kNewStation, false},
        {" pending", ProgressLine::kOther, false},
    };
    for (const auto& c : cases) {
        ProgressList list;
        list.Append(c.status, "line");
        list.CleanUpBefore(c.kind);
        EXPECT_EQ(list.LastStatus(), c.cleared ? "" : c.status) << c.status << " " << static_cast<int>(c.kind);
    }
    ProgressList list;
    list.Append(std::string(2000, 's'), std::string(3000, 't'));
    EXPECT_EQ(list.Entries()[0].status.size(), 1023u);
    EXPECT_EQ(list.Entries()[0].text.size(), 1023u);
}

// Records gather in the writer until a record for another station or a Flush stores them. Storing
// replaces the station's whole scan_data: ALPHA's "old" record is gone once its two new ones are
// written. Fields are joined by ~# and records by ~@.
TEST_F(StationSettingsTest, ScanRecordsAreWrittenPerStationWhenTheNextStationStartsOrAtFlush) {
    profile_.WriteString("ALPHA", "scan_data", "old~#1~#01.01.2020 00:00~#~#complete successfully");
    profile_.WriteString("BETA", "scan_data", "kept~#2~#01.01.2020 00:00~#~#complete successfully");
    profile_.WriteString("GAMMA", "dirs", "all");
    {
        // The inner scope destroys this writer while it still holds a record for BETA, so the
        // check after the brace also covers the destructor.
        ScanRecordWriter writer(profile_);
        writer.Flush();
        // Only the last part of a share path is stored, so \\ALPHA\docs becomes docs, while the
        // bare "notes" below stays as it is.
        writer.AppendScanRecord("ALPHA", "\\\\ALPHA\\docs", 12, "01.02.2024 10:00", "01s 500ms", "complete successfully");
        writer.AppendScanRecord("ALPHA", "notes", 0, "01.02.2024 10:01", "", "search files failed, detailes: x");
        EXPECT_EQ(profile_.GetString("ALPHA", "scan_data"), "old~#1~#01.01.2020 00:00~#~#complete successfully");
        writer.AppendScanRecord("GAMMA", "\\\\GAMMA\\c", 3, "01.02.2024 10:02", "", "complete successfully");
        EXPECT_EQ(profile_.GetString("ALPHA", "scan_data"),
                  "docs~#12~#01.02.2024 10:00~#01s 500ms~#complete successfully~@"
                  "notes~#0~#01.02.2024 10:01~#~#search files failed, detailes: x");
        writer.Flush();
        EXPECT_EQ(writer.current_station(), "");
        EXPECT_EQ(profile_.GetString("GAMMA", "scan_data"), "c~#3~#01.02.2024 10:02~#~#complete successfully");
        // A writer of an interrupted scan that is never flushed writes nothing.
        writer.AppendScanRecord("BETA", "\\\\BETA\\x", 1, "s", "", "canceled with service stop");
    }
    EXPECT_EQ(profile_.GetString("BETA", "scan_data"), "kept~#2~#01.01.2020 00:00~#~#complete successfully");

    // Records beyond the 4095 bytes of the original buffer are kept whole.
    ScanRecordWriter writer(profile_);
    for (int i = 0; i < 60; ++i) {
        writer.AppendScanRecord("GAMMA", "\\\\GAMMA\\share" + std::to_string(i), static_cast<uint64_t>(i),
                                "01.02.2024 10:02", "02s 000ms", "complete successfully");
    }
    writer.Flush();
    StationList list;
    // Unsorted, so stations come in file order and GAMMA, the third section written, is at index
    // 2.
    ListStationEntries(profile_, kAllStations, true, false, &list);
    ASSERT_EQ(list.Count(), 3u);
    ASSERT_EQ(list.At(2)->shares.size(), 60u);
    EXPECT_EQ(list.At(2)->shares[59].share, "share59");
    EXPECT_EQ(list.At(2)->shares[59].items, "59");
    ShareEntry entry;
    // Station and share are found in any case, and the entry returns the share as it was stored.
    ASSERT_TRUE(ReadScanRecords(profile_, "gamma", "SHARE42", &entry));
    EXPECT_EQ(entry.share, "share42");
    EXPECT_FALSE(entry.failed);
}

// The fifth field takes the rest of the record, so a ~# inside a status survives. The empty record
// between two ~@ is dropped, which leaves four. Overlong fields are cut, each to its own limit:
// 300 letters to 259, 120 digits to 99. Fields missing at the end, as in "short~#1", come back
// empty, and an empty status counts as failed.
TEST(ScanRecords, AreParsedIntoFiveCutFieldsAndAFailedFlag) {
    EXPECT_TRUE(ParseScanRecords("").empty());
    const std::vector<ShareEntry> records = ParseScanRecords(
        "docs~#5~#01.02.2024 10:00~#1s~#complete successfully~@"
        "bad~#0~#s~#~#failed with error, detailes: a~#b~@"
        "~@" +
        std::string(300, 'n') + "~#" + std::string(120, '9') + "~@short~#1");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].share, "docs");
    EXPECT_EQ(records[0].items, "5");
    EXPECT_EQ(records[0].start, "01.02.2024 10:00");
    EXPECT_EQ(records[0].elapsed, "1s");
    EXPECT_FALSE(records[0].failed);
    EXPECT_EQ(records[1].status, "failed with error, detailes: a~#b");
    EXPECT_TRUE(records[1].failed);
    EXPECT_EQ(records[2].share.size(), 259u);
    EXPECT_EQ(records[2].items.size(), 99u);
    EXPECT_EQ(records[3].share, "short");
    EXPECT_EQ(records[3].status, "");
    EXPECT_TRUE(records[3].failed);
    EXPECT_EQ(ParseScanRecords("x~#1~#s~#e~#" + std::string(3000, 'z'))[0].status.size(), 2047u);
}

// A station is enabled when dirs names something other than none; "none", an empty value and a
// missing key all count as disabled. GENERAL is no station in any spelling.
TEST_F(StationSettingsTest, ListsStationsByFilterAndNameBeyondTheSectionNameBuffer) {
    profile_.WriteString("beta", "dirs", "all");
    profile_.WriteString("Alpha", "dirs", "none");
    profile_.WriteString("general", "dirs", "all");  // the GENERAL section in another case
    profile_.WriteString("gamma", "dirs", "docs;music");
    profile_.WriteString("delta", "dirs", "");
    profile_.WriteString("epsilon", "station_added_at", "01.01.2024 12:00");
    EXPECT_EQ(Names(kAllStations, false), (std::vector<std::string>{"beta", "Alpha", "gamma", "delta", "epsilon"}));
    EXPECT_EQ(Names(kAllStations, true), (std::vector<std::string>{"Alpha", "beta", "delta", "epsilon", "gamma"}));
    EXPECT_EQ(Names(kEnabledStations, true), (std::vector<std::string>{"beta", "gamma"}));
    EXPECT_EQ(Names(kDisabledStations, false), (std::vector<std::string>{"Alpha", "delta", "epsilon"}));

    StationList list;
    ListStationEntries(profile_, kAllStations, true, false, &list);
    StationEntry copy;
    ASSERT_TRUE(list.Copy(4, &copy));
    EXPECT_EQ(copy.added_at, "01.01.2024 12:00");
    // Index 5 is one past the last of five stations: Copy reports false and At gives null.
    EXPECT_FALSE(list.Copy(5, &copy));
    EXPECT_EQ(list.At(5), nullptr);

    // Far more stations than the 1024 bytes of a section-name list hold.
    std::string text = FileText();
    for (int i = 0; i < 200; ++i) text += "[STATION-" + std::to_string(1000 + i) + "]\r\ndirs=all\r\n";
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before the next listing reads it.
    std::ofstream(profile_.Path(), std::ios::binary | std::ios::trunc) << text;
    // beta and gamma plus the 200 new ones make 202 enabled; all five earlier stations plus 200
    // make 205, GENERAL left out.
    EXPECT_EQ(Names(kEnabledStations, false).size(), 202u);
    EXPECT_EQ(StationNames(profile_).size(), 205u);
    // The last of the appended stations. Finding it takes a search of the full file: the profile's
    // own list ends earlier, and relying on that would add the station twice.
    EXPECT_EQ(AddStationSection(profile_, "station-1199", "", "", false, true, 0, nullptr), 0);
    EXPECT_TRUE(StationSectionExists(profile_, "station-1199"));
    EXPECT_FALSE(profile_.SectionExists("STATION-1199"));  // beyond the profile's name list
    EXPECT_FALSE(StationSectionExists(profile_, "station-1200"));
}

// ONE has no mask yet and TWO has an old one, so both adding and replacing the key are covered.
TEST_F(StationSettingsTest, SetMaskForAllStationsWritesEverySectionGeneralIncluded) {
    profile_.WriteString("ONE", "dirs", "all");
    profile_.WriteString("TWO", "bymask", "old");
    SetMaskForAllStations(profile_, "*.doc | music");
    for (const char* section : {"GENERAL", "ONE", "TWO"}) {
        EXPECT_EQ(profile_.GetString(section, "bymask"), "*.doc | music") << section;
    }
}

// Whole sections move, and stations of equal standing keep their order: A and C are off, B and D
// are on, so A B C D becomes B D A C.
TEST_F(StationSettingsTest, SortingPutsEnabledStationsFirstKeepsEveryKeyAndIsStable) {
    const std::string long_data(5000, 'd');
    profile_.WriteString("A", "dirs", "none");
    profile_.WriteString("B", "dirs", "all");
    profile_.WriteString("B", "password", "pw");
    profile_.WriteString("C", "dirs", "none");
    profile_.WriteString("C", "scan_data", long_data.c_str());
    profile_.WriteString("C", "totalnumberofscaneditems", "7");
    profile_.WriteString("D", "dirs", "docs");
    profile_.WriteString("GENERAL", "exts", ".*");
    SortStationSections(profile_);
    EXPECT_EQ(Names(kAllStations, false), (std::vector<std::string>{"B", "D", "A", "C"}));
    EXPECT_EQ(profile_.GetString("B", "password"), "pw");
    EXPECT_EQ(profile_.GetString("C", "totalnumberofscaneditems"), "7");
    // Looked up in the raw file with its line end, so a value cut short on the way would not
    // match.
    EXPECT_NE(FileText().find("scan_data=" + long_data + "\r\n"), std::string::npos);
    EXPECT_EQ(profile_.GetString("GENERAL", "exts"), ".*");

    // Unchanged weights: the next sort leaves the file as it is.
    const std::string sorted = FileText();
    SortStationSections(profile_);
    EXPECT_EQ(FileText(), sorted);
    // C now joins the enabled ones behind B and D, which were ahead of it in the file, and A is
    // left last.
    profile_.WriteString("C", "dirs", "all");
    SortStationSections(profile_);
    EXPECT_EQ(Names(kAllStations, false), (std::vector<std::string>{"B", "D", "C", "A"}));
}

}  // namespace
}  // namespace tovak
