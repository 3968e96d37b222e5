#pragma once

#include <string>
#include <vector>

namespace platform {

// Writes one error entry for `source` to the system's event log (the Windows
// event log; syslog on Linux). False when the source cannot be registered.
bool ReportErrorEvent(const std::string& source, const std::vector<std::string>& strings);

}  // namespace platform
