// Time: the wall clock behind an interface tests can replace, local time and
// FILETIME conversions.
#pragma once

#include <cstdint>

namespace platform {

// Broken-down time, as SYSTEMTIME.
struct CivilTime {
    int year = 1970;
    int month = 1;        // 1..12
    int day_of_week = 4;  // 0 = Sunday
    int day = 1;          // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01 00:00:00 UTC.
    virtual int64_t NowMs() const = 0;
    // Offset of local time from UTC at `utc_ms`, in milliseconds.
    virtual int64_t LocalOffsetMs(int64_t utc_ms) const = 0;

    int64_t NowSeconds() const { return NowMs() / 1000; }
    CivilTime UtcNow() const;
    CivilTime LocalNow() const;
};

// The real clock.
Clock& SystemClock();

// The clock the service uses; the system clock unless a test installed
// another. Not thread-safe to change while the service runs.
Clock& CurrentClock();
void SetCurrentClock(Clock* clock);  // nullptr restores the system clock

CivilTime CivilFromMs(int64_t ms);
int64_t MsFromCivil(const CivilTime& t);

// FILETIME: 100-nanosecond intervals since 1601-01-01 UTC.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
inline int64_t FileTimeFromUnixMs(int64_t ms) { return ms * 10000 + kFileTimeUnixEpoch; }
inline int64_t UnixMsFromFileTime(int64_t ft) { return (ft - kFileTimeUnixEpoch) / 10000; }

// Sleeps the calling thread.
void SleepMs(uint32_t ms);
// A monotonic millisecond counter for deadlines.
int64_t MonotonicMs();

}  // namespace platform
