// The service control manager: registering, starting, stopping and deleting a
// service, and the dispatcher that runs a service's entry point under it.
//
// Windows: the real service control manager. Linux: systemd, with units in
// /etc/systemd/system (or TOVAK_SYSTEMD_UNIT_DIR), `systemctl` for control and
// the sd_notify protocol for status reports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum ServiceState : uint32_t {
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
    kServiceContinuePending = 5,
    kServicePausePending = 6,
    kServicePaused = 7,
};

constexpr uint32_t kServiceWin32OwnProcess = 0x10;
constexpr uint32_t kServiceControlStop = 1;
constexpr uint32_t kServiceControlInterrogate = 4;
constexpr uint32_t kServiceAcceptStop = 1;

struct ServiceStatus {
    uint32_t service_type = kServiceWin32OwnProcess;
    uint32_t current_state = kServiceStopped;
    uint32_t controls_accepted = 0;
    uint32_t win32_exit_code = 0;
    uint32_t service_specific_exit_code = 0;
    uint32_t checkpoint = 0;
    uint32_t wait_hint = 0;
    uint32_t process_id = 0;  // of a running service (QueryServiceState); 0 when none
};

// A handle of the service control manager or of one service. Failures set
// LastError().
class ServiceHandle {
public:
    ServiceHandle();
    ~ServiceHandle();
    ServiceHandle(ServiceHandle&&) noexcept;
    ServiceHandle& operator=(ServiceHandle&&) noexcept;
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    bool Valid() const;
    void Close();

    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Opens the local service control manager with full access.
bool OpenServiceManager(ServiceHandle* manager);
// Creates an own-process, automatically started service with normal error
// control. `password` may be null (none passed). `dependencies` names the
// services it starts after (Windows; systemd units wait for the network).
bool CreateOwnProcessService(ServiceHandle& manager, const std::string& name,
                             const std::string& binary_path, const std::string& account,
                             const char* password, ServiceHandle* service,
                             const std::vector<std::string>& dependencies = {});
bool OpenNamedService(ServiceHandle& manager, const std::string& name, ServiceHandle* service);
bool StartNamedService(ServiceHandle& service);
// Sends the stop control; false when the service refuses it (not running...).
bool StopNamedService(ServiceHandle& service, ServiceStatus* status);
bool QueryServiceState(ServiceHandle& service, ServiceStatus* status);
// The command line the service runs, as registered (a path with blanks in
// quotes); and a new program path for it, quoted when it holds blanks. The
// account and start type stay.
bool ServiceCommandLine(ServiceHandle& service, std::string* command_line);
bool SetServiceBinaryPath(ServiceHandle& service, const std::string& binary_path);
bool DeleteNamedService(ServiceHandle& service);

// The process's side: runs the dispatcher for one service. Blocks until the
// service has stopped. Returns false at once (LastError 1063) when the process
// was not started by the service control manager.
bool RunServiceDispatcher(const std::string& name,
                          std::function<void(const std::vector<std::string>&)> service_main);

// Registers the control handler of the running service (called by the
// service's entry point). The handler runs on the dispatcher's thread.
bool RegisterServiceControlHandler(const std::string& name,
                                   std::function<void(uint32_t control)> handler);
// Sends a status report for the registered service.
bool SendServiceStatus(const ServiceStatus& status);

}  // namespace platform
