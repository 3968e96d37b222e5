// The Windows service control manager: service registration and control, and
// the dispatcher with the control handler of the running service.
#include "platform/service_host.h"

#include <windows.h>

#include <mutex>

#include "platform/win32/win32_util.h"

namespace platform {

using win32::Narrow;
using win32::Wide;

struct ServiceHandle::Impl {
    SC_HANDLE handle = nullptr;
    ~Impl() {
        if (handle != nullptr) {
            DWORD error = ::GetLastError();
            ::CloseServiceHandle(handle);
            ::SetLastError(error);
        }
    }
};

ServiceHandle::ServiceHandle() = default;
ServiceHandle::~ServiceHandle() = default;
ServiceHandle::ServiceHandle(ServiceHandle&&) noexcept = default;
ServiceHandle& ServiceHandle::operator=(ServiceHandle&&) noexcept = default;

bool ServiceHandle::Valid() const { return impl && impl->handle != nullptr; }

void ServiceHandle::Close() { impl.reset(); }

namespace {

bool Adopt(SC_HANDLE handle, ServiceHandle* out) {
    if (handle == nullptr) return false;
    out->impl = std::make_unique<ServiceHandle::Impl>();
    out->impl->handle = handle;
    return true;
}

SC_HANDLE Raw(ServiceHandle& handle) {
    if (!handle.Valid()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return handle.impl->handle;
}

void CopyStatus(const SERVICE_STATUS& from, ServiceStatus* to) {
    if (to == nullptr) return;
    to->service_type = from.dwServiceType;
    to->current_state = from.dwCurrentState;
    to->controls_accepted = from.dwControlsAccepted;
    to->win32_exit_code = from.dwWin32ExitCode;
    to->service_specific_exit_code = from.dwServiceSpecificExitCode;
    to->checkpoint = from.dwCheckPoint;
    to->wait_hint = from.dwWaitHint;
}

// The running service's side. The system calls the entry point and the
// control handler without a context, so they live here.
struct RunningService {
    std::wstring name;
    std::function<void(const std::vector<std::string>&)> main;
    std::function<void(uint32_t)> handler;
    SERVICE_STATUS_HANDLE status_handle = nullptr;
    std::mutex status_mutex;  // reports are sent one at a time
};

RunningService& Running() {
    static RunningService service;
    return service;
}

void WINAPI ServiceMainTrampoline(DWORD argc, LPWSTR* argv) {
    std::vector<std::string> arguments;
    for (DWORD i = 0; i < argc; ++i) arguments.push_back(Narrow(argv[i], wcslen(argv[i])));
    if (Running().main) Running().main(arguments);
}

void WINAPI ControlHandlerTrampoline(DWORD control) {
    if (Running().handler) Running().handler(control);
}

// A command line with blanks quoted, or the system would try
// "C:\Program.exe" and the like first.
std::wstring ServiceCommand(const std::string& binary_path) {
    std::wstring command = Wide(binary_path);
    if (command.find(L' ') != std::wstring::npos && command.front() != L'"') command = L"\"" + command + L"\"";
    return command;
}

}  // namespace

bool OpenServiceManager(ServiceHandle* manager) {
    return Adopt(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), manager);
}

bool CreateOwnProcessService(ServiceHandle& manager, const std::string& name,
                             const std::string& binary_path, const std::string& account,
                             const char* password, ServiceHandle* service,
                             const std::vector<std::string>& dependencies) {
    SC_HANDLE raw = Raw(manager);
    if (raw == nullptr) return false;
    std::wstring wide_name = Wide(name);
    const std::wstring command = ServiceCommand(binary_path);
    // Double-NUL-terminated list of names.
    std::wstring depends;
    for (const std::string& dependency : dependencies) depends += Wide(dependency) + L'\0';
    depends += L'\0';
    std::wstring wide_account = Wide(account);
    std::wstring wide_password = password != nullptr ? Wide(password) : std::wstring();
    SC_HANDLE created = ::CreateServiceW(
        raw, wide_name.c_str(), wide_name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
        SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
        dependencies.empty() ? nullptr : depends.c_str(),
        account.empty() ? nullptr : wide_account.c_str(),
        password != nullptr ? wide_password.c_str() : nullptr);
    SecureZeroMemory(wide_password.data(), wide_password.size() * sizeof(wchar_t));
    return Adopt(created, service);
}

bool OpenNamedService(ServiceHandle& manager, const std::string& name, ServiceHandle* service) {
    SC_HANDLE raw = Raw(manager);
    if (raw == nullptr) return false;
    return Adopt(::OpenServiceW(raw, Wide(name).c_str(), SERVICE_ALL_ACCESS), service);
}

bool StartNamedService(ServiceHandle& service) {
    SC_HANDLE raw = Raw(service);
    return raw != nullptr && ::StartServiceW(raw, 0, nullptr);
}

bool StopNamedService(ServiceHandle& service, ServiceStatus* status) {
    SC_HANDLE raw = Raw(service);
    if (raw == nullptr) return false;
    SERVICE_STATUS native{};
    if (!::ControlService(raw, SERVICE_CONTROL_STOP, &native)) return false;
    CopyStatus(native, status);
    return true;
}

bool QueryServiceState(ServiceHandle& service, ServiceStatus* status) {
    SC_HANDLE raw = Raw(service);
    if (raw == nullptr) return false;
    SERVICE_STATUS native{};
    if (!::QueryServiceStatus(raw, &native)) return false;
    CopyStatus(native, status);
    if (status == nullptr) return true;
    // The process, where the manager tells it (0 otherwise).
    SERVICE_STATUS_PROCESS process{};
    DWORD needed = 0;
    status->process_id = ::QueryServiceStatusEx(raw, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process),
                                                sizeof process, &needed)
                             ? process.dwProcessId
                             : 0;
    return true;
}

bool ServiceCommandLine(ServiceHandle& service, std::string* command_line) {
    SC_HANDLE raw = Raw(service);
    if (raw == nullptr) return false;
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!::QueryServiceConfigW(raw, config, static_cast<DWORD>(buffer.size()), &needed)) return false;
    const std::wstring command = config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : L"";
    *command_line = Narrow(command.data(), command.size());
    return true;
}

bool SetServiceBinaryPath(ServiceHandle& service, const std::string& binary_path) {
    SC_HANDLE raw = Raw(service);
    if (raw == nullptr) return false;
    const std::wstring command = ServiceCommand(binary_path);
    return ::ChangeServiceConfigW(raw, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, command.c_str(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0;
}

bool DeleteNamedService(ServiceHandle& service) {
    SC_HANDLE raw = Raw(service);
    return raw != nullptr && ::DeleteService(raw);
}

bool RunServiceDispatcher(const std::string& name,
                          std::function<void(const std::vector<std::string>&)> service_main) {
    RunningService& running = Running();
    running.name = Wide(name);
    running.main = std::move(service_main);
    static SERVICE_TABLE_ENTRYW table[2] = {};
    table[0].lpServiceName = running.name.data();
    table[0].lpServiceProc = &ServiceMainTrampoline;
    table[1] = SERVICE_TABLE_ENTRYW{nullptr, nullptr};
    return ::StartServiceCtrlDispatcherW(table);
}

bool RegisterServiceControlHandler(const std::string& name,
                                   std::function<void(uint32_t control)> handler) {
    RunningService& running = Running();
    running.handler = std::move(handler);
    SERVICE_STATUS_HANDLE status_handle =
        ::RegisterServiceCtrlHandlerW(Wide(name).c_str(), &ControlHandlerTrampoline);
    if (status_handle == nullptr) return false;
    std::lock_guard lock(running.status_mutex);
    running.status_handle = status_handle;
    return true;
}

bool SendServiceStatus(const ServiceStatus& status) {
    RunningService& running = Running();
    std::lock_guard lock(running.status_mutex);
    if (running.status_handle == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    SERVICE_STATUS native{};
    native.dwServiceType = status.service_type;
    native.dwCurrentState = status.current_state;
    native.dwControlsAccepted = status.controls_accepted;
    native.dwWin32ExitCode = status.win32_exit_code;
    native.dwServiceSpecificExitCode = status.service_specific_exit_code;
    native.dwCheckPoint = status.checkpoint;
    native.dwWaitHint = status.wait_hint;
    return ::SetServiceStatus(running.status_handle, &native);
}

}  // namespace platform
