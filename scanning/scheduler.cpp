#include "scanning/scheduler.h"

#include <mutex>
#include <string>

#include "base/logs.h"
#include "base/service_state.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace tovak {

namespace {

constexpr const char* kWrongScheduleType = "Error: Wrong scanning schedule type";

// Whether a daily or weekly schedule falls on the local time `now`.
bool Due(int type, int day, int hour, int minute, const platform::CivilTime& now) {
    if (now.hour != hour || now.minute != minute) return false;
    return type == kScheduleDaily || ScheduleDayMatches(day, now.day_of_week);
}

bool KnownType(int type) { return type == kScheduleNone || type == kScheduleDaily || type == kScheduleWeekly; }

}  // namespace

bool ScheduleDayMatches(int setting, int system_weekday) {
    if (setting >= 0 && setting <= 5) return system_weekday == setting + 1;
    if (setting == 6) return system_weekday == 0;
    return false;
}

ScheduleCheck ScheduleTick(ServiceState& context) {
    ScheduleCheck check;
    ReloadIfRequested(context);
    const platform::CivilTime now = platform::CurrentClock().LocalNow();
    const ScheduleSettings& s = context.schedule;

    const int scan_type = s.ScheduleType;
    if (!KnownType(scan_type)) {
        LogError(kWrongScheduleType);
    } else if (scan_type != kScheduleNone && Due(scan_type, s.ScheduleDay, s.ScheduleH, s.ScheduleM, now)) {
        context.scan_trigger = scan_type == kScheduleDaily ? 2 : 3;
        {
            // A scheduled scan covers every station: a station name left by
            // a page request that was lost must not narrow it.
            std::lock_guard<std::mutex> lock(context.request_mutex);
            context.requested_station.clear();
            context.requesting_host.clear();
            context.requesting_address.clear();
        }
        RequestScan(context);
        check.scan_requested = true;
    }

    const int err_type = s.nofications_err_scheduletype;
    if (!KnownType(err_type)) {
        LogError(kWrongScheduleType);
    } else if (err_type != kScheduleNone &&
               Due(err_type, s.nofications_err_ScheduleDay, s.nofications_err_ScheduleH,
                   s.nofications_err_ScheduleM, now)) {
        // The file is asked again: an outside editor may have switched the
        // schedule off since the last reload.
        Profile& ini = context.main_profile;
        if (ini.ReadInt(settings::kErrorsScheduleType) == err_type) {
            const bool wait_for_scan = ini.Read(settings::kErrorsAfterScan) == "on";
            if (!(wait_for_scan && context.scan_state > 0)) {
                NotifyHook(kNotifyErrors);
                check.errors_notified = true;
            }
        }
    }
    return check;
}

int ScheduleThread(ServiceState& context, uint32_t interval_ms) {
    // Started from the idle worker loop; the checks run at normal priority.
    platform::SetCurrentThreadPriority(platform::kPriorityNormal);
    while (!context.stop_event.Wait(interval_ms)) ScheduleTick(context);
    return 0;
}

}  // namespace tovak
