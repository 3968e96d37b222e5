#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"

namespace {

using platform::Event;

constexpr uint32_t kLongWait = 10000;

// Pulses `event` until `released` reaches `count` or ten seconds passed; the
// waiters may not have begun waiting at the first pulses, which are then lost.
bool PulseUntil(Event& event, const std::atomic<int>& released, int count) {
    const int64_t deadline = platform::MonotonicMs() + 10000;
    while (released.load() < count) {
        if (platform::MonotonicMs() > deadline) return false;
        event.Pulse();
        std::this_thread::yield();
    }
    return true;
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
    Event event(true, true);
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0)) << "a wait does not consume a manual-reset signal";
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(kLongWait));
    EXPECT_TRUE(event.IsSet());
}

TEST(EventTest, AutoResetSignalIsTakenByOneWait) {
    Event event(false, true);
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.IsSet()) << "looking at the state must not take the signal";
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Set();  // signals do not add up
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, SetFromAnotherThreadWakesAWaiter) {
    for (bool manual : {true, false}) {
        Event event(manual, false);
        std::atomic<bool> woke{false};
        platform::Thread waiter;
        ASSERT_TRUE(waiter.Start([&] { woke = event.Wait(); }));
        event.Set();
        waiter.Join();
        EXPECT_TRUE(woke) << "manual " << manual;
        EXPECT_EQ(event.IsSet(), manual) << "an auto-reset signal went to the waiter";
    }
}

TEST(EventTest, PulseWithoutWaitersIsLost) {
    for (bool manual : {true, false}) {
        for (bool initially : {true, false}) {
            Event event(manual, initially);
            event.Pulse();
            EXPECT_FALSE(event.IsSet()) << "manual " << manual << " initially " << initially;
            EXPECT_FALSE(event.Wait(0)) << "manual " << manual << " initially " << initially;
        }
    }
}

TEST(EventTest, PulseReleasesWaitersOfAManualResetEventAndLeavesItUnsignalled) {
    Event event(true, false);
    constexpr int kWaiters = 3;
    std::atomic<int> released{0};
    std::vector<std::unique_ptr<platform::Thread>> threads;
    for (int i = 0; i < kWaiters; ++i) {
        threads.push_back(std::make_unique<platform::Thread>());
        ASSERT_TRUE(threads.back()->Start([&] {
            if (event.Wait(60000)) ++released;
        }));
    }
    ASSERT_TRUE(PulseUntil(event, released, kWaiters));
    for (auto& thread : threads) thread->Join();
    EXPECT_EQ(released.load(), kWaiters);
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, PulseOfAnAutoResetEventReleasesOneWaiterAtATime) {
    Event event(false, false);
    constexpr int kWaiters = 2;
    std::atomic<int> released{0};
    std::vector<std::unique_ptr<platform::Thread>> threads;
    for (int i = 0; i < kWaiters; ++i) {
        threads.push_back(std::make_unique<platform::Thread>());
        ASSERT_TRUE(threads.back()->Start([&] {
            if (event.Wait(60000)) ++released;
        }));
    }
    ASSERT_TRUE(PulseUntil(event, released, 1));
    EXPECT_FALSE(event.IsSet());
    ASSERT_TRUE(PulseUntil(event, released, kWaiters));
    for (auto& thread : threads) thread->Join();
    EXPECT_EQ(released.load(), kWaiters);
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, WaitAnyPrefersTheEarliestSignalledEvent) {
    Event stop(true, false), scan(false, false), enumerate(false, false);
    const std::vector<Event*> events{&stop, &scan, &enumerate};
    EXPECT_EQ(Event::WaitAny(events, 20), platform::kWaitTimeout);

    enumerate.Set();
    scan.Set();
    EXPECT_EQ(Event::WaitAny(events, 0), 1);
    EXPECT_TRUE(enumerate.IsSet()) << "only the winner's signal is taken";
    EXPECT_EQ(Event::WaitAny(events, 0), 2);
    EXPECT_EQ(Event::WaitAny(events, 0), platform::kWaitTimeout);

    scan.Set();
    stop.Set();
    EXPECT_EQ(Event::WaitAny(events, 0), 0);
    EXPECT_EQ(Event::WaitAny(events, 0), 0) << "a manual-reset winner stays signalled";
    EXPECT_TRUE(scan.IsSet());

    // The same event listed twice still counts in its first place.
    stop.Reset();
    EXPECT_EQ(Event::WaitAny({&enumerate, &enumerate, &scan}, 0), 2);
}

TEST(EventTest, WaitAnyWakesForAnEventSetLater) {
    Event first(false, false), second(false, false);
    std::atomic<int> which{-2};
    platform::Thread waiter;
    ASSERT_TRUE(waiter.Start([&] { which = Event::WaitAny({&first, &second}); }));
    second.Set();
    waiter.Join();
    EXPECT_EQ(which.load(), 1);
    EXPECT_FALSE(second.IsSet());
    EXPECT_FALSE(first.IsSet());
}

TEST(EventTest, WaitAnyIsReleasedByAPulse) {
    Event stop(true, false), scan(false, false);
    std::atomic<int> released{0};
    std::atomic<int> which{-2};
    platform::Thread waiter;
    ASSERT_TRUE(waiter.Start([&] {
        which = Event::WaitAny({&stop, &scan}, 60000);
        ++released;
    }));
    ASSERT_TRUE(PulseUntil(scan, released, 1));
    waiter.Join();
    EXPECT_EQ(which.load(), 1);
    EXPECT_FALSE(scan.IsSet());
}

}  // namespace
