#include "service/service_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/logs.h"
#include "base/search_gate.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tests/support/ini_writer.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

// Writes `settings` ("key=value", in this order, each its own update) into
// GENERAL of the folder's Tovak.ini from another process.
void SetByAnotherProcess(const std::string& folder, const std::vector<std::string>& settings) {
    const std::string writer = testing::IniWriterProgram();
    ASSERT_FALSE(writer.empty()) << "tovak-ini-writer not built";
    std::vector<std::string> arguments = {folder, "--set"};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    uint32_t exit_code = 99;
    ASSERT_TRUE(platform::RunProcess(writer, arguments, 60000, &exit_code));
    ASSERT_EQ(exit_code, 0u);
}

TEST(ReloadIfRequested, RereadsTheThreeLogSwitchesAndSchedulesOnlyWhenRefreshIsSetAndLeavesItAtOne) {
    testing::TempFolder folder;
    ServiceContext context;
    ASSERT_TRUE(context.main_profile.OpenIn(folder.path()));
    Profile& ini = context.main_profile;
    ini.WriteInt("GENERAL", "logaccess", 0);
    ini.WriteInt("GENERAL", "logerror", 2);  // on exactly when 1
    ini.WriteInt("GENERAL", "logscan", 1);
    ini.WriteInt("GENERAL", "logservice", 0);
    ini.WriteInt("GENERAL", "ScheduleType", 2);
    ini.WriteInt("GENERAL", "nofications_err_ScheduleM", 45);
    Switches() = LogSwitches{};

    ReloadIfRequested(context);  // REFRESH absent: nothing happens
    EXPECT_TRUE(Switches().access);
    EXPECT_EQ(context.schedule.ScheduleType, 0);

    ini.WriteInt("GENERAL", "REFRESH", 2);
    ReloadIfRequested(context);
    EXPECT_FALSE(Switches().access);
    EXPECT_FALSE(Switches().error);
    EXPECT_TRUE(Switches().scan);
    EXPECT_TRUE(Switches().service);  // not re-read
    EXPECT_EQ(context.schedule.ScheduleType, 2);
    EXPECT_EQ(context.schedule.nofications_err_ScheduleM, 45);
    EXPECT_EQ(ini.GetInt("GENERAL", "REFRESH", 0), 1);
    Switches() = LogSwitches{};
}

TEST(ReloadIfRequested, SeesRefreshWrittenByAnotherProcessRightAfterAnEarlierWriteEveryTime) {
    testing::TempFolder folder;
    ServiceContext context;
    ASSERT_TRUE(context.main_profile.OpenIn(folder.path()));
    Profile& ini = context.main_profile;
    ini.WriteInt("GENERAL", "REFRESH", 0);
    ini.WriteInt("GENERAL", "logaccess", 1);
    ini.WriteInt("GENERAL", "logerror", 1);
    Switches() = LogSwitches{};
    ReloadIfRequested(context);  // REFRESH is 0: known without reading again
    ReloadIfRequested(context);
    EXPECT_TRUE(Switches().access);

    auto write_outside = [&](const std::string& key) {
        // Two writes, one right after the other (within one clock tick):
        // the switch, then REFRESH; the file keeps its size.
        SetByAnotherProcess(folder.path(), {key + "=0", "REFRESH=2"});
    };
    write_outside("logaccess");
    ReloadIfRequested(context);
    EXPECT_FALSE(Switches().access);
    EXPECT_TRUE(Switches().error);
    EXPECT_EQ(ini.GetInt("GENERAL", "REFRESH", 0), 1);

    // Back to 0 by an editor; then the same again for the other switch.
    ini.WriteInt("GENERAL", "REFRESH", 0);
    ReloadIfRequested(context);
    Switches() = LogSwitches{};
    ReloadIfRequested(context);
    EXPECT_TRUE(Switches().access);  // REFRESH 0: nothing re-read
    write_outside("logerror");
    ReloadIfRequested(context);
    EXPECT_FALSE(Switches().error);
    EXPECT_FALSE(Switches().access);
    Switches() = LogSwitches{};
}

TEST(ReloadIfRequested, SeesAnOutsideWriteWhileOtherRequestsAskAtTheSameTime) {
    // Requests ask on several threads at once, most of them without a lock;
    // whichever thread takes the change, the caller after the write reloads.
    testing::TempFolder folder;
    ServiceContext context;
    ASSERT_TRUE(context.main_profile.OpenIn(folder.path()));
    Profile& ini = context.main_profile;
    ini.WriteInt("GENERAL", "logaccess", 1);
    Switches() = LogSwitches{};
    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    for (int n = 0; n < 2; ++n) {
        others.emplace_back([&] {
            while (!stop.load()) ReloadIfRequested(context);
        });
    }
    for (int round = 0; round < 20 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        ini.WriteInt("GENERAL", "REFRESH", 0);
        ReloadIfRequested(context);
        ReloadIfRequested(context);  // REFRESH known to be 0 from now on
        const bool access = round % 2 == 1;
        SetByAnotherProcess(folder.path(), {std::string("logaccess=") + (access ? "1" : "0"), "REFRESH=2"});
        if (HasFatalFailure()) break;
        ReloadIfRequested(context);
        EXPECT_EQ(Switches().access, access);
    }
    stop = true;
    for (std::thread& thread : others) thread.join();
    Switches() = LogSwitches{};
}

TEST(SearchGate, ClosesWhileAnySearchRunsAndOpensWhenTheLastEnds) {
    EXPECT_TRUE(WaitSearchGate(0));
    BeginSearch();
    BeginSearch();
    EXPECT_FALSE(WaitSearchGate(0));
    EndSearch();
    EXPECT_FALSE(WaitSearchGate(0));
    EndSearch();
    EXPECT_TRUE(WaitSearchGate(0));
}

TEST(SearchGate, ConcurrentSearchesNeverLeaveTheGateClosed) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                BeginSearch();
                EndSearch();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(SearchesInProgress(), 0);
    EXPECT_TRUE(WaitSearchGate(0));
}

TEST(SearchGate, TheScanCheckpointPausesForABoundedSliceWhileSearchesNeverEnd) {
    // A search that never ends: the checkpoint used to wait for it forever.
    SetSearchGateSlices({0, 5});
    BeginSearch();
    const uint64_t before = SearchGatePauses();
    for (int i = 0; i < 20; ++i) WaitSearchGate();
    EXPECT_EQ(SearchGatePauses() - before, 20u);
    EndSearch();

    // A long work slice: the checkpoints of one slice do not pause.
    SetSearchGateSlices({60000, 5});
    BeginSearch();
    const uint64_t second = SearchGatePauses();
    for (int i = 0; i < 1000; ++i) WaitSearchGate();
    EXPECT_EQ(SearchGatePauses(), second);
    EndSearch();

    // An open gate never pauses.
    SetSearchGateSlices({0, 60000});
    const uint64_t third = SearchGatePauses();
    for (int i = 0; i < 1000; ++i) WaitSearchGate();
    EXPECT_EQ(SearchGatePauses(), third);
    SetSearchGateSlices({});
}

TEST(SearchGate, APausedCheckpointGoesOnWhenTheLastSearchEnds) {
    SetSearchGateSlices({0, 600000});
    BeginSearch();
    std::atomic<bool> started{false};
    std::atomic<bool> passed{false};
    std::thread scan([&] {
        started = true;
        WaitSearchGate();
        passed = true;
    });
    while (!started) std::this_thread::yield();
    EndSearch();  // a ten-minute pause would hang the test
    scan.join();
    EXPECT_TRUE(passed);
    SetSearchGateSlices({});
}

TEST(RequestEvents, APulseWakesAWaitingWorkerAndIsLostWhenNobodyWaits) {
    ServiceContext context;
    RequestScan(context);  // nobody waits: lost
    EXPECT_FALSE(context.scan_request_event.Wait(0));

    std::atomic<bool> waiting{false};
    std::atomic<int> woke{-2};
    std::thread worker([&] {
        waiting = true;
        woke = platform::Event::WaitAny({&context.stop_event, &context.scan_request_event}, 30000);
    });
    // Pulse until the worker has taken it (it may not be waiting yet).
    const int64_t deadline = platform::MonotonicMs() + 30000;
    while (woke == -2 && platform::MonotonicMs() < deadline) {
        if (waiting) RequestScan(context);
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(woke, 1);
    EXPECT_FALSE(context.scan_request_event.Wait(0));
}

}  // namespace
}  // namespace tovak
