#include "platform/clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace platform {
namespace {

class RealClock : public Clock {
public:
    int64_t NowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    int64_t LocalOffsetMs(int64_t utc_ms) const override {
        time_t t = static_cast<time_t>(utc_ms / 1000);
        struct tm local;
        if (!localtime_r(&t, &local)) return 0;
        return static_cast<int64_t>(local.tm_gmtoff) * 1000;
    }
};

}  // namespace

Clock& SystemClock() {
    static RealClock clock;
    return clock;
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace platform
