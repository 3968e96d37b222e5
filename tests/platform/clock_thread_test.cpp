#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

TEST(SystemClockTest, AgreesWithTheStandardClock) {
    const int64_t standard = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const int64_t ours = platform::SystemClock().NowMs();
    EXPECT_LT(std::llabs(ours - standard), 5000);
}

TEST(SystemClockTest, LocalOffsetIsWholeQuarterHoursWithinADay) {
    // The zone is the machine's, so only the form of the offset is known:
    // milliseconds, whole quarter hours, at most 14 hours.
    const platform::Clock& clock = platform::SystemClock();
    // Now, a winter and a summer noon.
    for (int64_t at : {clock.NowMs(), int64_t{1736942400000}, int64_t{1752580800000}}) {
        const int64_t offset = clock.LocalOffsetMs(at);
        EXPECT_EQ(offset % (15 * 60000), 0) << at;
        EXPECT_LE(std::llabs(offset), 14 * 3600000LL) << at;
    }
}

TEST(SystemClockTest, MonotonicCounterNeverGoesBack) {
    int64_t last = platform::MonotonicMs();
    for (int i = 0; i < 1000; ++i) {
        const int64_t now = platform::MonotonicMs();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(ThreadTest, RunsTheBodyAndJoins) {
    platform::Event release(true, false);
    std::atomic<bool> done{false};
    platform::Thread thread;
    EXPECT_FALSE(thread.Running());
    ASSERT_TRUE(thread.Start([&] {
        release.Wait();
        done = true;
    }));
    EXPECT_TRUE(thread.Running());
    release.Set();
    thread.Join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(thread.Running());
}

TEST(ThreadTest, AThreadMayReleaseItsOwnThreadObject) {
    // The thread outlives this test's locals, so what it touches last is its own.
    auto done = std::make_shared<platform::Event>(true, false);
    platform::Event started(true, false);
    auto owner = std::make_unique<platform::Thread>();
    platform::Thread* self = owner.get();
    ASSERT_TRUE(self->Start([&started, &owner, done] {
        started.Wait();
        owner.reset();  // joins from inside: must not wait for itself
        done->Set();
    }));
    started.Set();
    EXPECT_TRUE(done->Wait(10000));
}

TEST(ThreadTest, LoweredPriorityIsReportedBack) {
    int seen = 99;
    bool set = false;
    platform::Thread thread;
    ASSERT_TRUE(thread.Start([&] {
        set = platform::SetCurrentThreadPriority(platform::kPriorityBelowNormal);
        seen = platform::CurrentThreadPriority();
    }));
    thread.Join();
    EXPECT_TRUE(set);
    EXPECT_EQ(seen, platform::kPriorityBelowNormal);
}

}  // namespace
