// The system clock on Windows: the system time as FILETIME, the local offset
// from the time zone rules in force at the given moment, and the tick count.
#include "platform/clock.h"

#include <windows.h>

namespace platform {

namespace {

int64_t FromFileTime(const FILETIME& ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                                ft.dwLowDateTime);
}

FILETIME ToFileTime(int64_t value) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
    return ft;
}

class WindowsClock : public Clock {
public:
    int64_t NowMs() const override {
        FILETIME now;
        ::GetSystemTimeAsFileTime(&now);
        return UnixMsFromFileTime(FromFileTime(now));
    }

    int64_t LocalOffsetMs(int64_t utc_ms) const override {
        // Whole seconds; the local time of the same instant gives the offset,
        // with the daylight saving rule of that date.
        int64_t utc_ft = FileTimeFromUnixMs(utc_ms - utc_ms % 1000);
        FILETIME utc_file = ToFileTime(utc_ft);
        SYSTEMTIME utc_system, local_system;
        FILETIME local_file;
        if (!::FileTimeToSystemTime(&utc_file, &utc_system) ||
            !::SystemTimeToTzSpecificLocalTime(nullptr, &utc_system, &local_system) ||
            !::SystemTimeToFileTime(&local_system, &local_file)) {
            TIME_ZONE_INFORMATION zone;
            DWORD id = ::GetTimeZoneInformation(&zone);
            LONG bias = zone.Bias;
            if (id == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
            else if (id == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
            return -static_cast<int64_t>(bias) * 60000;
        }
        return (FromFileTime(local_file) - utc_ft) / 10000;
    }
};

}  // namespace

Clock& SystemClock() {
    static WindowsClock clock;
    return clock;
}

void SleepMs(uint32_t ms) { ::Sleep(ms); }

int64_t MonotonicMs() { return static_cast<int64_t>(::GetTickCount64()); }

}  // namespace platform
