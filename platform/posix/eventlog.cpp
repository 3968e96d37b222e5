// The event log on Linux is syslog (the journal under systemd).
#include "platform/eventlog.h"

#include <syslog.h>

namespace platform {

bool ReportErrorEvent(const std::string& source, const std::vector<std::string>& strings) {
    openlog(source.c_str(), LOG_PID, LOG_DAEMON);
    std::string text;
    for (const auto& s : strings) {
        if (!text.empty()) text += " ";
        text += s;
    }
    syslog(LOG_ERR, "%s", text.c_str());
    closelog();
    return true;
}

}  // namespace platform
