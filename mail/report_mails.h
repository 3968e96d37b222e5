// The content of the notification mails: the scan report at the end of a
// scan and the digest of the errors and warnings logged since the last
// errors mail. docs/mail.md shows what each holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/logs.h"

namespace tovak {

class ServiceState;

struct ComposedMail {
    std::string subject;
    std::string html;
};

// The scan report of the scan that has just ended, from the scan report
// lines, the totals and the station records in Tovak.ini and the error lines
// logged since the scan started. Runs on the scanning thread (it only reads
// files).
ComposedMail ComposeScanReport(ServiceState& state, const ScanReport& report);

// One line of newerrors.log, and the same message grouped.
struct ErrorGroup {
    std::string message;
    std::string first;  // stamps
    std::string last;
    int count = 0;
};
// Groups "<stamp> : <message> \r\n" lines by message, in order of first
// appearance.
std::vector<ErrorGroup> GroupErrorLines(const std::string& text);

// The errors digest from byte `offset` of newerrors.log to the end of its
// last complete line. An offset beyond the end of the file (the file was
// emptied or replaced) starts again at 0.
struct ErrorsDigest {
    ComposedMail mail;
    int64_t start_offset = 0;
    int64_t end_offset = 0;   // where the next digest starts once this one is delivered
    int line_count = 0;       // 0: nothing was logged
    bool restarted = false;
};
ErrorsDigest ComposeErrorsDigest(ServiceState& state, int64_t offset);

// Milliseconds since 1970 of an HttpDate stamp ("Thu, 01 Jan 2009 00:00:00
// GMT"); false when the text is not one.
bool ParseHttpDate(const std::string& text, int64_t* utc_ms);

// "http://<host name>:<serverport>/", the address of the service's pages.
std::string ServerAddress(ServiceState& state);

}  // namespace tovak
