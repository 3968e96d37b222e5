/*
 * Slows password guessing by counting failed log-ins twice, once by client address and once by
 * user name. A caller asks WaitSeconds first, checks the password only when it gives 0, then
 * reports Failed or Succeeded. The longer of the two waits holds, so a change of address alone
 * does not escape the count of the name, nor the reverse. One mutex guards both tables.
 */
#include "http/login_throttle.h"

#include <algorithm>

#include "base/text_helpers.h"
#include "platform/clock.h"

namespace tovak {

namespace {

// Names compare without case: "Admin" and "admin" share one count.
std::string NameKey(std::string_view name) {
    std::string key(name.substr(0, 256));
    for (char& c : key) c = AsciiLower(c);
    return key;
}

}  // namespace

int64_t LogInThrottle::Left(const Table& table, const std::string& key, int64_t now) {
    const auto found = table.find(key);
    if (found == table.end()) return 0;
    return std::max<int64_t>(0, found->second.allowed_at - now);
}

void LogInThrottle::Count(Table& table, const std::string& key, int64_t now) {
    // Only a new key needs room. Entries still below kFreeFailures have allowed_at 0, so they are
    // the first to be dropped.
    if (table.size() >= kMaxEntries && table.find(key) == table.end()) {
        const auto oldest = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
            return a.second.allowed_at < b.second.allowed_at;
        });
        table.erase(oldest);
    }
    Entry& entry = table[key];
    ++entry.failures;
    if (entry.failures < kFreeFailures) return;
    // The fifth failure gives 1 << 0 = 1 second, the sixth 2, the tenth 32, the eleventh 64, cut
    // to 60. The bound of 30 keeps the shift defined however high the count climbs.
    const int doublings = std::min(entry.failures - kFreeFailures, 30);
    const int64_t wait = std::min(kMaxWaitSeconds, kFirstWaitSeconds << doublings);
    entry.allowed_at = now + wait;
}

int64_t LogInThrottle::WaitSeconds(std::string_view address, std::string_view name) {
    const int64_t now = platform::CurrentClock().NowSeconds();
    std::lock_guard<std::mutex> lock(mutex_);
    return std::max(Left(addresses_, std::string(address), now), Left(names_, NameKey(name), now));
}

void LogInThrottle::Failed(std::string_view address, std::string_view name) {
    const int64_t now = platform::CurrentClock().NowSeconds();
    std::lock_guard<std::mutex> lock(mutex_);
    Count(addresses_, std::string(address), now);
    Count(names_, NameKey(name), now);
}

void LogInThrottle::Succeeded(std::string_view address, std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    addresses_.erase(std::string(address));
    names_.erase(NameKey(name));
}

void LogInThrottle::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    addresses_.clear();
    names_.clear();
}

LogInThrottle& LogInAttempts() {
    static LogInThrottle throttle;
    return throttle;
}

}  // namespace tovak
