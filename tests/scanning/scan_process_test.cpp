#include "scanning/scan_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "base/text_helpers.h"
#include "database/file_database.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "scanning/station_settings.h"
#include "tests/scanning/scan_test_support.h"
#include "tests/support/fixed_clock.h"

namespace tovak {
namespace {

using namespace std::string_literals;

using testing::Paths;
using testing::ReadDatabase;
using testing::StoredItem;

constexpr int64_t k2009 = 1230768000000;  // Thu, 01 Jan 2009 00:00:00 GMT
// One day in milliseconds, 24 * 3600 * 1000. Scans run at k2009 + kDay can be told from the
// baseline by the scan_time of their records.
constexpr int64_t kDay = 86400000;
// The clock stands still, so every elapsed text is the shortest one.
constexpr const char* kElapsed = "001ms";

// Records hold their scan time as a FileTime, while the fixed clock is set in Unix milliseconds,
// so expected values go through this conversion.
FileTime FileTimeAt(int64_t ms) { return static_cast<FileTime>(platform::FileTimeFromUnixMs(ms)); }

// Whether `expected` occur in `messages` in this order (others between them).
::testing::AssertionResult InOrder(const std::vector<std::string>& messages, const std::vector<std::string>& expected) {
    // The position is kept across the expected lines, so a search starts where the previous match
    // ended. With messages A, B, A the expected list A, A matches at 0 and 2, while B, B fails.
    size_t at = 0;
    for (const std::string& line : expected) {
        while (at < messages.size() && messages[at] != line) ++at;
        // Running off the end means the line is absent or stands before an earlier match. The two
        // cases are not told apart, so the failure text prints the full list.
        if (at == messages.size()) {
            std::string all;
            for (const std::string& message : messages) all += "\n  " + message;
            return ::testing::AssertionFailure() << "missing or out of order: \"" << line << "\" in:" << all;
        }
        // Steps past the match, so that one message cannot satisfy two expected lines.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// lan/WORK/PC1/{docs/{a.txt, sub/c.txt}, music/song.mp3}, lan/WORK/PC2/pub/x.txt;
// both stations have sections that scan all their shares.
class ScanProcessTest : public testing::ScanFixture {
protected:
    void SetUp() override {
        ScanFixture::SetUp();
        File("WORK/PC1/docs/a.txt", "aaa");
        File("WORK/PC1/docs/sub/c.txt", "c");
        File("WORK/PC1/music/song.mp3", "mmmm");
        File("WORK/PC2/pub/x.txt", "xx");
        Station("PC1", "all");
        Station("PC2", "all");
        // The lambda holds a pointer to this fixture and must not be called once the fixture is
        // gone.
        SetNotifyObserver([this](int kind) { notified_.push_back(kind); });
    }

    // The values used in these tests are "all", "none", "bymask" (with the mask itself under a key
    // of that name) and a list of share names separated by semicolons.
    void Station(const char* name, const char* dirs) { ini().WriteString(name, "dirs", dirs); }
    Profile& ini() { return context_.main_profile; }
    // The default "(none)" lets a test tell a key that was not written from one that holds "0" or
    // is empty.
    std::string General(const char* key) { return ini().GetString("GENERAL", key, "(none)"); }

    // A whole scan as the worker runs it.
    void Scan(int trigger = 0, const std::string& station = "") {
        // The request is filled in again for each run because a scan uses it up: afterwards the
        // flag is false and the requested station is empty.
        context_.scan_trigger = trigger;
        context_.requested_station = station;
        context_.requesting_host = "BROWSER";
        context_.requesting_address = "10.0.0.5";
        context_.request_flag = true;
        // Leaves just the notifications of the coming scan in the list, so tests can compare it as
        // a whole.
        notified_.clear();
        RunScan(context_);
    }

    std::vector<std::string> ProgressTexts() const {
        std::vector<std::string> texts;
        // Entries are copied in order, so front() is the start line of the latest scan and back()
        // its closing line. The progress list starts afresh with a new scan, unlike the logs.
        for (const ProgressEntry& entry : context_.progress.Entries()) texts.push_back(entry.text);
        return texts;
    }
    // The status of the progress line whose text is `text`.
    std::string StatusOf(const std::string& text) const {
        // Returns the first match. The fallback text cannot be confused with a line that is there
        // but has an empty status.
        for (const ProgressEntry& entry : context_.progress.Entries()) {
            if (entry.text == text) return entry.status;
        }
        return "(no such line)";
    }

    testing::FixedClock clock_{k2009};
    std::vector<int> notified_;
};

// Five items in station and path order. The entry "docs\sub\." stands for the subfolder itself and
// counts as an indexed file, so "docs" reports 3: a.txt, the entry for sub, and c.txt. Share roots
// have no such entry.
const std::vector<std::string> kFullDatabase = {
    "PC1:docs\\a.txt", "PC1:docs\\sub\\.", "PC1:docs\\sub\\c.txt", "PC1:music\\song.mp3", "PC2:pub\\x.txt",
};

TEST_F(ScanProcessTest, AScanIndexesEveryEnabledShareAndLeavesLogsProgressStatisticsAndRecords) {
    // The scan replaces this -1 with 0 in the ini, which is checked further down.
    ini().WriteString("GENERAL", "index files cache (Mb, recommend 0, 1 or 2)", "-1");
    // A cached result count and its statistics in SearchRes.ini.
    Profile& stats = context_.stats_profile;
    // This count is dropped by the scan, while the keys ending in "statistic" are kept. Those that
    // were absent from the section show up afterwards as 0.
    stats.WriteString("#~GENERAL~#*.TXT", "totalnumberofscanedfiles", "3");
    stats.WriteString("#~GENERAL~#*.TXT", "statistic", "7");
    stats.WriteString("#~GENERAL~#*.TXT", "totalnumberofscanedfilesstatistic", "2");
    stats.WriteString("#~GENERAL~#", "statistic", "9");

    Scan();

    const std::vector<StoredItem> items = ReadDatabase(db_folder_);
    EXPECT_EQ(Paths(items), kFullDatabase);
    EXPECT_EQ(items[0].size, 3);
    EXPECT_EQ(items[0].scan_time, FileTimeAt(k2009));
    // A completed scan ends at 0. A stopped scan, a fault or a database that could not be opened
    // ends at -1.
    EXPECT_EQ(context_.scan_state.load(), 0);
    EXPECT_FALSE(context_.request_flag);
    EXPECT_TRUE(context_.requested_station.empty());

    // The log and the progress list share this bracketed part and differ in the first letter of
    // the text before it, so both expectations are built from one string.
    const std::string started =
        "[scan process started manualy; requested from: Station \"BROWSER\", IP Address 10.0.0.5]";
    const std::string done = std::string("[5 files indexed, expended time ") + kElapsed + "]";
    // Other messages may stand between these, such as the completion line of PC2. The closing
    // empty string is a real log entry that follows the final message.
    EXPECT_TRUE(InOrder(LogMessages(LogFile::kScan),
                        {
                            "Scanning process started" + started,
                            "Enumerating resources started",
                            std::string("Enumerating of network resources complete [expended time ") + kElapsed + "]",
                            "Processing station PC1",
                            std::string("processing folder \"docs\"; complete successfully [3 files indexed, "
                                        "expended time ") + kElapsed + "]",
                            std::string("processing folder \"music\"; complete successfully [1 files indexed, "
                                        "expended time ") + kElapsed + "]",
                            std::string("Station PC1 complete successfully [4 files indexed, expended time ") +
                                kElapsed + "]",
                            "Processing station PC2",
                            "Scanning process has been successfully completed " + done,
                            "",
                        }));
    EXPECT_EQ(LogMessages(LogFile::kError), std::vector<std::string>{});

    const std::vector<std::string> texts = ProgressTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "scanning process started" + started);
    EXPECT_EQ(texts.back(), "scanning process has been successfully completed " + done);
    // The enumeration's station lines keep their shares, the last one too.
    EXPECT_EQ(StatusOf(Indentation(9) + "PC1"), "\"docs\"; \"music\"");
    EXPECT_EQ(StatusOf(Indentation(9) + "PC2"), "\"pub\"");
    EXPECT_EQ(StatusOf("processing station PC1"),
              std::string("complete [4 files indexed, expended time ") + kElapsed + "]");
    EXPECT_EQ(StatusOf("processing station PC2"),
              std::string("complete [1 files indexed, expended time ") + kElapsed + "]");

    // Items, files and folders as the database counts them: an item that
    // opens a new folder run counts as a folder.
    EXPECT_EQ(General("totalnumberofscaneditems"), "5");
    // Traced over the five items: a.txt opens docs, the entry for sub opens docs\sub, song.mp3
    // opens music and x.txt opens pub, which makes 4 folders. Only c.txt continues a run already
    // open, which makes 1 file. PC1 alone gives 3 and 1.
    EXPECT_EQ(General("totalnumberofscanedfiles"), "1");
    EXPECT_EQ(General("totalnumberofscanedfolders"), "4");
    // The flag is back at 0 after the run, however it ended; the stop and fault tests check the
    // same key.
    EXPECT_EQ(General("scanprocess"), "0");
    EXPECT_EQ(General("index files cache (Mb, recommend 0, 1 or 2)"), "0");
    EXPECT_EQ(ini().GetString("PC1", "totalnumberofscaneditems"), "4");
    EXPECT_EQ(ini().GetString("PC1", "totalnumberofscanedfiles"), "1");
    EXPECT_EQ(ini().GetString("PC1", "totalnumberofscanedfolders"), "3");
    EXPECT_EQ(ini().GetString("PC2", "totalnumberofscaneditems"), "1");
    // Shares are joined by "~@" and the fields of one share by "~#": name, items indexed, date and
    // time, elapsed text, result.
    EXPECT_EQ(ini().GetString("PC1", "scan_data"),
              std::string("docs~#3~#01.01.2009 00:00~#") + kElapsed + "~#complete successfully~@music~#1~#01.01.2009 00:00~#" +
                  kElapsed + "~#complete successfully");

    // The cached count is gone, every statistic stays.
    EXPECT_EQ(stats.GetSection("#~GENERAL~#*.TXT"),
              "statistic=7\0totalnumberofscaneditemsstatistic=0\0totalnumberofscanedfilesstatistic=2\0"
              "totalnumberofscanedfilesfoldersstatistic=0\0totalnumberofscanedfoldersstatistic=0\0\0"s);
    // A section that holds no cached count keeps its value.
    EXPECT_EQ(stats.GetInt("#~GENERAL~#", "statistic", -1), 9);
    // Without the setting for error announcements, a scan sends this one notification.
    EXPECT_EQ(notified_, std::vector<int>{kNotifyScanLog});
}

TEST_F(ScanProcessTest, TheTriggerNamesWhoStartedTheScanAndErrorsAreAnnouncedWhenAskedFor) {
    struct Case {
        int trigger;
        std::string station;
        std::string text;
    };
    // Scan sets the requesting host and address for each case, yet only triggers 0 and 1 print
    // them. Trigger 1 also names the requested station.
    const Case cases[] = {
        {0, "", "[scan process started manualy; requested from: Station \"BROWSER\", IP Address 10.0.0.5]"},
        {1, "PC2", "[station \"PC2\" rescan process started manualy; requested from: Station \"BROWSER\", IP "
                   "Address 10.0.0.5]"},
        {2, "", "[scan process started by daily schedule]"},
        {3, "", "[scan process started by weekly schedule]"},
    };
    // With this setting on, the error notification follows the scan log one for all four triggers,
    // manual ones included.
    ini().WriteString("GENERAL", "nofications_err_shdl_scan", "on");
    for (const Case& c : cases) {
        // Needed because front() is read below: without it, the first log line would still be that
        // of the first case.
        ClearLogs();
        Scan(c.trigger, c.station);
        EXPECT_EQ(LogMessages(LogFile::kScan).front(), "Scanning process started" + c.text);
        EXPECT_EQ(ProgressTexts().front(), "scanning process started" + c.text);
        EXPECT_EQ(notified_, (std::vector<int>{kNotifyScanLog, kNotifyErrors}));
        // A rescan of one station still walks the whole network when the
        // network is enumerated with the scan.
        EXPECT_EQ(Paths(ReadDatabase(db_folder_)), kFullDatabase);
    }
}

TEST_F(ScanProcessTest, AnUnreachableEnabledStationKeepsItsPreviousRecordsAndScanTime) {
    // Gives PC2 records that can be carried over. Without them it would be skipped in the way LATE
    // is.
    Scan();
    File(std::string("WORK/PC2/") + FolderNetwork::kUnreachableMark);
    File("WORK/PC1/docs/new.txt");
    File("WORK/LATE/share/l.txt");  // enabled, never scanned, now unreachable too
    File(std::string("WORK/LATE/") + FolderNetwork::kUnreachableMark);
    Station("LATE", "all");
    struct Case {
        int re_enumerate;
        std::vector<std::string> extra_lines;
    };
    // With enumeration off, the check of the selected stations logs its own warning for PC2, so
    // that case expects one more line before the move.
    const Case cases[] = {
        {1, {}},
        {0,
         {"&nbsp;&nbsp;&nbsp;PC2; warning: " + SystemErrorText(platform::kErrorBadNetPath)}},
    };
    for (const Case& c : cases) {
        ini().WriteInt("GENERAL", "ReEnumerateNetworkWithScanning", c.re_enumerate);
        ClearLogs();
        // Moving the clock on makes scan_time show whether a record was moved or made anew.
        clock_.Set(k2009 + kDay);
        Scan();
        const std::vector<StoredItem> items = ReadDatabase(db_folder_);
        EXPECT_EQ(Paths(items), (std::vector<std::string>{"PC1:docs\\a.txt", "PC1:docs\\new.txt", "PC1:docs\\sub\\.",
                                                          "PC1:docs\\sub\\c.txt", "PC1:music\\song.mp3",
                                                          "PC2:pub\\x.txt"}));
        // The last item belongs to PC2 and keeps its first scan time. In the second pass it has
        // been moved twice and still holds k2009, whereas the first item, from PC1, is a day
        // younger.
        EXPECT_EQ(items.back().scan_time, FileTimeAt(k2009));
        EXPECT_EQ(items.front().scan_time, FileTimeAt(k2009 + kDay));
        const std::vector<std::string> scan_log = LogMessages(LogFile::kScan);
        std::vector<std::string> expected = c.extra_lines;
        expected.push_back(std::string("Warning:Station PC2 is not available. Moving of existing files; complete [1 "
                                       "files indexed, expended time ") +
                           kElapsed + "]");
        // The total includes moved records: 5 from PC1 (a.txt, new.txt, the entry for sub, c.txt,
        // song.mp3) and 1 moved from PC2.
        expected.push_back("Scanning process has been successfully completed [6 files indexed, expended time " +
                           std::string(kElapsed) + "]");
        EXPECT_TRUE(InOrder(scan_log, expected)) << c.re_enumerate;
        // Checked apart from the lines above, so its place relative to the PC2 warning is left
        // open.
        EXPECT_TRUE(InOrder(scan_log, {"Warning: Station LATE is skiped"}));
        EXPECT_EQ(StatusOf("warning:station PC2 is not available"),
                  std::string("complete; previous index files has been moved [1 files indexed, expended time ") +
                      kElapsed + "]");
        EXPECT_EQ(StatusOf("warning: station LATE is skiped"), "Station or Shared folders not found");
        // The station's counts are written for moved records just as for scanned ones: x.txt is
        // one item, and as it opens pub it counts as a folder.
        EXPECT_EQ(ini().GetString("PC2", "totalnumberofscaneditems"), "1");
        EXPECT_EQ(ini().GetString("PC2", "totalnumberofscanedfolders"), "1");
        // Stations that cannot be reached do not turn the run into a failed one.
        EXPECT_EQ(context_.scan_state.load(), 0);
    }
}

TEST_F(ScanProcessTest, ARescanOfOneStationWithoutEnumerationMovesTheOtherStationsRecords) {
    Scan();
    // Set after the baseline, so the first scan still enumerates the network and indexes both
    // stations.
    ini().WriteInt("GENERAL", "ReEnumerateNetworkWithScanning", 0);
    File("WORK/PC2/pub/y.txt");
    File("WORK/PC1/docs/b.txt");  // not seen: PC1 is not rescanned
    ClearLogs();
    clock_.Set(k2009 + kDay);
    // The request is in lower case while the section is PC2, so the match must ignore case. If it
    // did not, y.txt would be missing below.
    Scan(1, "pc2");
    const std::vector<StoredItem> items = ReadDatabase(db_folder_);
    EXPECT_EQ(Paths(items), (std::vector<std::string>{"PC1:docs\\a.txt", "PC1:docs\\sub\\.", "PC1:docs\\sub\\c.txt",
                                                      "PC1:music\\song.mp3", "PC2:pub\\x.txt", "PC2:pub\\y.txt"}));
    EXPECT_EQ(items.front().scan_time, FileTimeAt(k2009));
    // The records of PC1 are moved when its turn comes, before PC2 is walked, and that fits the
    // station order of the database.
    EXPECT_TRUE(InOrder(LogMessages(LogFile::kScan),
                        {
                            "Checking selected stations started",
                            "&nbsp;&nbsp;&nbsp;PC2; details: \"pub\"",
                            std::string("Checking selected stations complete [expended time ") + kElapsed + "]",
                            std::string("Station PC1 is skiped. Moving of existing files; complete [4 files indexed, "
                                        "expended time ") + kElapsed + "]",
                            "Processing station PC2",
                        }));
    EXPECT_EQ(StatusOf("station PC1 is skiped"),
              std::string("complete; previous index files has been moved [4 files indexed, expended time ") +
                  kElapsed + "]");
}

TEST_F(ScanProcessTest, WithoutEnumerationOnlyEnabledStationSectionsAreContacted) {
    Station("PC2", "none");
    File("WORK/PC3/other/o.txt");  // no section
    ini().WriteInt("GENERAL", "ReEnumerateNetworkWithScanning", 0);
    Scan();
    EXPECT_EQ(Paths(ReadDatabase(db_folder_)),
              (std::vector<std::string>{"PC1:docs\\a.txt", "PC1:docs\\sub\\.", "PC1:docs\\sub\\c.txt",
                                        "PC1:music\\song.mp3"}));
    // rfind with position 0 can match only at the start, so this is a prefix test: any listing on
    // PC2 or PC3 fails it and prints the path.
    for (const std::string& listed : network_->listed) EXPECT_EQ(listed.rfind("\\\\PC1\\", 0), 0u) << listed;
    EXPECT_TRUE(InOrder(LogMessages(LogFile::kScan),
                        {"Checking selected stations started", "&nbsp;&nbsp;&nbsp;PC1; details:\"docs\"; \"music\""}));
    EXPECT_EQ(StatusOf("&nbsp;&nbsp;&nbsp;PC1"), "\"docs\"; \"music\"");
    // A disabled station leaves no progress line at all, not one with an empty status.
    EXPECT_EQ(StatusOf("&nbsp;&nbsp;&nbsp;PC2"), "(no such line)");
    EXPECT_FALSE(StationSectionExists(ini(), "PC3"));
}

TEST_F(ScanProcessTest, ANewStationGetsASectionOnlyWhenAutoAddIsOnAndIsScannedByTheDefaultPolicy) {
    File("WORK/PC3/other/o.txt");
    ini().WriteString("GENERAL", "scanpolicy", "all");
    struct Case {
        int auto_add;
        bool scanned;
    };
    // The order matters: the second pass creates the section for PC3, and the ini keeps it, so the
    // pass that expects no section has to run first.
    for (const Case c : {Case{0, false}, Case{1, true}}) {
        ini().WriteInt("GENERAL", "AutoAddNewStation", c.auto_add);
        Scan();
        EXPECT_EQ(StationSectionExists(ini(), "PC3"), c.scanned) << c.auto_add;
        const std::vector<std::string> paths = Paths(ReadDatabase(db_folder_));
        EXPECT_EQ(std::count(paths.begin(), paths.end(), "PC3:other\\o.txt"), c.scanned ? 1 : 0) << c.auto_add;
    }
}

TEST_F(ScanProcessTest, AStationThatRefusesAccessIsScannedOnlyWithItsAccount) {
    // The mark file holds the account the station accepts, with the user name on the first line
    // and the password on the second.
    File(std::string("WORK/GUARD/") + FolderNetwork::kAccountMark, "alice\npw1\n");
    File("WORK/GUARD/private/secret.txt");
    struct Case {
        const char* user;
        const char* password;
        bool scanned;
    };
    // The accepted account comes last, so the refused passes find no earlier GUARD records in the
    // database that could be carried over.
    const Case cases[] = {{"", "", false}, {"alice", "wrong", false}, {"alice", "pw1", true}};
    for (const Case& c : cases) {
        Station("GUARD", "all");
        ini().WriteString("GUARD", "user", c.user);
        ini().WriteString("GUARD", "password", c.password);
        ClearLogs();
        Scan();
        const std::vector<std::string> paths = Paths(ReadDatabase(db_folder_));
        EXPECT_EQ(std::count(paths.begin(), paths.end(), "GUARD:private\\secret.txt"), c.scanned ? 1 : 0) << c.user;
        if (c.scanned) {
            EXPECT_TRUE(InOrder(LogMessages(LogFile::kScan), {"Processing station GUARD",
                                                              "processing folder \"private\"; complete successfully "
                                                              "[1 files indexed, expended time " +
                                                                  std::string(kElapsed) + "]"}));
        } else {
            EXPECT_TRUE(InOrder(LogMessages(LogFile::kScan), {"Warning: Station GUARD is skiped"})) << c.user;
        }
    }
}

TEST_F(ScanProcessTest, MasksAndFolderListsChooseWhatIsWalkedAndAMissingListedFolderIsOnlyAWarning) {
    Station("PC1", "bymask");
    // The mask "doc*" takes docs and leaves out music, so PC1 reports 3 files instead of 4.
    ini().WriteString("PC1", "bymask", "doc*");
    // Names match whatever their case, and the semicolon at the end adds no empty folder. The
    // database and scan_data keep the spelling PUB from this setting, while the log line shows
    // pub.
    Station("PC2", "PUB;missing;");
    Scan();
    EXPECT_EQ(Paths(ReadDatabase(db_folder_)), (std::vector<std::string>{"PC1:docs\\a.txt", "PC1:docs\\sub\\.",
                                                                         "PC1:docs\\sub\\c.txt", "PC2:PUB\\x.txt"}));
    // The same system text is expected in the scan log, the error log and the scan_data record.
    const std::string missing = SystemErrorText(platform::kErrorBadNetName);
    EXPECT_TRUE(InOrder(LogMessages(LogFile::kScan),
                        {
                            "Processing station PC1",
                            std::string("processing folder \"docs\"; complete successfully [3 files indexed, "
                                        "expended time ") + kElapsed + "]",
                            std::string("Station PC1 complete successfully [3 files indexed, expended time ") +
                                kElapsed + "]",
                            "processing folder \"pub\"; complete successfully [1 files indexed, expended time " +
                                std::string(kElapsed) + "]",
                            "processing folder \"missing\"; warning: " + missing + " [0 files indexed]",
                            "Scanning process has been successfully completed [4 files indexed, expended time " +
                                std::string(kElapsed) + "]",
                        }));
    EXPECT_EQ(LogMessages(LogFile::kError),
              std::vector<std::string>{"Search files warning [\\\\PC2\\missing], detailes: " + missing});
    // The share left out by the mask leaves no record.
    EXPECT_EQ(ini().GetString("PC1", "scan_data").find("music"), std::string::npos);
    // The folder that was not found still gets a record, with 0 items and the error as its result,
    // unlike a share left out by a mask.
    EXPECT_EQ(ini().GetString("PC2", "scan_data"),
              std::string("PUB~#1~#01.01.2009 00:00~#") + kElapsed + "~#complete successfully~@missing~#0~#01.01.2009 00:00~#" +
                  kElapsed + "~#search files failed, detailes: " + missing);
    EXPECT_EQ(context_.scan_state.load(), 0);
}

TEST_F(ScanProcessTest, AStationListedInTwoWorkgroupsAndAFolderListedTwiceAreWalkedOnce) {
    Folder("ZZZ/PC1/docs");  // the network lists PC1 again in a later workgroup
    // These three names are one folder when case is ignored. The first spelling is kept, and
    // scan_data holds a single record for it.
    Station("PC2", "pub;PUB;pub");
    Scan();
    EXPECT_EQ(Paths(ReadDatabase(db_folder_)), kFullDatabase);
    const std::vector<std::string> scan_log = LogMessages(LogFile::kScan);
    // InOrder would accept a repeated line, so the count is what proves that PC1 was processed
    // once.
    EXPECT_EQ(std::count(scan_log.begin(), scan_log.end(), "Processing station PC1"), 1);
    EXPECT_EQ(ini().GetString("PC2", "scan_data"),
              std::string("pub~#1~#01.01.2009 00:00~#") + kElapsed + "~#complete successfully");
}

TEST_F(ScanProcessTest, AStopDuringAFolderWalkLeavesThePreviousDatabaseLive) {
    // The baseline must finish before the hook below is installed, or it would be stopped as well
    // and leave no full database to compare with.
    Scan();
    File("WORK/PC1/docs/b.txt");
    // The stop comes while "docs" is listed: its own entries are indexed,
    // its subfolder is not entered.
    network_->before_listing = [&](const std::string& path) {
        if (path == "\\\\PC1\\docs") context_.stop_event.Set();
    };
    ClearLogs();
    Scan();
    context_.stop_event.Reset();
    EXPECT_EQ(Paths(ReadDatabase(db_folder_)), kFullDatabase);
    // The 2 files are a.txt and the new b.txt. The entry for sub is not counted, since the stop
    // comes before that folder is entered.
    const std::string canceled =
        "canceled with service stop [2 files indexed, expended time " + std::string(kElapsed) + "]";
    const std::vector<std::string> scan_log = LogMessages(LogFile::kScan);
    EXPECT_TRUE(InOrder(scan_log, {"processing folder \"docs\"; " + canceled, "Scanning process " + canceled}));
    // After the stop the scan does not go on to the next station.
    EXPECT_EQ(std::count(scan_log.begin(), scan_log.end(), "Processing station PC2"), 0);
    EXPECT_EQ(ProgressTexts().back(), "scanning process " + canceled);
    EXPECT_EQ(context_.scan_state.load(), -1);
    EXPECT_EQ(General("scanprocess"), "0");
    // The interrupted scan left no temporary files and no scan records.
    for (const auto& entry : std::filesystem::directory_iterator(db_folder_)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    // The baseline recorded docs with 3 items, and the stopped walk reached 2. Finding "~#2~#"
    // would mean that the unfinished count had replaced the earlier record.
    EXPECT_EQ(ini().GetString("PC1", "scan_data").find("~#2~#"), std::string::npos);
}

TEST_F(ScanProcessTest, AScanWithNoEnabledStationCommitsAnEmptyDatabase) {
    Scan();
    // Disabling differs from being unreachable: the earlier records of a disabled station are
    // dropped rather than moved, so the database ends up empty although the baseline filled it.
    Station("PC1", "none");
    Station("PC2", "none");
    ClearLogs();
    Scan();
    EXPECT_TRUE(ReadDatabase(db_folder_).empty());
    EXPECT_TRUE(InOrder(LogMessages(LogFile::kScan),
                        {"Scanning process has been successfully completed [0 files indexed, expended time " +
                         std::string(kElapsed) + "]"}));
    EXPECT_EQ(General("totalnumberofscaneditems"), "0");
    EXPECT_EQ(context_.scan_state.load(), 0);
}

TEST_F(ScanProcessTest, AFaultInsideTheScanIsLoggedReportedAsCompleteWithErrorsAndCommitsNothing) {
    Scan();
    File("WORK/PC1/docs/b.txt");
    Station("PC2", "pub;missing");
    const std::string denied = SystemErrorText(platform::kErrorAccessDenied);
    const std::string missing = "Search files warning [\\\\PC2\\missing], detailes: " +
                                SystemErrorText(platform::kErrorBadNetName);
    struct Case {
        uint32_t last_error;
        std::string error_line;
        std::string progress_line;
    };
    const Case cases[] = {
        {platform::kErrorAccessDenied,
         "Scanning process failed with uninspected error [scanning]. Previous operation completed with result: " +
             denied,
         "scanning process failed with uninspected error; previous operation completed with result: " + denied},
        {0, "Scanning process failed with uninspected error [scanning].",
         "scanning process failed with uninspected error"},
    };
    for (const Case& c : cases) {
        ClearLogs();
        // The observer of the folder's error-log line fails once, in the
        // middle of the scan. The scan runs on a thread of its own, as on the
        // worker, so that what the fault leaves on the thread goes with it.
        bool thrown = false;
        SetErrorObserver([&] {
            if (thrown) return;
            thrown = true;
            platform::SetLastError(c.last_error);
            throw std::runtime_error("fault");
        });
        std::thread worker([&] { Scan(); });
        worker.join();
        EXPECT_TRUE(thrown);
        EXPECT_EQ(LogMessages(LogFile::kError), (std::vector<std::string>{missing, c.error_line}));
        const std::vector<std::string> texts = ProgressTexts();
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[texts.size() - 2], c.progress_line);
        EXPECT_EQ(texts.back(),
                  "scanning process complete with errors [6 files indexed, expended time " + std::string(kElapsed) + "]");
        EXPECT_EQ(context_.scan_state.load(), -1);
        EXPECT_EQ(General("scanprocess"), "0");
        EXPECT_EQ(Paths(ReadDatabase(db_folder_)), kFullDatabase);
    }
    SetErrorObserver({});
}

TEST_F(ScanProcessTest, ADatabaseThatCannotBeOpenedForRebuildEndsTheRunWithErrors) {
    // A folder where the temporary station file must go.
    std::filesystem::create_directories(std::filesystem::path(db_folder_) / kStationTempName);
    // With the name taken by a folder, the temporary station file cannot be created. The run still
    // writes its closing line, with 0 files, and resets its flag in the ini.
    Scan();
    EXPECT_TRUE(InOrder(LogMessages(LogFile::kScan),
                        {"Scanning process complete with errors [0 files indexed, expended time " +
                         std::string(kElapsed) + "]"}));
    EXPECT_EQ(context_.scan_state.load(), -1);
    EXPECT_EQ(General("scanprocess"), "0");
}

}  // namespace
}  // namespace tovak
