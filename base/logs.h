// The six text logs of the service and the in-memory texts they feed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovak {

// Which files; the order is the order Initialize opens them in.
enum class LogFile { kError, kNewErrors, kScan, kAccess, kService, kMails };

// Opens the six logs in `folder` for appending (error.log, newerrors.log,
// scan.log, access.log, service.log, mails.log, in this order). Stops at the
// first that cannot be opened and returns false; those opened stay open.
bool OpenLogs(const std::string& folder);
void CloseLogs();
std::string LogPath(LogFile which);

// The size limit of each log file: a line that would take a file past
// `max_bytes` first moves it aside as "<name>.1" (an older "<name>.1" to
// "<name>.2", and so on up to `rotated` files; the oldest goes), and the
// line starts a new file. 0 bytes: no limit. Until set: 10 MiB and 3 files
// (GENERAL log_size_limit in MiB, log_rotated_files). A file that cannot be
// moved aside (a reader holds it without sharing its deletion) goes on
// growing; the move is tried again once it has grown by a sixteenth of the
// limit.
constexpr uint64_t kDefaultLogSizeLimit = 10u << 20;
constexpr int kDefaultRotatedLogs = 3;
void SetLogSizeLimit(uint64_t max_bytes, int rotated);
// The path of the `n`th rotated file of a log (n >= 1).
std::string RotatedLogPath(LogFile which, int n);

// The five switches (all on until set). Read by the writers on every thread,
// set by the start sequence and the settings page.
struct LogSwitches {
    LogSwitches() = default;
    LogSwitches(const LogSwitches& other) { *this = other; }
    LogSwitches& operator=(const LogSwitches& other) {
        access = other.access.load();
        error = other.error.load();
        scan = other.scan.load();
        service = other.service.load();
        mails = other.mails.load();
        return *this;
    }

    std::atomic<bool> access{true};
    std::atomic<bool> error{true};
    std::atomic<bool> scan{true};
    std::atomic<bool> service{true};
    std::atomic<bool> mails{true};
};
LogSwitches& Switches();

void LogAccess(const std::string& message);
void LogError(const std::string& message);
void LogService(const std::string& message);
void LogScan(const std::string& message, bool complete = true);
void LogScanContinue(const std::string& message);
// mails.log for the mail log (mail/mail_log.h, which adds the transcript and
// text of a send): the message escaped like every log's, with the stamp
// "%s : %s \r\n" when `stamped`, else as given; nothing while the mails
// switch is off.
void WriteMailsLog(const std::string& stamp, const std::string& escaped_message, bool stamped);

// Announces that a notification is due: 0 scan log, 1 errors and warnings.
enum NotificationKind { kNotifyScanLog = 0, kNotifyErrors = 1 };
void NotifyHook(int kind);
// The observer of NotifyHook (tests; the mail sender later); an empty one
// removes it. It runs on the thread that announces.
using NotifyObserver = std::function<void(int kind)>;
void SetNotifyObserver(NotifyObserver observer);

// Told of every error LogError writes, on the logging thread, after the line
// is written (the mail thread registers it: the errors notification); an
// empty one removes it. Not for errors logged under ErrorsNotificationMute,
// nor for those the observer itself logs.
using ErrorObserver = std::function<void()>;
void SetErrorObserver(ErrorObserver observer);

// The scan report: the lines of the current scan and its start stamp. Each
// line is "<stamp> : <message> \n"; a continuation makes it
// "<line>; <continuation> \n". Fed by the scanning thread, emptied by its
// owner between runs.
struct ScanReport {
    std::string start_time;
    std::vector<std::string> lines;
};
ScanReport& CurrentScanReport();

// While a scope of this kind lives on a thread, the errors that thread logs
// announce no errors notification: the mail path logs its own failures
// without sending another mail about them.
class ErrorsNotificationMute {
public:
    ErrorsNotificationMute();
    ~ErrorsNotificationMute();
    ErrorsNotificationMute(const ErrorsNotificationMute&) = delete;
    ErrorsNotificationMute& operator=(const ErrorsNotificationMute&) = delete;

private:
    bool previous_;
};

}  // namespace tovak
