// The schedule thread: every 20 seconds it reloads the settings on request,
// expires idle web sessions and compares the local time with the scan
// schedule and the errors-mail schedule.
#pragma once

#include <cstdint>

namespace tovak {

class ServiceState;

constexpr uint32_t kScheduleIntervalMs = 20000;

// Schedule types of "ScheduleType" and "nofications_err_scheduletype".
enum ScheduleKind { kScheduleNone = 0, kScheduleDaily = 1, kScheduleWeekly = 2 };

// A schedule weekday setting (0 Monday ... 5 Saturday, 6 Sunday) against the
// system weekday (0 Sunday ... 6 Saturday); any other setting never matches.
bool ScheduleDayMatches(int setting, int system_weekday);

// What one check did.
struct ScheduleCheck {
    bool scan_requested = false;   // a scheduled scan was requested
    bool errors_notified = false;  // the errors notification was announced
};

// One check of the schedule thread at the local time of the current clock.
ScheduleCheck ScheduleTick(ServiceState& context);

// The thread procedure: a check every `interval_ms` until the stop event is
// set; returns 0.
int ScheduleThread(ServiceState& context, uint32_t interval_ms = kScheduleIntervalMs);

}  // namespace tovak
