// The state the subsystems of the service share: the two profiles, the
// schedule settings, the stop and request events, the scan state and the
// scan request fields. The service program's ServiceContext (service/) is
// this state with the HTTP server and the start and stop sequences.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/profile.h"
#include "base/progress_list.h"
#include "platform/file_watch.h"
#include "platform/network.h"
#include "platform/share_reader.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace tovak {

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
using settings::kGeneralSection;
constexpr int kDefaultServerPort = 2000;

class ClusterSender;

class ServiceState {
public:
    ServiceState();
    virtual ~ServiceState();
    ServiceState(const ServiceState&) = delete;
    ServiceState& operator=(const ServiceState&) = delete;

    // The program folder that holds Tovak.ini, the logs and the database
    // folder; resolved by Initialize unless set before (tests).
    std::string program_folder;

    Profile main_profile;   // Tovak.ini
    Profile stats_profile;  // SearchRes.ini
    ScheduleSettings schedule;
    // What decides, for every logged error, whether the errors notification
    // is due at once (the mail thread's error observer): the schedule kind
    // and whether it waits while a scan runs (nofications_err_shdl_scan
    // "on"). Kept with the schedule by ReadScheduleSettings.
    struct ErrorsTrigger {
        std::atomic<int> schedule_type{0};
        std::atomic<bool> wait_for_scan{false};
    } errors_trigger;

    platform::Event stop_event{true, false};
    platform::Event scan_request_event{false, false};
    platform::Event enumerate_request_event{false, false};
    platform::Event station_search_request_event{false, false};
    // Set when the stop sequence has completed.
    platform::Event stop_completed{true, false};

    // Sends the live database to the cluster after each commit (null when
    // the service was not initialized: tests of single pages).
    ClusterSender* cluster_sender = nullptr;

    platform::Thread worker_thread;    // console mode only
    platform::Thread schedule_thread;  // started by the worker loop

    // ScanState: 1 while a scan, an enumeration or a station search runs; 0
    // idle or after a successful scan; -1 after a scan with any other outcome.
    std::atomic<int> scan_state{0};
    // The port the HTTPS listener serves (0: none).
    std::atomic<int> secure_port{0};

    // The network the scanner reads; created by Initialize from the GENERAL
    // key "network" unless set before (tests).
    std::unique_ptr<platform::NetworkProvider> network;
    // The reader of that network's files with a person's own account ("Open",
    // docs/private-shares.md); made by Initialize with the network unless
    // set before (tests).
    std::unique_ptr<platform::ShareReader> share_reader;

    // The lines the scan page shows while the worker runs something.
    ProgressList progress;

    // Set by a page together with its request; cleared when the worker starts
    // the operation.
    std::atomic<bool> request_flag{false};

    // Scan request details (set by the requester before RequestScan).
    // Trigger: 0 scan requested on a page, 1 rescan of one station requested
    // on a page, 2 daily schedule, 3 weekly schedule.
    std::atomic<int> scan_trigger{0};
    std::mutex request_mutex;  // guards the request texts below
    std::string requested_station;  // at most 259 bytes; empty for all stations
    std::string requesting_host;
    std::string requesting_address;

    // Station search request (at most 259 bytes each) and its result code.
    std::string station_search_name;
    std::string station_search_user;
    std::string station_search_password;
    std::atomic<uint32_t> station_search_result{0};

    // Counters of the running scan (reset when a scan starts). Files and
    // folders are counted by the database's AddItem (FileDatabase::FilesAdded
    // and FoldersAdded); the items counter is the scan's own.
    std::atomic<int64_t> scan_items{0};
    // Folder listings one share walk keeps in flight (its own included); set
    // by the scan from its settings, 1 in a walk outside a scan.
    std::atomic<int> scan_listings_per_station{1};
    // Items the running scan left out because their path does not fit a
    // record.
    std::atomic<int64_t> scan_left_out{0};
    // The progress base the scan page uses for its count animation: a
    // position in the last progress entry's text (0: none) and the items
    // count at that moment.
    std::atomic<size_t> progress_base_position{0};
    std::atomic<int64_t> progress_base_items{0};

    // What ReloadIfRequested knows of REFRESH without reading Tovak.ini: a
    // change watch on the file, and whether REFRESH was 0 when the file was
    // last read and no change of it has come since. `known_zero` is read
    // without the mutex (while it holds and no change waits, REFRESH is 0);
    // the rest is used under the mutex.
    struct RefreshCheck {
        std::mutex mutex;
        platform::FileChangeWatch watch;
        std::string watched_path;
        bool watching = false;  // false: the file is read every time
        std::atomic<bool> known_zero{false};
    };
    RefreshCheck refresh_check;

    // Reads the eight schedule keys of "GENERAL" (default 0) and the errors
    // trigger.
    void ReadScheduleSettings();
    // Reads the log switches (`all` also reads logservice and logmails) and
    // the log size limit with the count of files kept.
    void ReadLogSwitches(bool all);
};

// Re-reads the settings an outside editor may have changed, when REFRESH asks.
// Tovak.ini is read only when it has changed since it last showed REFRESH as
// 0 (or cannot be watched): a write by any process is seen by the next call.
void ReloadIfRequested(ServiceState& context);

void RequestScan(ServiceState& context);
void RequestEnumeration(ServiceState& context);
void RequestStationSearch(ServiceState& context);

// Work that a page starts on the worker loop.
struct PageWorkRequest {
    enum class Kind { kScan, kEnumeration, kStationSearch };
    Kind kind = Kind::kScan;
    std::string station;            // scan: the one station to rescan, empty for all
    std::string requesting_host;    // who asked (the scan log names them)
    std::string requesting_address;
    // Station search: the computer name (upper case) and the account to try.
    std::string search_name;
    std::string search_user;
    std::string search_password;
};

// Starts a scan or an enumeration for a page, only when nothing runs:
// ScanState moves from any other value to 1 in one step (so two pages
// cannot both start), the request flag is set, the progress list emptied
// (a scan's first line "scanning process started"), the request details
// stored, and the request event is set and stays set until the worker loop
// takes it, so a request made between two operations of the worker is not
// lost. A station search stores its name and account, shows the line
// `searching station "NAME"` and writes the scan-log line. Answers false,
// changing nothing, while something runs.
bool StartPageWork(ServiceState& context, const PageWorkRequest& request);

}  // namespace tovak
