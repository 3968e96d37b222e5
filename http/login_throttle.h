// The limit on guessing the administrator's password: after a few failed
// log-ins from one client address, or for one user name, each further
// attempt must wait longer, the wait doubling with every failure up to a
// cap. An attempt that comes before its wait is over is answered at once
// with the time left, and not checked: no thread is held asleep, and a
// guess that comes too early tells nothing, right or wrong.
//
// A success clears the count of its address and name. Both tables are
// bounded: at their size the entries whose wait ended longest ago go first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tovak {

class LogInThrottle {
public:
    static constexpr int kFreeFailures = 5;
    static constexpr int64_t kFirstWaitSeconds = 1;
    static constexpr int64_t kMaxWaitSeconds = 60;
    static constexpr size_t kMaxEntries = 4096;

    // Seconds the attempt must still wait (0: it may be checked now), by the
    // service clock.
    int64_t WaitSeconds(std::string_view address, std::string_view name);
    void Failed(std::string_view address, std::string_view name);
    void Succeeded(std::string_view address, std::string_view name);
    // Forgets every count (tests).
    void Clear();

private:
    struct Entry {
        int failures = 0;
        int64_t allowed_at = 0;  // seconds since 1970
    };
    using Table = std::unordered_map<std::string, Entry>;
    static void Count(Table& table, const std::string& key, int64_t now);
    static int64_t Left(const Table& table, const std::string& key, int64_t now);

    std::mutex mutex_;
    Table addresses_;
    Table names_;
};

// The process-wide throttle of the log-in page.
LogInThrottle& LogInAttempts();

}  // namespace tovak
