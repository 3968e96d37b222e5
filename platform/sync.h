// Events with the Windows semantics the service relies on, and a mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr int kWaitTimeout = -1;

class Event {
public:
    // Manual-reset: stays signalled until Reset. Auto-reset: a successful wait
    // consumes the signal.
    Event(bool manual_reset, bool initially_signalled);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Releases the threads waiting now (all of them for a manual-reset event,
    // one for an auto-reset event) and leaves the event unsignalled. A pulse
    // with nobody waiting is lost.
    void Pulse();
    // True when signalled within `timeout_ms` (kInfinite: no limit).
    bool Wait(uint32_t timeout_ms = kInfinite);
    bool IsSet() const;

    // Waits for the first of `events` that is signalled; when several are,
    // the earliest in the list wins. Returns its index, or kWaitTimeout.
    static int WaitAny(const std::vector<Event*>& events, uint32_t timeout_ms = kInfinite);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
