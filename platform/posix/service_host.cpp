// The service control manager on Linux is systemd. Services are unit files
// (Type=notify) controlled with systemctl; a running service reports its
// state over the sd_notify socket and receives the stop control as SIGTERM.
#include "platform/service_host.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/error.h"
#include "platform/file.h"

extern char** environ;

namespace platform {

struct ServiceHandle::Impl {
    std::string unit_folder;  // the manager
    std::string name;         // a service
};

ServiceHandle::ServiceHandle() = default;
ServiceHandle::~ServiceHandle() = default;
ServiceHandle::ServiceHandle(ServiceHandle&&) noexcept = default;
ServiceHandle& ServiceHandle::operator=(ServiceHandle&&) noexcept = default;
bool ServiceHandle::Valid() const { return impl != nullptr; }
void ServiceHandle::Close() { impl.reset(); }

namespace {

std::string UnitFolder() {
    if (const char* env = std::getenv("TOVAK_SYSTEMD_UNIT_DIR")) return env;
    return "/etc/systemd/system";
}

std::string UnitPath(const ServiceHandle::Impl& impl) { return JoinPath(impl.unit_folder, impl.name + ".service"); }

// Runs systemctl with fixed arguments (no shell); returns its exit status,
// or -1 when it could not be run. Its output is captured into *output.
int Systemctl(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::vector<std::string> argv_storage{"systemctl"};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    std::string text;
    if (rc == 0) {
        char buffer[512];
        ssize_t n;
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ActiveState(const std::string& name) {
    std::string out;
    if (Systemctl({"show", "-p", "ActiveState", "--value", name + ".service"}, &out) != 0) return std::string();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

uint32_t StateFromActive(const std::string& active) {
    if (active == "active" || active == "reloading") return kServiceRunning;
    if (active == "activating") return kServiceStartPending;
    if (active == "deactivating") return kServiceStopPending;
    return kServiceStopped;
}

}  // namespace

bool OpenServiceManager(ServiceHandle* manager) {
    const std::string folder = UnitFolder();
    if (!FolderExists(folder)) {
        SetLastError(kErrorPathNotFound);
        return false;
    }
    if (access(folder.c_str(), W_OK) != 0) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    manager->impl = std::make_unique<ServiceHandle::Impl>();
    manager->impl->unit_folder = folder;
    return true;
}

bool CreateOwnProcessService(ServiceHandle& manager, const std::string& name, const std::string& binary_path,
                             const std::string& account, const char* /*password*/, ServiceHandle* service,
                             const std::vector<std::string>& /*dependencies*/) {
    // systemd starts the service as the account itself; it needs no password.
    ServiceHandle::Impl impl{manager.impl->unit_folder, name};
    const std::string path = UnitPath(impl);
    if (FileExists(path)) {
        SetLastError(kErrorServiceExists);
        return false;
    }
    if (binary_path.find_first_of("\n\r") != std::string::npos || account.find_first_of("\n\r") != std::string::npos) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::string folder = binary_path.substr(0, binary_path.find_last_of('/'));
    std::string unit =
        "[Unit]\nDescription=" + name + " LAN file search\nAfter=network-online.target\nWants=network-online.target\n\n"
        "[Service]\nType=notify\nNotifyAccess=main\nExecStart=\"" + binary_path + "\"\nWorkingDirectory=" + folder +
        "\nKillSignal=SIGTERM\nTimeoutStopSec=120\n";
    if (!account.empty() && account != "LocalSystem" && account != ".\\LocalSystem") unit += "User=" + account + "\n";
    unit += "\n[Install]\nWantedBy=multi-user.target\n";
    File file;
    if (!file.Open(path, FileAccess::kWrite, FileCreation::kCreateNew) || !file.Write(unit.data(), unit.size())) {
        return false;
    }
    file.Close();
    Systemctl({"daemon-reload"});
    if (Systemctl({"enable", name + ".service"}) != 0) {
        RemoveFile(path);
        SetLastError(kErrorFailedServiceControllerConnect);
        return false;
    }
    service->impl = std::make_unique<ServiceHandle::Impl>(impl);
    return true;
}

bool OpenNamedService(ServiceHandle& manager, const std::string& name, ServiceHandle* service) {
    ServiceHandle::Impl impl{manager.impl->unit_folder, name};
    if (!FileExists(UnitPath(impl))) {
        SetLastError(kErrorServiceDoesNotExist);
        return false;
    }
    service->impl = std::make_unique<ServiceHandle::Impl>(impl);
    return true;
}

bool StartNamedService(ServiceHandle& service) {
    if (StateFromActive(ActiveState(service.impl->name)) == kServiceRunning) {
        SetLastError(kErrorServiceAlreadyRunning);
        return false;
    }
    if (Systemctl({"start", service.impl->name + ".service"}) != 0) {
        SetLastError(kErrorFailedServiceControllerConnect);
        return false;
    }
    return true;
}

bool StopNamedService(ServiceHandle& service, ServiceStatus* status) {
    const uint32_t state = StateFromActive(ActiveState(service.impl->name));
    if (state == kServiceStopped) {
        SetLastError(kErrorServiceNotActive);
        return false;
    }
    if (Systemctl({"stop", "--no-block", service.impl->name + ".service"}) != 0) {
        SetLastError(kErrorServiceCannotAcceptCtrl);
        return false;
    }
    return QueryServiceState(service, status);
}

bool QueryServiceState(ServiceHandle& service, ServiceStatus* status) {
    const std::string active = ActiveState(service.impl->name);
    if (active.empty()) {
        SetLastError(kErrorFailedServiceControllerConnect);
        return false;
    }
    *status = ServiceStatus{};
    status->current_state = StateFromActive(active);
    status->controls_accepted = status->current_state == kServiceRunning ? kServiceAcceptStop : 0;
    std::string pid;
    if (Systemctl({"show", "-p", "MainPID", "--value", service.impl->name + ".service"}, &pid) == 0) {
        status->process_id = static_cast<uint32_t>(std::strtoul(pid.c_str(), nullptr, 10));
    }
    return true;
}

bool ServiceCommandLine(ServiceHandle& service, std::string* command_line) {
    std::string unit;
    if (!ReadWholeFile(UnitPath(*service.impl), &unit)) return false;
    static const std::string kExecStart = "\nExecStart=";
    const size_t at = unit.find(kExecStart);
    if (at == std::string::npos) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    *command_line = unit.substr(at + kExecStart.size(), unit.find('\n', at + 1) - at - kExecStart.size());
    return true;
}

bool SetServiceBinaryPath(ServiceHandle& service, const std::string& binary_path) {
    if (binary_path.find_first_of("\n\r\"") != std::string::npos) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const std::string path = UnitPath(*service.impl);
    std::string unit;
    if (!ReadWholeFile(path, &unit)) return false;
    static const std::string kExecStart = "\nExecStart=";
    const size_t at = unit.find(kExecStart);
    if (at == std::string::npos) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const size_t end = unit.find('\n', at + 1);
    unit.replace(at + kExecStart.size(), end - at - kExecStart.size(), "\"" + binary_path + "\"");
    File file;
    if (!file.Open(path, FileAccess::kWrite, FileCreation::kCreateAlways) || !file.Write(unit.data(), unit.size())) {
        return false;
    }
    file.Close();
    Systemctl({"daemon-reload"});
    return true;
}

bool DeleteNamedService(ServiceHandle& service) {
    Systemctl({"disable", service.impl->name + ".service"});
    if (!RemoveFile(UnitPath(*service.impl))) return false;
    Systemctl({"daemon-reload"});
    return true;
}

// ---- the service process's side ----

namespace {

std::mutex g_handler_mutex;
std::function<void(uint32_t)> g_handler;
std::atomic<bool> g_dispatching{false};

bool Notify(const std::string& message) {
    const char* socket_path = std::getenv("NOTIFY_SOCKET");
    if (!socket_path || !*socket_path) return true;  // started without a notify socket: nothing to tell
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t length = std::strlen(socket_path);
    if (length >= sizeof address.sun_path) {
        close(fd);
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::memcpy(address.sun_path, socket_path, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // abstract socket
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    ssize_t sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), size);
    int err = errno;
    close(fd);
    if (sent < 0) {
        SetLastError(ErrorFromErrno(err));
        return false;
    }
    return true;
}

}  // namespace

bool RunServiceDispatcher(const std::string& name,
                          std::function<void(const std::vector<std::string>&)> service_main) {
    if (!std::getenv("NOTIFY_SOCKET") && !std::getenv("INVOCATION_ID")) {
        SetLastError(kErrorFailedServiceControllerConnect);
        return false;
    }
    // The stop control arrives as a signal; it is taken on this thread only.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    g_dispatching = true;
    std::atomic<bool> finished{false};
    std::thread main_thread([&] {
        service_main({name});
        finished = true;
    });
    bool stop_sent = false;
    while (!finished) {
        timespec wait{0, 200 * 1000 * 1000};
        int sig = sigtimedwait(&signals, nullptr, &wait);
        if (sig == SIGTERM || sig == SIGINT) {
            std::function<void(uint32_t)> handler;
            {
                std::lock_guard<std::mutex> lock(g_handler_mutex);
                handler = g_handler;
            }
            if (handler && !stop_sent) {
                stop_sent = true;
                handler(kServiceControlStop);
            }
        } else if (sig == SIGHUP) {
            std::function<void(uint32_t)> handler;
            {
                std::lock_guard<std::mutex> lock(g_handler_mutex);
                handler = g_handler;
            }
            if (handler) handler(kServiceControlInterrogate);
        }
    }
    main_thread.join();
    g_dispatching = false;
    return true;
}

bool RegisterServiceControlHandler(const std::string& /*name*/, std::function<void(uint32_t control)> handler) {
    if (!g_dispatching) {
        SetLastError(kErrorFailedServiceControllerConnect);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_handler_mutex);
    g_handler = std::move(handler);
    return true;
}

bool SendServiceStatus(const ServiceStatus& status) {
    std::string message;
    switch (status.current_state) {
        case kServiceStartPending:
            message = "STATUS=Starting\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{status.wait_hint} * 1000 + 30000000);
            break;
        case kServiceRunning: message = "READY=1\nSTATUS=Running"; break;
        case kServiceStopPending: message = "STOPPING=1\nSTATUS=Stopping"; break;
        case kServiceStopped:
            message = "STATUS=Stopped";
            if (status.win32_exit_code != 0) message += "\nERRNO=" + std::to_string(status.win32_exit_code);
            break;
        default: message = "STATUS=" + std::to_string(status.current_state); break;
    }
    return Notify(message);
}

}  // namespace platform
