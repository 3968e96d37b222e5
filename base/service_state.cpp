#include "base/service_state.h"

#include <algorithm>

#include "base/logs.h"
#include "base/search_gate.h"

namespace tovak {

ServiceState::ServiceState() {
    // The search gate exists from here on, open; the switches start on.
    WaitSearchGate(0);
    Switches() = LogSwitches{};
}

ServiceState::~ServiceState() { CloseLogs(); }

void ServiceState::ReadScheduleSettings() {
    schedule.ScheduleType = main_profile.ReadInt(settings::kScheduleType);
    schedule.ScheduleDay = main_profile.ReadInt(settings::kScheduleDay);
    schedule.ScheduleH = main_profile.ReadInt(settings::kScheduleHour);
    schedule.ScheduleM = main_profile.ReadInt(settings::kScheduleMinute);
    schedule.nofications_err_scheduletype = main_profile.ReadInt(settings::kErrorsScheduleType);
    schedule.nofications_err_ScheduleDay = main_profile.ReadInt(settings::kErrorsScheduleDay);
    schedule.nofications_err_ScheduleH = main_profile.ReadInt(settings::kErrorsScheduleHour);
    schedule.nofications_err_ScheduleM = main_profile.ReadInt(settings::kErrorsScheduleMinute);
    errors_trigger.schedule_type = schedule.nofications_err_scheduletype;
    errors_trigger.wait_for_scan = main_profile.Read(settings::kErrorsAfterScan) == "on";
}

void ServiceState::ReadLogSwitches(bool all) {
    LogSwitches& switches = Switches();
    switches.access = main_profile.ReadInt(settings::kLogAccess) == 1;
    switches.error = main_profile.ReadInt(settings::kLogError) == 1;
    switches.scan = main_profile.ReadInt(settings::kLogScan) == 1;
    if (all) {
        switches.service = main_profile.ReadInt(settings::kLogService) == 1;
        switches.mails = main_profile.ReadInt(settings::kLogMails) == 1;
    }
    const auto read_clamped = [this](const settings::Key& key) {
        return std::clamp(main_profile.ReadInt(key), key.min, key.max);
    };
    SetLogSizeLimit(static_cast<uint64_t>(read_clamped(settings::kLogSizeLimit)) << 20,
                    read_clamped(settings::kLogRotatedFiles));
}

namespace {

// Reads REFRESH unless the watch shows that Tovak.ini has not changed since it
// last held 0.
//
// Every request asks, so the common answer takes no lock: REFRESH was 0 and
// no change of any file of the folder waits. A change is queued before the
// writing call returns, and the thread that takes it has cleared
// `known_zero` before taking it, so a caller after an outside write either
// finds the change waiting or `known_zero` cleared, and reads the file.
// Tovak.ini stays in one place while the service runs.
int ReadRefresh(ServiceState& context) {
    ServiceState::RefreshCheck& check = context.refresh_check;
    if (check.known_zero.load() && !check.watch.AnyChangeWaiting()) return 0;
    std::lock_guard<std::mutex> lock(check.mutex);
    const std::string& path = context.main_profile.Path();
    if (path.empty()) return context.main_profile.ReadInt(settings::kRefresh);
    bool was_zero = check.known_zero.exchange(false);
    if (check.watched_path != path) {
        // Watching starts before the read, so no write after the read is lost.
        was_zero = false;
        check.watched_path = path;
        check.watching = check.watch.Start(path);
    } else if (check.watching && check.watch.TakeChanges()) {
        was_zero = false;
    }
    if (was_zero) {
        // Only other files of the folder changed (a log, the lock file).
        check.known_zero.store(true);
        return 0;
    }
    const int value = context.main_profile.ReadInt(settings::kRefresh);
    check.known_zero.store(value == 0 && check.watching);
    return value;
}

}  // namespace

void ReloadIfRequested(ServiceState& context) {
    if (ReadRefresh(context) == 0) return;
    // Stays non-zero: every later call reloads again.
    context.main_profile.WriteInt(settings::kRefresh, 1);
    context.ReadLogSwitches(false);
    context.ReadScheduleSettings();
}

void RequestScan(ServiceState& context) { context.scan_request_event.Pulse(); }
void RequestEnumeration(ServiceState& context) { context.enumerate_request_event.Pulse(); }
void RequestStationSearch(ServiceState& context) { context.station_search_request_event.Pulse(); }

bool StartPageWork(ServiceState& context, const PageWorkRequest& request) {
    int state = context.scan_state.load();
    do {
        if (state == 1) return false;
    } while (!context.scan_state.compare_exchange_weak(state, 1));
    context.request_flag = true;
    context.progress.Clear();
    if (request.kind == PageWorkRequest::Kind::kEnumeration) {
        context.enumerate_request_event.Set();
        return true;
    }
    if (request.kind == PageWorkRequest::Kind::kStationSearch) {
        {
            std::lock_guard<std::mutex> lock(context.request_mutex);
            context.station_search_name = request.search_name.substr(0, 259);
            context.station_search_user = request.search_user.substr(0, 259);
            context.station_search_password = request.search_password.substr(0, 259);
        }
        const std::string name = request.search_name.substr(0, 259);
        context.progress.Append("", "searching station \"" + name + "\"");
        LogScan("Searching station \"" + name + "\"");
        context.station_search_request_event.Set();
        return true;
    }
    context.progress.Append("scanning process started", " ");
    {
        std::lock_guard<std::mutex> lock(context.request_mutex);
        context.requested_station = request.station.substr(0, 259);
        context.requesting_host = request.requesting_host.substr(0, 259);
        context.requesting_address = request.requesting_address.substr(0, 259);
    }
    context.scan_trigger = request.station.empty() ? 0 : 1;
    context.scan_request_event.Set();
    return true;
}

}  // namespace tovak
