#include "service/service_control.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "base/logs.h"
#include "base/text_helpers.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/eventlog.h"
#include "platform/file.h"
#include "platform/icmp.h"
#include "platform/service_host.h"
#include "scanning/worker_loop.h"
#include "service/service_context.h"

namespace tovak {

bool ConsoleMode = false;

namespace {

std::mutex g_status_mutex;
platform::ServiceStatus g_status;
uint32_t g_checkpoint = 1;
uint32_t g_last_reported_error = 0;
ServiceContext* g_context = nullptr;
// The ICMP library, loaded before the service starts and freed at exit.
platform::IcmpLibrary* g_icmp = nullptr;

// A service has no desktop for a message box: a failure to load the ICMP
// library goes to the error log once the logs are open (console mode too).
void ReportIcmpFailure() {
    if (g_icmp != nullptr && !g_icmp->Failure().empty()) LogError(g_icmp->Failure());
}

void ServiceCtrlHandler(uint32_t control) {
    if (control == platform::kServiceControlStop) {
        ReportServiceStatus(platform::kServiceStopPending, 0, 0);
        if (g_context) g_context->StopAll();
        return;
    }
    uint32_t state;
    {
        std::lock_guard<std::mutex> lock(g_status_mutex);
        state = g_status.current_state;
    }
    ReportServiceStatus(state, 0, 0);
}

void ServiceStart(ServiceContext& context) {
    if (!ReportServiceStatus(platform::kServiceStartPending, 0, 3000)) return;
    if (!context.Initialize()) return;
    ReportIcmpFailure();
    if (!ReportServiceStatus(platform::kServiceRunning, 0, 0)) return;
    WorkerLoop(context);
    context.stop_completed.Wait();
}

void ServiceMain(ServiceContext& context) {
    if (!platform::RegisterServiceControlHandler(kServiceName, ServiceCtrlHandler)) return;
    {
        std::lock_guard<std::mutex> lock(g_status_mutex);
        g_status.service_type = platform::kServiceWin32OwnProcess;
        g_status.service_specific_exit_code = 0;
    }
    if (ReportServiceStatus(platform::kServiceStartPending, 0, 3000)) ServiceStart(context);
    ReportServiceStatus(platform::kServiceStopped, g_last_reported_error, 0);
}

}  // namespace

uint32_t LastReportedError() { return g_last_reported_error; }

std::string LastErrorText(uint32_t code) {
    std::string message = platform::SystemMessage(code);
    if (message.empty() || message.size() + 14 > 256) return std::string();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " (0x%x)", code);
    return message + suffix;
}

bool ReportServiceStatus(uint32_t state, uint32_t exit_code, uint32_t wait_hint) {
    if (ConsoleMode) return true;
    platform::ServiceStatus status;
    bool sent;
    {
        std::lock_guard<std::mutex> lock(g_status_mutex);
        g_status.controls_accepted = state == platform::kServiceStartPending ? 0 : platform::kServiceAcceptStop;
        g_status.current_state = state;
        g_status.win32_exit_code = exit_code;
        g_status.wait_hint = wait_hint;
        if (state == platform::kServiceRunning || state == platform::kServiceStopped) {
            g_status.checkpoint = 0;
        } else {
            g_status.checkpoint = g_checkpoint++;
        }
        status = g_status;
        sent = platform::SendServiceStatus(status);
    }
    if (!sent) ReportEventLogError("SetServiceStatus");
    return sent;
}

void ReportEventLogError(const std::string& message) {
    if (ConsoleMode) return;
    g_last_reported_error = platform::LastError();
    char first[300];
    std::snprintf(first, sizeof first, "%s error: %d", kServiceName, static_cast<int>(g_last_reported_error));
    platform::ReportErrorEvent(kServiceName, {first, message});
}

uint32_t InstallService(const char* account, const char* password) {
    std::string path = platform::ExecutablePath();
    if (path.empty() || path.size() >= 512) {
        uint32_t code = path.empty() ? platform::LastError() : platform::kErrorInsufficientBuffer;
        std::printf("GetModuleFileName failed (%i) \n", static_cast<int>(code));
        return code;
    }
    platform::ServiceHandle manager;
    if (!platform::OpenServiceManager(&manager)) {
        uint32_t code = platform::LastError();
        std::printf("Service manager open failed (%i)\n", static_cast<int>(code));
        return code;
    }
    platform::ServiceHandle service;
    if (!platform::CreateOwnProcessService(manager, kServiceName, path, account ? account : "", password, &service)) {
        uint32_t code = platform::LastError();
        std::printf("CreateService failed (%i) \n", static_cast<int>(code));
        return code;
    }
    std::printf("%s installed.\n", kServiceName);
    uint32_t result = 0;
    if (platform::StartNamedService(service)) {
        std::printf("%s started.\n", kServiceName);
    } else {
        result = platform::LastError();
    }
    std::fflush(stdout);
    return result;
}

uint32_t RemoveService() {
    platform::ServiceHandle manager;
    if (!platform::OpenServiceManager(&manager)) {
        std::printf("OpenSCManager failed - %s\n", LastErrorText(platform::LastError()).c_str());
        return 0;
    }
    platform::ServiceHandle service;
    if (!platform::OpenNamedService(manager, kServiceName, &service)) {
        std::printf("OpenService failed - %s\n", LastErrorText(platform::LastError()).c_str());
        return 0;
    }
    platform::ServiceStatus status;
    // A service still starting refuses the stop control: it is waited for
    // (at most 30 seconds), or the deletion would leave it running.
    const int64_t start_deadline = platform::MonotonicMs() + 30000;
    while (platform::QueryServiceState(service, &status) && status.current_state == platform::kServiceStartPending &&
           platform::MonotonicMs() < start_deadline) {
        platform::SleepMs(250);
    }
    if (platform::StopNamedService(service, &status)) {
        std::printf("Stopping %s.", kServiceName);
        std::fflush(stdout);
        platform::SleepMs(1000);
        bool queried;
        while ((queried = platform::QueryServiceState(service, &status)) &&
               status.current_state == platform::kServiceStopPending) {
            std::printf(".");
            std::fflush(stdout);
            platform::SleepMs(1000);
        }
        if (queried && status.current_state == platform::kServiceStopped) {
            std::printf("\n%s stopped.\n", kServiceName);
        } else {
            std::printf("\n%s failed to stop.\n", kServiceName);
        }
    }
    if (platform::DeleteNamedService(service)) {
        std::printf("%s removed.\n", kServiceName);
    } else {
        std::printf("DeleteService failed - %s\n", LastErrorText(platform::LastError()).c_str());
    }
    std::fflush(stdout);
    return 0;
}

int RunConsole(ServiceContext& context) {
    if (!context.Initialize()) return -1;
    ReportIcmpFailure();
    if (!context.worker_thread.Start([&context] { WorkerLoop(context); })) {
        LogError("Could not create scaning working thread, details: " + SystemErrorText(platform::LastError()) + "].");
    }
    // Standard input serves only to end the console run: a line, or its end.
    std::string line;
    std::getline(std::cin, line);
    context.StopAll();
    return 0;
}

bool RunServiceDispatcher(ServiceContext& context) {
    g_context = &context;
    return platform::RunServiceDispatcher(kServiceName,
                                          [&context](const std::vector<std::string>&) { ServiceMain(context); });
}

static std::string OptionWord(const std::string& arg) {
    std::string option;
    if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) {
        for (char c : arg.substr(1)) option += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return option;
}

std::string TakeDataFolder(std::vector<std::string>* args, const char* environment_value) {
    std::string folder = environment_value ? environment_value : "";
    if (args->size() > 2 && OptionWord((*args)[1]) == "home") {
        folder = (*args)[2];
        args->erase(args->begin() + 1, args->begin() + 3);
    }
    return folder;
}

int ServiceProgramMain(const std::vector<std::string>& command_line) {
    // "-home DIR" before the other options (or TOVAK_HOME) names the folder of
    // Tovak.ini, the logs and the database in place of the program folder.
    std::vector<std::string> args = command_line;
    const std::string home = TakeDataFolder(&args, std::getenv("TOVAK_HOME"));
    if (!home.empty()) Service().program_folder = home;
    const std::string option = args.size() > 1 ? OptionWord(args[1]) : std::string();
    if (option == "install" && args.size() > 2) {
        return static_cast<int>(InstallService(args[2].c_str(), args.size() > 3 ? args[3].c_str() : nullptr));
    }
    if (option == "remove") return static_cast<int>(RemoveService());
    platform::IcmpLibrary icmp;
    g_icmp = &icmp;
    struct Release {
        ~Release() { g_icmp = nullptr; }
    } release;
    if (option == "debug") {
        ConsoleMode = true;
        return RunConsole(Service());
    }
    std::printf("%s -install <account> <password> to install the service\n", kServiceName);
    std::printf("%s -remove                       to remove the service\n", kServiceName);
    std::printf("%s -debug <params>               to run as a console app for debugging\n", kServiceName);
    std::printf("\nStartServiceCtrlDispatcher being called.\n");
    std::printf("This may take several seconds.  Please wait.\n");
    std::fflush(stdout);
    if (!RunServiceDispatcher(Service())) ReportEventLogError("StartServiceCtrlDispatcher failed.");
    return 0;
}

}  // namespace tovak
