#include "scanning/worker_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/sync.h"
#include "tests/scanning/scan_test_support.h"

namespace tovak {
namespace {

constexpr int64_t kDeadlineMs = 60000;

int Count(const std::vector<std::string>& messages, const std::string& prefix) {
    return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                          [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
}

// The worker loop on a thread of its own over lan/WORK/{ALPHA,BETA}.
class WorkerLoopTest : public testing::ScanFixture {
protected:
    void SetUp() override {
        ScanFixture::SetUp();
        File("WORK/ALPHA/docs/a.txt", "aaa");
        File("WORK/ALPHA/docs/sub/b.txt", "bb");
        File("WORK/BETA/pub/c.txt", "c");
        for (const char* station : {"ALPHA", "BETA"}) {
            context_.main_profile.WriteString(station, "name", station);
            context_.main_profile.WriteString(station, "dirs", "all");
        }
    }
    void TearDown() override {
        if (worker_.joinable()) Stop();
        ScanFixture::TearDown();
    }

    void Start() {
        worker_ = std::thread([this] { result_ = WorkerLoop(context_); });
    }
    void Stop() {
        context_.stop_event.Set();
        worker_.join();
    }

    // Pulses `event` until `done` holds: a pulse reaches the loop only while
    // it waits.
    static bool PulseUntil(platform::Event& event, const std::function<bool()>& done) {
        const int64_t deadline = platform::MonotonicMs() + kDeadlineMs;
        while (!done()) {
            if (platform::MonotonicMs() > deadline) return false;
            event.Pulse();
            std::this_thread::yield();
        }
        return true;
    }
    static bool WaitFor(const std::function<bool()>& done) {
        const int64_t deadline = platform::MonotonicMs() + kDeadlineMs;
        while (!done()) {
            if (platform::MonotonicMs() > deadline) return false;
            platform::SleepMs(5);
        }
        return true;
    }
    static bool ScanLogHas(const std::string& prefix) { return Count(LogMessages(LogFile::kScan), prefix) > 0; }

    std::thread worker_;
    std::atomic<int> result_{-1};
};

TEST_F(WorkerLoopTest, AScanRequestRunsAScanAndRequestsMadeWhileItRunsAreLost) {
    context_.main_profile.WriteInt("GENERAL", "ReEnumerateNetworkWithServiceStart", 0);
    platform::Event reached(true, false);
    platform::Event release(true, false);
    network_->before_listing = [&](const std::string& path) {
        if (path.find("sub") == std::string::npos) return;
        reached.Set();
        release.Wait(kDeadlineMs);
    };
    context_.scan_trigger = 2;
    Start();
    ASSERT_TRUE(PulseUntil(context_.scan_request_event, [&] { return reached.IsSet(); }));
    EXPECT_EQ(context_.scan_state, 1);

    // The loop is inside the scan: none of these reaches it.
    context_.station_search_name = "BETA";
    for (int i = 0; i < 50; ++i) {
        RequestScan(context_);
        RequestEnumeration(context_);
        RequestStationSearch(context_);
        std::this_thread::yield();
    }
    release.Set();
    ASSERT_TRUE(WaitFor([] { return ScanLogHas("Scanning process has been successfully completed [4 files indexed"); }))
        << ReadLog(LogFile::kScan);
    Stop();

    EXPECT_EQ(result_, 0);
    EXPECT_FALSE(context_.schedule_thread.Running());
    const auto scan_log = LogMessages(LogFile::kScan);
    EXPECT_EQ(Count(scan_log, "Scanning process started[scan process started by daily schedule]"), 1);
    EXPECT_EQ(Count(scan_log, "Scanning process"), 2) << ReadLog(LogFile::kScan);
    EXPECT_EQ(Count(scan_log, "Enumerating of network resources started"), 0);
    EXPECT_EQ(Count(scan_log, "Station search"), 0);
    EXPECT_EQ(context_.station_search_name, "BETA");  // never taken
    EXPECT_EQ(context_.scan_state, 0);
    EXPECT_EQ(Count(LogMessages(LogFile::kService), "Tovak service and HTML server have been stoped successfully"), 1);

    std::vector<std::string> paths = testing::Paths(testing::ReadDatabase(db_folder_));
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"ALPHA:docs\\a.txt", "ALPHA:docs\\sub\\.", "ALPHA:docs\\sub\\b.txt",
                                               "BETA:pub\\c.txt"}));
}

TEST_F(WorkerLoopTest, EnumeratesAtStartAndIgnoresAScanRequestWhileAPageMarksAnOperationRunning) {
    Start();
    ASSERT_TRUE(WaitFor([] { return ScanLogHas("Enumerating of network resources complete"); }))
        << ReadLog(LogFile::kScan);
    ASSERT_TRUE(WaitFor([&] { return context_.scan_state == 0; }));

    // Marked running without the request flag: the request is taken (the
    // loop reloads the settings, which leaves REFRESH at 1) and dropped.
    context_.scan_state = 1;
    context_.request_flag = false;
    context_.main_profile.WriteInt("GENERAL", "REFRESH", 2);
    ASSERT_TRUE(PulseUntil(context_.scan_request_event,
                           [&] { return context_.main_profile.GetInt("GENERAL", "REFRESH", 0) == 1; }));
    EXPECT_FALSE(ScanLogHas("Scanning process started"));

    // A page's own request: marked running and flagged.
    {
        std::lock_guard<std::mutex> lock(context_.request_mutex);
        context_.requesting_host = "DESK";
        context_.requesting_address = "10.0.0.5";
    }
    context_.scan_trigger = 0;
    context_.request_flag = true;
    ASSERT_TRUE(PulseUntil(context_.scan_request_event, [&] { return !context_.request_flag; }));
    ASSERT_TRUE(WaitFor([] { return ScanLogHas("Scanning process has been successfully completed"); }))
        << ReadLog(LogFile::kScan);
    Stop();
    const auto scan_log = LogMessages(LogFile::kScan);
    EXPECT_EQ(Count(scan_log, "Scanning process started"), 1);
    EXPECT_EQ(Count(scan_log, "Scanning process started[scan process started manualy; requested from: Station "
                              "\"DESK\", IP Address 10.0.0.5]"),
              1)
        << ReadLog(LogFile::kScan);
    EXPECT_EQ(testing::ReadDatabase(db_folder_).size(), 4u);
}

}  // namespace
}  // namespace tovak
