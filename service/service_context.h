// The one process-wide object of the service program: it owns the HTTP
// server, the two profiles, the schedule settings, the stop and request
// events and the scan state, and runs the start and stop sequences.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sync.h"
#include "platform/thread.h"
#include "service/profile.h"

namespace tovak {

class HttpServer;

struct ScheduleSettings {
    int ScheduleType = 0;
    int ScheduleDay = 0;
    int ScheduleH = 0;
    int ScheduleM = 0;
    int nofications_err_scheduletype = 0;
    int nofications_err_ScheduleDay = 0;
    int nofications_err_ScheduleH = 0;
    int nofications_err_ScheduleM = 0;
};

constexpr const char* kServiceName = "Tovak";
constexpr const char* kGeneralSection = "GENERAL";
constexpr int kDefaultServerPort = 2000;

class ServiceContext {
public:
    ServiceContext();
    ~ServiceContext();
    ServiceContext(const ServiceContext&) = delete;
    ServiceContext& operator=(const ServiceContext&) = delete;

    // The program folder that holds Tovak.ini, the logs and the database
    // folder; resolved by Initialize unless set before (tests).
    std::string program_folder;

    Profile main_profile;   // Tovak.ini
    Profile stats_profile;  // SearchRes.ini
    ScheduleSettings schedule;

    platform::Event stop_event{true, false};
    platform::Event scan_request_event{false, false};
    platform::Event enumerate_request_event{false, false};
    platform::Event station_search_request_event{false, false};
    // Set when the stop sequence has completed.
    platform::Event stop_completed{true, false};

    platform::Thread worker_thread;    // console mode only
    platform::Thread schedule_thread;  // started by the worker loop

    std::unique_ptr<HttpServer> http_server;

    // 0 idle; above 0 while a scan or another worker operation runs.
    std::atomic<int> scan_state{0};

    // Reads the eight schedule keys of "GENERAL" (default 0).
    void ReadScheduleSettings();
    // Reads the log switches; `all` also reads logservice and logmails.
    void ReadLogSwitches(bool all);

    // The start sequence: logs, profiles, switches and schedules, the HTTP
    // server. False when a log cannot be opened or the server cannot start.
    bool Initialize();
    // The stop sequence; runs once even when called from two threads.
    void StopAll();

private:
    std::mutex stop_mutex_;
    bool stopped_ = false;
};

// The process-wide instance.
ServiceContext& Service();

// Re-reads the settings an outside editor may have changed, when REFRESH asks.
void ReloadIfRequested(ServiceContext& context);

void RequestScan(ServiceContext& context);
void RequestEnumeration(ServiceContext& context);
void RequestStationSearch(ServiceContext& context);

}  // namespace tovak
