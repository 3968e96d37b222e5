#include "scanning/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/logs.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "service/service_context.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

using testing::FixedClock;

constexpr int64_t kHourMs = 3600 * 1000;
constexpr const char* kWrongType = "Error: Wrong scanning schedule type";

// Local time on Monday 14 December 2026 plus `days`; the clock runs one hour
// ahead of UTC so that a check reading UTC would miss every schedule.
int64_t LocalMs(int days, int hour, int minute, int second) {
    platform::CivilTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 14 + days;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return platform::MsFromCivil(t) - kHourMs;
}

class ScheduleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenLogs(folder_.path()));
        ASSERT_TRUE(context_.main_profile.OpenIn(folder_.path()));
        SetNotifyObserver([this](int kind) {
            if (kind == kNotifyErrors) ++errors_hooked_;
        });
    }
    void TearDown() override {
        SetNotifyObserver({});
        CloseLogs();
    }

    void Write(const char* key, int value) { context_.main_profile.WriteInt("GENERAL", key, value); }
    void Load() { context_.ReadScheduleSettings(); }
    ScheduleCheck TickAt(int64_t ms) {
        clock_.Set(ms);
        return ScheduleTick(context_);
    }
    int WrongTypeLines() {
        std::string text;
        platform::ReadWholeFile(LogPath(LogFile::kError), &text);
        int count = 0;
        for (size_t at = text.find(kWrongType); at != std::string::npos; at = text.find(kWrongType, at + 1)) ++count;
        return count;
    }

    testing::TempFolder folder_;
    FixedClock clock_{0, kHourMs};
    ServiceContext context_;
    std::atomic<int> errors_hooked_{0};
};

TEST_F(ScheduleTest, DailyScanIsRequestedAtEveryCheckInItsLocalMinuteAndFirstWithinTwentySeconds) {
    Write("ScheduleType", 1);
    Write("ScheduleH", 2);
    Write("ScheduleM", 30);
    Load();
    for (int phase : {0, 7, 19}) {
        std::vector<int64_t> fired;
        for (int64_t t = LocalMs(0, 2, 29, phase); t < LocalMs(0, 2, 32, 0); t += 20000) {
            {
                std::lock_guard<std::mutex> lock(context_.request_mutex);
                context_.requested_station = "LEFTOVER";
                context_.requesting_host = "HOST";
                context_.requesting_address = "10.0.0.9";
            }
            context_.scan_trigger = 0;
            if (TickAt(t).scan_requested) {
                fired.push_back(t);
                EXPECT_EQ(context_.scan_trigger, 2);
                std::lock_guard<std::mutex> lock(context_.request_mutex);
                EXPECT_EQ(context_.requested_station, "");
                EXPECT_EQ(context_.requesting_host, "");
                EXPECT_EQ(context_.requesting_address, "");
            } else {
                EXPECT_EQ(context_.scan_trigger, 0);
            }
        }
        ASSERT_EQ(fired.size(), 3u) << "phase " << phase;
        EXPECT_GE(fired.front(), LocalMs(0, 2, 30, 0));
        EXPECT_LT(fired.front(), LocalMs(0, 2, 30, 20));
        EXPECT_LT(fired.back(), LocalMs(0, 2, 31, 0));
    }
    // Another day, same minute: daily.
    EXPECT_TRUE(TickAt(LocalMs(5, 2, 30, 40)).scan_requested);
    EXPECT_EQ(WrongTypeLines(), 0);
}

TEST_F(ScheduleTest, WeeklyScanFiresOnlyOnTheMappedWeekday) {
    Write("ScheduleType", 2);
    Write("ScheduleH", 23);
    Write("ScheduleM", 59);
    // Setting -> the one day of the week starting Monday 14 Dec 2026 (0
    // Monday ... 6 Sunday) on which it fires, or -1 for never.
    const std::vector<std::pair<int, int>> cases = {{0, 0}, {1, 1}, {4, 4}, {5, 5}, {6, 6}, {7, -1}, {-1, -1}};
    for (const auto& [setting, fires_on] : cases) {
        Write("ScheduleDay", setting);
        Load();
        for (int day = 0; day < 7; ++day) {
            context_.scan_trigger = 0;
            const bool fired = TickAt(LocalMs(day, 23, 59, 10)).scan_requested;
            EXPECT_EQ(fired, day == fires_on) << "setting " << setting << " day " << day;
            if (fired) {
                EXPECT_EQ(context_.scan_trigger, 3);
            }
            // Right day, wrong minute: nothing.
            EXPECT_FALSE(TickAt(LocalMs(day, 23, 58, 50)).scan_requested);
        }
    }
    EXPECT_TRUE(ScheduleDayMatches(6, 0));
    EXPECT_FALSE(ScheduleDayMatches(6, 6));
    EXPECT_FALSE(ScheduleDayMatches(7, 0));
}

TEST_F(ScheduleTest, UnknownScheduleTypesAreLoggedAtEveryCheckAndNeverFire) {
    Write("ScheduleType", 3);
    Load();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(TickAt(LocalMs(0, 0, 0, 20 * i)).scan_requested);
    EXPECT_EQ(WrongTypeLines(), 3);

    Write("ScheduleType", 0);
    Write("nofications_err_scheduletype", 5);
    Load();
    EXPECT_FALSE(TickAt(LocalMs(0, 0, 1, 0)).errors_notified);
    EXPECT_FALSE(TickAt(LocalMs(0, 0, 1, 20)).errors_notified);
    EXPECT_EQ(WrongTypeLines(), 5);
}

TEST_F(ScheduleTest, ErrorsNotificationFollowsItsScheduleTheFileAndTheWaitForScanSwitch) {
    Write("nofications_err_scheduletype", 1);
    Write("nofications_err_ScheduleH", 8);
    Write("nofications_err_ScheduleM", 15);
    Load();
    EXPECT_FALSE(TickAt(LocalMs(0, 8, 14, 59)).errors_notified);
    EXPECT_TRUE(TickAt(LocalMs(0, 8, 15, 0)).errors_notified);
    EXPECT_EQ(errors_hooked_, 1);

    // Waiting for a running scan: not announced while it runs (the scan
    // announces it when it ends).
    context_.main_profile.WriteString("GENERAL", "nofications_err_shdl_scan", "on");
    context_.scan_state = 1;
    EXPECT_FALSE(TickAt(LocalMs(0, 8, 15, 20)).errors_notified);
    context_.scan_state = -1;
    EXPECT_TRUE(TickAt(LocalMs(0, 8, 15, 40)).errors_notified);
    context_.main_profile.WriteString("GENERAL", "nofications_err_shdl_scan", "off");
    context_.scan_state = 1;
    EXPECT_TRUE(TickAt(LocalMs(1, 8, 15, 0)).errors_notified);
    context_.scan_state = 0;

    // The file changed under the loaded settings: the re-read type decides.
    Write("nofications_err_scheduletype", 2);
    EXPECT_FALSE(TickAt(LocalMs(2, 8, 15, 0)).errors_notified);

    // Weekly on Sunday.
    Write("nofications_err_ScheduleDay", 6);
    Load();
    EXPECT_FALSE(TickAt(LocalMs(5, 8, 15, 0)).errors_notified);
    EXPECT_TRUE(TickAt(LocalMs(6, 8, 15, 0)).errors_notified);
    EXPECT_EQ(errors_hooked_, 4);
    EXPECT_EQ(WrongTypeLines(), 0);
}

TEST_F(ScheduleTest, EachCheckReloadsRequestedSettings) {
    // Written by an outside editor with REFRESH; the loaded settings know
    // nothing of it yet.
    Write("ScheduleType", 1);
    Write("ScheduleH", 13);
    Write("ScheduleM", 0);
    Write("REFRESH", 1);
    EXPECT_TRUE(TickAt(LocalMs(0, 13, 0, 5)).scan_requested);
}

TEST_F(ScheduleTest, ThreadRequestsTheScheduledScanAndReturnsWhenStopIsSet) {
    Write("ScheduleType", 1);
    Write("ScheduleH", 4);
    Write("ScheduleM", 0);
    Load();
    clock_.Set(LocalMs(0, 4, 0, 0));
    std::atomic<int> result{-1};
    std::thread schedule([&] { result = ScheduleThread(context_, 5); });

    const int64_t deadline = platform::MonotonicMs() + 30000;
    bool requested = false;
    while (!requested && platform::MonotonicMs() < deadline) requested = context_.scan_request_event.Wait(1000);
    EXPECT_TRUE(requested);
    EXPECT_EQ(context_.scan_trigger, 2);

    context_.stop_event.Set();
    schedule.join();
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace tovak
