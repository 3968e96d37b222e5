#include "service/service_context.h"

#include "http/http_server.h"
#include "platform/file.h"
#include "scanning/network_provider.h"
#include "service/logs.h"
#include "service/search_gate.h"

namespace tovak {

ServiceContext::ServiceContext() {
    // The search gate exists from here on, open; the switches start on and the
    // mail text empty.
    WaitSearchGate(0);
    Switches() = LogSwitches{};
    ClearMailText();
}

ServiceContext::~ServiceContext() {
    StopAll();
    http_server.reset();
    SetNotificationSources(nullptr, nullptr);
    CloseLogs();
}

ServiceContext& Service() {
    static ServiceContext context;
    return context;
}

void ServiceContext::ReadScheduleSettings() {
    schedule.ScheduleType = main_profile.GetInt(kGeneralSection, "ScheduleType", 0);
    schedule.ScheduleDay = main_profile.GetInt(kGeneralSection, "ScheduleDay", 0);
    schedule.ScheduleH = main_profile.GetInt(kGeneralSection, "ScheduleH", 0);
    schedule.ScheduleM = main_profile.GetInt(kGeneralSection, "ScheduleM", 0);
    schedule.nofications_err_scheduletype = main_profile.GetInt(kGeneralSection, "nofications_err_scheduletype", 0);
    schedule.nofications_err_ScheduleDay = main_profile.GetInt(kGeneralSection, "nofications_err_ScheduleDay", 0);
    schedule.nofications_err_ScheduleH = main_profile.GetInt(kGeneralSection, "nofications_err_ScheduleH", 0);
    schedule.nofications_err_ScheduleM = main_profile.GetInt(kGeneralSection, "nofications_err_ScheduleM", 0);
}

void ServiceContext::ReadLogSwitches(bool all) {
    LogSwitches& switches = Switches();
    switches.access = main_profile.GetInt(kGeneralSection, "logaccess", 1) == 1;
    switches.error = main_profile.GetInt(kGeneralSection, "logerror", 1) == 1;
    switches.scan = main_profile.GetInt(kGeneralSection, "logscan", 1) == 1;
    if (all) {
        switches.service = main_profile.GetInt(kGeneralSection, "logservice", 1) == 1;
        switches.mails = main_profile.GetInt(kGeneralSection, "logmails", 1) == 1;
    }
}

bool ServiceContext::Initialize() {
    if (program_folder.empty()) program_folder = platform::ProgramFolder();
    if (!OpenLogs(program_folder)) return false;
    main_profile.OpenIn(program_folder);
    stats_profile.OpenIn(program_folder, "SearchRes");
    ReadLogSwitches(true);
    ReadScheduleSettings();
    if (!network) {
        network = CreateNetworkProvider(main_profile);
        if (!network) {
            LogError("Fatal error: the network setting \"" + main_profile.GetString(kGeneralSection, "network", "") +
                     "\" is not understood");
            return false;
        }
    }
    SetNotificationSources(&main_profile, [this] { return scan_state.load(); });

    http_server = std::make_unique<HttpServer>(*this);
    if (!http_server->Start(main_profile.GetInt(kGeneralSection, "serverport", kDefaultServerPort))) {
        LogError("Fatal error: HTTP Server creation error");
        http_server.reset();
        return false;
    }
    // The stop and request events were created unsignalled with the context.
    return true;
}

void ServiceContext::StopAll() {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    stop_event.Set();
    worker_thread.Join();
    if (http_server) http_server->Stop();
    stop_completed.Set();
}

void ReloadIfRequested(ServiceContext& context) {
    if (context.main_profile.GetInt(kGeneralSection, "REFRESH", 0) == 0) return;
    // Stays non-zero: every later call reloads again.
    context.main_profile.WriteInt(kGeneralSection, "REFRESH", 1);
    context.ReadLogSwitches(false);
    context.ReadScheduleSettings();
}

void RequestScan(ServiceContext& context) { context.scan_request_event.Pulse(); }
void RequestEnumeration(ServiceContext& context) { context.enumerate_request_event.Pulse(); }
void RequestStationSearch(ServiceContext& context) { context.station_search_request_event.Pulse(); }

}  // namespace tovak
