// The six text logs. Every file is opened for appending with shared read and
// write access, so that the log page can read and empty it through a handle
// of its own while the writers keep theirs; every write goes to the current
// end of the file. Each line goes out as one write under the file's own lock.
// Control characters of a message (names from the network among them) are
// escaped before it becomes a line. A file that reaches its size limit is
// moved aside under the same lock, between two lines.
#include "base/logs.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "base/text_helpers.h"
#include "platform/file.h"

namespace tovak {

namespace {

constexpr size_t kLogCount = 6;
constexpr const char* kLogNames[kLogCount] = {"error.log",   "newerrors.log", "scan.log",
                                              "access.log",  "service.log",   "mails.log"};

struct LogChannel {
    std::mutex mutex;
    platform::File file;
    std::string path;
    int64_t retry_at = 0;  // after a failed move aside: the size to try again at
};

struct LogState {
    std::mutex folder_mutex;
    std::string folder;
    std::array<LogChannel, kLogCount> channels;
    LogSwitches switches;
    std::atomic<uint64_t> size_limit{kDefaultLogSizeLimit};
    std::atomic<int> rotated{kDefaultRotatedLogs};

    std::mutex report_mutex;
    ScanReport report;

    std::mutex hook_mutex;
    NotifyObserver observer;
    ErrorObserver error_observer;
};

LogState& State() {
    static LogState state;
    return state;
}

// Set while the calling thread logs for the mail path.
thread_local bool t_errors_muted = false;

LogChannel& Channel(LogFile which) { return State().channels[static_cast<size_t>(which)]; }

bool OpenChannel(LogChannel& channel) {
    return channel.file.Open(channel.path, platform::FileAccess::kWrite, platform::FileCreation::kOpenAlways,
                             platform::kShareAll, /*append=*/true);
}

std::string RotatedPath(const std::string& path, int n) { return path + "." + std::to_string(n); }

// Moves the full file aside and opens a new one (the channel's lock held).
// When the move fails the old file stays open and in use.
void Rotate(LogChannel& channel, int64_t size, uint64_t limit, int rotated) {
    channel.file.Close();
    for (int n = rotated - 1; n >= 1; --n) {
        const std::string older = RotatedPath(channel.path, n);
        if (platform::FileExists(older)) platform::ReplaceFileByRename(older, RotatedPath(channel.path, n + 1));
    }
    const bool moved = platform::ReplaceFileByRename(channel.path, RotatedPath(channel.path, 1));
    channel.retry_at = moved ? 0 : size + static_cast<int64_t>(std::max<uint64_t>(limit / 16, 1));
    OpenChannel(channel);
}

// One write of the whole text, handed to the operating system before return.
// Nothing happens when the log is not open; write failures are not reported.
void WriteLog(LogFile which, const std::string& text) {
    LogState& state = State();
    LogChannel& channel = Channel(which);
    std::lock_guard<std::mutex> lock(channel.mutex);
    if (!channel.file.IsOpen()) return;
    const uint64_t limit = state.size_limit.load();
    if (limit != 0) {
        // The size of the file itself: "Clear log" empties it through a
        // handle of its own.
        const int64_t size = channel.file.Size();
        if (size > 0 && static_cast<uint64_t>(size) + text.size() > limit && size >= channel.retry_at) {
            Rotate(channel, size, limit, std::max(state.rotated.load(), 1));
            if (!channel.file.IsOpen()) return;
        }
    }
    if (channel.file.Write(text.data(), text.size())) channel.file.Flush();
}

// A line as the files hold it: the format "%s : %s \n" written in text mode.
std::string FileLine(const std::string& stamp, const std::string& message) {
    return stamp + " : " + message + " \r\n";
}

// The same line as the in-memory texts hold it.
std::string MemoryLine(const std::string& stamp, const std::string& message) {
    return stamp + " : " + message + " \n";
}

// Tells the error observer, once per error and never from within itself.
void TellErrorObserver() {
    thread_local bool active = false;
    if (active || t_errors_muted) return;
    ErrorObserver observer;
    {
        LogState& state = State();
        std::lock_guard<std::mutex> lock(state.hook_mutex);
        observer = state.error_observer;
    }
    if (!observer) return;
    struct Active {
        Active() { active = true; }
        ~Active() { active = false; }
    } guard;
    observer();
}

}  // namespace

bool OpenLogs(const std::string& folder) {
    LogState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.folder_mutex);
        state.folder = folder;
    }
    for (size_t i = 0; i < kLogCount; ++i) {
        LogChannel& channel = state.channels[i];
        std::lock_guard<std::mutex> lock(channel.mutex);
        channel.file.Close();
        channel.path = platform::JoinPath(folder, kLogNames[i]);
        channel.retry_at = 0;
        if (!OpenChannel(channel)) return false;
    }
    return true;
}

void CloseLogs() {
    for (LogChannel& channel : State().channels) {
        std::lock_guard<std::mutex> lock(channel.mutex);
        channel.file.Close();
    }
}

std::string LogPath(LogFile which) {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.folder_mutex);
    return platform::JoinPath(state.folder, kLogNames[static_cast<size_t>(which)]);
}

LogSwitches& Switches() { return State().switches; }

void SetLogSizeLimit(uint64_t max_bytes, int rotated) {
    State().size_limit = max_bytes;
    State().rotated = std::max(rotated, 1);
}

std::string RotatedLogPath(LogFile which, int n) { return RotatedPath(LogPath(which), n); }

void LogAccess(const std::string& raw) {
    const std::string message = LogSafeText(raw);
    if (State().switches.access) WriteLog(LogFile::kAccess, FileLine(HttpDate(), message));
}

void LogError(const std::string& raw) {
    const std::string line = FileLine(HttpDate(), LogSafeText(raw));
    if (State().switches.error) WriteLog(LogFile::kError, line);
    WriteLog(LogFile::kNewErrors, line);
    TellErrorObserver();
}

void LogService(const std::string& raw) {
    const std::string message = LogSafeText(raw);
    if (State().switches.service) WriteLog(LogFile::kService, FileLine(HttpDate(), message));
}

void LogScan(const std::string& raw, bool complete) {
    const std::string message = LogSafeText(raw);
    LogState& state = State();
    const std::string stamp = HttpDate();
    if (state.switches.scan) {
        WriteLog(LogFile::kScan, complete ? FileLine(stamp, message) : stamp + " : " + message);
    }
    std::lock_guard<std::mutex> lock(state.report_mutex);
    if (state.report.lines.empty()) state.report.start_time = stamp;
    state.report.lines.push_back(MemoryLine(stamp, message));
}

void LogScanContinue(const std::string& raw) {
    const std::string message = LogSafeText(raw);
    LogState& state = State();
    if (state.switches.scan) WriteLog(LogFile::kScan, "; " + message + " \r\n");
    std::lock_guard<std::mutex> lock(state.report_mutex);
    // Without an open line the continuation stands as a line of its own.
    if (state.report.lines.empty()) state.report.lines.emplace_back();
    std::string& last = state.report.lines.back();
    last += "; " + message + " \n";
}

void WriteMailsLog(const std::string& stamp, const std::string& escaped_message, bool stamped) {
    if (!State().switches.mails) return;
    WriteLog(LogFile::kMails, stamped ? FileLine(stamp, escaped_message) : escaped_message);
}

void NotifyHook(int kind) {
    NotifyObserver observer;
    {
        LogState& state = State();
        std::lock_guard<std::mutex> lock(state.hook_mutex);
        observer = state.observer;
    }
    if (observer) observer(kind);
}

void SetNotifyObserver(NotifyObserver observer) {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.hook_mutex);
    state.observer = std::move(observer);
}

void SetErrorObserver(ErrorObserver observer) {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.hook_mutex);
    state.error_observer = std::move(observer);
}

ScanReport& CurrentScanReport() { return State().report; }

ErrorsNotificationMute::ErrorsNotificationMute() : previous_(t_errors_muted) { t_errors_muted = true; }
ErrorsNotificationMute::~ErrorsNotificationMute() { t_errors_muted = previous_; }

}  // namespace tovak
