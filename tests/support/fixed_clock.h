// A clock the tests set by hand, installed as the service clock for the
// lifetime of the object.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace tovak::testing {

class FixedClock : public platform::Clock {
public:
    explicit FixedClock(int64_t now_ms = 0, int64_t local_offset_ms = 0)
        : now_ms_(now_ms), offset_ms_(local_offset_ms) {
        platform::SetCurrentClock(this);
    }
    ~FixedClock() override { platform::SetCurrentClock(nullptr); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    int64_t NowMs() const override { return now_ms_; }
    int64_t LocalOffsetMs(int64_t) const override { return offset_ms_; }

    void Set(int64_t now_ms) { now_ms_ = now_ms; }

private:
    std::atomic<int64_t> now_ms_;
    int64_t offset_ms_;
};

}  // namespace tovak::testing
