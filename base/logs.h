// The six text logs of the service and the in-memory texts they feed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovak {

class Profile;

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
void LogMail(const std::string& message, bool stamped = true);

// Announces that a notification is due: 0 scan log, 1 errors and warnings.
enum NotificationKind { kNotifyScanLog = 0, kNotifyErrors = 1 };
void NotifyHook(int kind);
// The observer of NotifyHook (tests; the mail sender later); an empty one
// removes it. It runs on the thread that announces.
using NotifyObserver = std::function<void(int kind)>;
void SetNotifyObserver(NotifyObserver observer);

// Where the errors-notification trigger reads its settings and the scan
// state from (the service context sets these at start; null and empty remove
// them). Without a profile the trigger sees schedule type 0 and no
// nofications_err_shdl_scan; without a scan state, no scan running.
void SetNotificationSources(Profile* main_profile, std::function<int()> scan_state);

// The scan report: the lines of the current scan and its start stamp. Each
// line is "<stamp> : <message> \n"; a continuation makes it
// "<line>; <continuation> \n". Fed by the scanning thread, emptied by its
// owner between runs.
struct ScanReport {
    std::string start_time;
    std::vector<std::string> lines;
};
ScanReport& CurrentScanReport();

// Mail diversion: while set, LogMail writes to mails.log; while cleared, it
// collects into the transcript list.
//
// The diversion flag, the transcript list and the mail text buffer belong to
// one send: a sender binds a MailLog of its own to its thread with a
// MailLogScope, and the functions below then act on that log, so that two
// mails sent at the same time on two threads keep their own transcripts.
// Without a scope they act on one process-wide log.
struct MailLog {
    bool write_to_file = true;
    std::vector<std::string> transcript;
    std::string text;  // at most kMailTextSize - 1 characters
};
class MailLogScope {
public:
    explicit MailLogScope(MailLog& log);
    ~MailLogScope();
    MailLogScope(const MailLogScope&) = delete;
    MailLogScope& operator=(const MailLogScope&) = delete;

private:
    MailLog* previous_;
};

void SetMailDiversion(bool write_to_file);
bool MailDiversion();
std::vector<std::string>& MailTranscript();
// The mail text buffer: stamped messages each followed by " \r\n", at most
// 10239 characters in all.
constexpr size_t kMailTextSize = 10240;
std::string& MailText();
void ClearMailText();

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
