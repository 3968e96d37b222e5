// The log lines of connections answered as busy: under a flood every such
// connection wrote a line to access.log and error.log. Now at most one line
// a second goes to each: the first busy connection of a second writes its
// line as before, with the count of those of the second before it
// ("... host "X" and 41 more in the last second"); a count that no later
// connection carries is written alone once its second is over.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace tovak {

class BusyLog {
public:
    static constexpr int64_t kIntervalMs = 1000;

    // A connection from `host` answered as busy at `now_ms` (a monotonic
    // time).
    void Note(const std::string& host, int64_t now_ms);
    // Writes the count of the connections not logged, once a second has
    // passed since the last line (the server's loop calls it often).
    void Flush(int64_t now_ms);

private:
    std::mutex mutex_;
    bool logged_ = false;
    int64_t last_line_ms_ = 0;
    int64_t counted_ = 0;
};

}  // namespace tovak
