// The service program's side of the service control manager: installing and
// removing the service, its entry point, control handler and status reports,
// the event-log reporter and the console mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovak {

class ServiceContext;

uint32_t InstallService(const char* account, const char* password);
uint32_t RemoveService();
int RunConsole(ServiceContext& context);
// Hands the process to the service control manager; false when the process
// was not started by it.
bool RunServiceDispatcher(ServiceContext& context);
bool ReportServiceStatus(uint32_t state, uint32_t exit_code, uint32_t wait_hint);
void ReportEventLogError(const std::string& message);

// Process-wide service state.
extern bool ConsoleMode;
uint32_t LastReportedError();

// The error text of the "failed - %s" messages: the system message without
// its line end and " (0x%x)"; empty when it would not fit in 256 bytes.
std::string LastErrorText(uint32_t code);

// The data folder named by "-home DIR" in front of the other options (which
// is then taken out of *args), else by `environment_value` (the variable
// TOVAK_HOME, null when unset); empty when neither is given (the program
// folder is used).
std::string TakeDataFolder(std::vector<std::string>* args, const char* environment_value);

// Runs the program with its command line; returns the process exit code.
int ServiceProgramMain(const std::vector<std::string>& command_line);

}  // namespace tovak
