// Stations scanned side by side: the same database, byte for byte, as one
// station after another; readable logs; a stop that still ends the run; and
// the scan's own reports of the real-tree mends (folders that cannot be
// listed, paths too long to store).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/logs.h"
#include "base/text_helpers.h"
#include "platform/error.h"
#include "platform/file.h"
#include "scanning/scan_process.h"
#include "tests/scanning/scan_test_support.h"
#include "tests/support/fixed_clock.h"

namespace tovak {
namespace {

namespace fs = std::filesystem;

// Midnight UTC on 1 January 2009, in milliseconds. With the clock held here, times taken from it
// are the same in every run and cannot make two databases differ.
constexpr int64_t k2009 = 1230768000000;

// Builds one network tree for all tests and runs whole scans over it with a chosen number of
// workers and listings. Runs within a test share the context, profile and database folder, so a
// test copies what it wants to compare before it scans again.
class SideBySideScanTest : public testing::ScanFixture {
protected:
    void SetUp() override {
        ScanFixture::SetUp();
        // Six stations of different shapes: wide, deep, empty, one that
        // needs its account, one that cannot be reached.
        for (int s = 1; s <= 4; ++s) {
            // Station s gets 6 * s text files of 0, 1, 2... bytes and as many logs. The remainders
            // by 3 and by 2 spread the logs over six deep folders: one in each on PC1, four in
            // each on PC4. With music, every PC has two shares.
            const std::string station = "WORK/PC" + std::to_string(s);
            for (int f = 0; f < 6 * s; ++f) {
                File(station + "/docs/f" + std::to_string(f) + ".txt", std::string(static_cast<size_t>(f), 'x'));
                File(station + "/docs/sub" + std::to_string(f % 3) + "/deeper" + std::to_string(f % 2) + "/g" +
                     std::to_string(f) + ".log");
            }
            File(station + "/music/song.mp3", "mmmm");
            ini().WriteString(("PC" + std::to_string(s)).c_str(), "dirs", "all");
        }
        Folder("WORK/EMPTY/nothing");
        ini().WriteString("EMPTY", "dirs", "all");
        File(std::string("WORK/GUARD/") + FolderNetwork::kAccountMark, "alice\npw1\n");
        File("WORK/GUARD/private/a/b/secret.txt");
        ini().WriteString("GUARD", "dirs", "all");
        // The same name and password as in the mark file above, so the scan can open the share
        // with the account from the station's section.
        ini().WriteString("GUARD", "user", "alice");
        ini().WriteString("GUARD", "password", "pw1");
        ini().WriteString("GENERAL", "ReEnumerateNetworkWithScanning", "0");
    }

    Profile& ini() { return context_.main_profile; }

    // Sets the trigger and requester anew for each run, so that runs differ only in the two
    // numbers. The callers read the state, logs and database as soon as this returns.
    void Scan(int workers, int listings) {
        ini().WriteInt(settings::kScanWorkers, workers);
        ini().WriteInt(settings::kScanListingsPerStation, listings);
        context_.scan_trigger = 0;
        context_.requesting_host = "BROWSER";
        context_.requesting_address = "10.0.0.5";
        RunScan(context_);
    }

    std::map<std::string, std::string> DatabaseFiles() { return testing::DatabaseFileBytes(db_folder_); }

    // The run's final line in scan.log.
    static std::string FinalLine() {
        // rfind with position 0 tests for a prefix. The last match wins, and the result is empty
        // when no line matches; tests clear the logs first so that an earlier run's line cannot be
        // taken.
        std::string last;
        for (const std::string& line : LogMessages(LogFile::kScan)) {
            if (line.rfind("Scanning process ", 0) == 0) last = line;
        }
        return last;
    }

    testing::FixedClock clock_{k2009};
};

TEST_F(SideBySideScanTest, StationsSideBySideWriteTheDatabaseByteForByteAsOneAfterAnother) {
    Scan(1, 1);
    ASSERT_EQ(context_.scan_state.load(), 0);
    const std::map<std::string, std::string> one_at_a_time = DatabaseFiles();
    // Read now, because the later scans write the same keys again.
    const std::string totals = ini().GetString("GENERAL", "totalnumberofscaneditems", "");
    const std::string pc3 = ini().GetString("PC3", "totalnumberofscanedfiles", "");
    // Guards against a comparison that would pass because hardly anything was written.
    ASSERT_GE(one_at_a_time.size(), 9u);
    // The pairs cover fewer workers than the six stations, one listing at a time per station, and
    // more workers than there are stations.
    for (const auto& [workers, listings] : std::vector<std::pair<int, int>>{{4, 4}, {2, 1}, {8, 16}}) {
        Scan(workers, listings);
        EXPECT_EQ(context_.scan_state.load(), 0);
        const std::map<std::string, std::string> side_by_side = DatabaseFiles();
        EXPECT_EQ(side_by_side.size(), one_at_a_time.size());
        // Equal counts plus every name found with equal bytes make the two sets identical. Going
        // name by name lets a failure tell which file differs, and count() keeps at() from
        // throwing on a missing one.
        for (const auto& [name, bytes] : one_at_a_time) {
            EXPECT_TRUE(side_by_side.count(name) && side_by_side.at(name) == bytes)
                << name << " differs with " << workers << " workers and " << listings << " listings";
        }
        EXPECT_EQ(ini().GetString("GENERAL", "totalnumberofscaneditems", ""), totals);
        EXPECT_EQ(ini().GetString("PC3", "totalnumberofscanedfiles", ""), pc3);
    }
}

TEST_F(SideBySideScanTest, EveryLineOfAStationNamesItAndKeepsItsOrder) {
    ClearLogs();
    Scan(4, 4);
    ASSERT_EQ(context_.scan_state.load(), 0);
    std::map<std::string, std::vector<std::string>> by_station;
    for (const std::string& line : LogMessages(LogFile::kScan)) {
        for (const char* station : {"PC1", "PC2", "PC3", "PC4", "GUARD", "EMPTY"}) {
            const std::string name = station;
            // The text after the name is part of each match, so a line is credited to a station
            // only when its whole name stands there.
            if (line == "Processing station " + name || line.rfind("Station " + name + ": ", 0) == 0 ||
                line.rfind("Station " + name + " complete ", 0) == 0) {
                by_station[name].push_back(line);
            }
        }
    }
    for (const char* station : {"PC1", "PC2", "PC3", "PC4", "GUARD"}) {
        // A station that logged nothing gets an empty list here and fails the size check, which
        // has to come before front() and lines[1]. PCs have docs and music, hence four lines;
        // GUARD has one share, hence three.
        const std::vector<std::string>& lines = by_station[station];
        // Processing, a line per share, complete.
        ASSERT_EQ(lines.size(), std::string(station) == "GUARD" ? 3u : 4u) << station;
        EXPECT_EQ(lines.front(), std::string("Processing station ") + station);
        // A share's start and its result stand in one line, so lines of other stations cannot come
        // between them.
        EXPECT_NE(lines[1].find("processing folder \""), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find("; complete successfully ["), std::string::npos) << lines[1];
        EXPECT_EQ(lines.back().rfind(std::string("Station ") + station + " complete successfully [", 0), 0u);
    }
    // Every line between the stations' work and the end names its station.
    bool in_work = false;
    // The flag is updated before the check: the first "Processing station" line is already tested,
    // and the closing "Scanning process" line no longer is.
    for (const std::string& line : LogMessages(LogFile::kScan)) {
        if (line.rfind("Processing station ", 0) == 0) in_work = true;
        if (line.rfind("Scanning process ", 0) == 0) in_work = false;
        if (in_work && !line.empty()) {
            EXPECT_TRUE(line.rfind("Station ", 0) == 0 || line.rfind("Processing station ", 0) == 0) << line;
        }
    }
    // The progress list: one line per station, each with its own status.
    for (const ProgressEntry& entry : context_.progress.Entries()) {
        if (entry.text.rfind("processing station ", 0) == 0) {
            EXPECT_EQ(entry.status.rfind("complete [", 0), 0u) << entry.text << ": " << entry.status;
        }
    }
}

TEST_F(SideBySideScanTest, AStopWhileStationsAreWalkedSideBySideEndsTheRunAndKeepsThePreviousDatabase) {
    Scan(1, 1);
    const std::map<std::string, std::string> before = DatabaseFiles();
    // Makes the tree differ from the stored database. If the stopped run replaced any of it, the
    // comparison with `before` could show that.
    File("WORK/PC1/docs/new.txt");
    // Called before a folder is listed, so the stop arrives at a fixed point in the middle of
    // PC3's walk, not after some delay.
    network_->before_listing = [&](const std::string& path) {
        if (path == "\\\\PC3\\docs\\sub1") context_.stop_event.Set();
    };
    ClearLogs();
    Scan(4, 4);
    // A run with errors also ends in -1; only the final log line tells that this one was stopped.
    EXPECT_EQ(context_.scan_state.load(), -1);
    EXPECT_EQ(FinalLine().rfind("Scanning process canceled with service stop [", 0), 0u) << FinalLine();
    EXPECT_EQ(DatabaseFiles(), before);
    context_.stop_event.Reset();
}

TEST_F(SideBySideScanTest, AFolderThatCannotBeListedMakesTheRunCompleteWithErrorsAndLongPathsAreCounted) {
    for (int workers : {1, 4}) {
        ClearLogs();
        network_->failures["\\\\PC2\\docs\\sub1"] = platform::kErrorAccessDenied;
        // Each name alone is short enough for common file systems, but together they add up: the
        // folder's network path has 252 characters, and the files in it reach 278 and 281. The two
        // files are the items left out; the folder is not counted.
        const std::string l1(120, 'a'), l2(120, 'b');
        File("WORK/PC4/docs/" + l1 + "/" + l2 + "/this-name-is-too-long.txt");
        File("WORK/PC4/docs/" + l1 + "/" + l2 + "/this-one-is-too-long-too.txt");
        Scan(workers, workers);
        // The run goes on to the end and indexes the rest, yet one unlisted folder is enough for
        // the error state.
        EXPECT_EQ(context_.scan_state.load(), -1);
        const std::vector<std::string> log = LogMessages(LogFile::kScan);
        EXPECT_EQ(FinalLine().rfind("Scanning process complete with errors [", 0), 0u) << FinalLine();
        EXPECT_NE(FinalLine().find(" files indexed, 2 items left out (path too long), expended time "),
                  std::string::npos)
            << FinalLine();
        // Refused, and the station's section has no account: 1385.
        const std::string unlisted = "warning: folder \"\\\\PC2\\docs\\sub1\" could not be listed: " +
                                     SystemErrorText(platform::kErrorLogonTypeNotGranted);
        const std::string long_paths = "warning: paths in folder \"\\\\PC4\\docs\\" + l1 + "\\" + l2 +
                                       "\" are too long to be stored; such items are left out";
        // One line for each kind of warning. The long-path warning is given once per folder though
        // two files are affected; their number appears only in the final line.
        int seen = 0;
        for (const std::string& line : log) {
            if (line.find(unlisted) != std::string::npos || line.find(long_paths) != std::string::npos) ++seen;
        }
        EXPECT_EQ(seen, 2) << workers;
        int progress = 0;
        for (const ProgressEntry& entry : context_.progress.Entries()) {
            // Progress entries hold the bare warning and are compared whole, while the log lines
            // are searched because they carry the station's name in front.
            if (entry.text == unlisted || entry.text == long_paths) ++progress;
        }
        EXPECT_EQ(progress, 2) << workers;
        // The failure is also kept in the station's own section of the profile, where it outlasts
        // the log.
        EXPECT_NE(ini().GetString("PC2", "scan_data", "").find("failed with error"), std::string::npos);
    }
}

}  // namespace
}  // namespace tovak
