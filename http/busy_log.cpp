#include "http/busy_log.h"

#include "base/logs.h"

namespace tovak {

namespace {

void WriteCount(int64_t count) {
    const std::string text =
        "Request was skiped (server is too busy): " + std::to_string(count) + " more in the last second";
    LogAccess(text);
    LogError("warning: " + text);
}

}  // namespace

void BusyLog::Note(const std::string& host, int64_t now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (logged_ && now_ms - last_line_ms_ < kIntervalMs) {
        ++counted_;
        return;
    }
    // The count of the second before rides on this line: one line a second.
    std::string text = "Request was skiped (server is too busy): host \"" + host + "\"";
    if (counted_ > 0) text += " and " + std::to_string(counted_) + " more in the last second";
    counted_ = 0;
    logged_ = true;
    last_line_ms_ = now_ms;
    LogAccess(text);
    LogError("warning: " + text);
}

void BusyLog::Flush(int64_t now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (counted_ == 0 || now_ms - last_line_ms_ < kIntervalMs) return;
    WriteCount(counted_);
    counted_ = 0;
    last_line_ms_ = now_ms;
}

}  // namespace tovak
