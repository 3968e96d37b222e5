// Windows-style events over a mutex and condition variable. Every waiter of
// WaitAny registers on each event it waits for, so a Set or Pulse can wake it.
#include "platform/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

// One lock for all events keeps WaitAny simple and atomic: a waiter checks
// all its events and sleeps under the same lock that Set and Pulse take.
std::mutex& EventsLock() {
    static std::mutex lock;
    return lock;
}

struct Waiter {
    std::condition_variable cv;
    int fired = -1;  // index of the event that released it by a pulse or set
};

}  // namespace

struct Event::Impl {
    bool manual = false;
    bool signalled = false;
    // Waiters with the index this event has in their list.
    std::vector<std::pair<Waiter*, int>> waiters;
};

Event::Event(bool manual_reset, bool initially_signalled) : impl_(std::make_shared<Impl>()) {
    impl_->manual = manual_reset;
    impl_->signalled = initially_signalled;
}

Event::~Event() = default;

namespace {

// Releases waiters of `e`; returns whether the signal was consumed by one.
bool ReleaseWaiters(Event::Impl& e) {
    bool consumed = false;
    for (auto& [waiter, index] : e.waiters) {
        if (waiter->fired >= 0) continue;
        waiter->fired = index;
        waiter->cv.notify_one();
        if (!e.manual) {
            consumed = true;
            break;
        }
    }
    return consumed;
}

}  // namespace

void Event::Set() {
    std::lock_guard<std::mutex> lock(EventsLock());
    if (ReleaseWaiters(*impl_)) return;  // an auto-reset event passed to one waiter
    impl_->signalled = true;
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(EventsLock());
    impl_->signalled = false;
}

void Event::Pulse() {
    std::lock_guard<std::mutex> lock(EventsLock());
    ReleaseWaiters(*impl_);
    impl_->signalled = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(EventsLock());
    return impl_->signalled;
}

bool Event::Wait(uint32_t timeout_ms) {
    std::vector<Event*> one{this};
    return WaitAny(one, timeout_ms) == 0;
}

int Event::WaitAny(const std::vector<Event*>& events, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(EventsLock());
    for (size_t i = 0; i < events.size(); ++i) {
        Impl& e = *events[i]->impl_;
        if (e.signalled) {
            if (!e.manual) e.signalled = false;
            return static_cast<int>(i);
        }
    }
    if (timeout_ms == 0) return kWaitTimeout;
    Waiter waiter;
    for (size_t i = 0; i < events.size(); ++i) events[i]->impl_->waiters.emplace_back(&waiter, static_cast<int>(i));
    auto pred = [&] { return waiter.fired >= 0; };
    if (timeout_ms == kInfinite) {
        waiter.cv.wait(lock, pred);
    } else {
        waiter.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
    }
    for (Event* event : events) {
        auto& list = event->impl_->waiters;
        list.erase(std::remove_if(list.begin(), list.end(), [&](auto& p) { return p.first == &waiter; }), list.end());
    }
    return waiter.fired >= 0 ? waiter.fired : kWaitTimeout;
}

}  // namespace platform
