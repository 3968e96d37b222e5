// The lines that the scan page shows while an enumeration, a station search
// or a scan runs. The worker thread writes them while page threads read them,
// so every operation takes the list's own lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace tovak {

struct ProgressEntry {
    static constexpr size_t kTextSize = 1024;  // 1023 bytes and the terminator
    std::string status;  // a note shown beside the line
    std::string text;    // the line, indented with one "&nbsp;" per step
};

// Which line is about to be appended, for the status clean-up rule.
enum class ProgressLine {
    kOther,       // clears nothing
    kAlways,      // provider, station and share lines of a station search
    kContainer,   // a network container or a known station
    kNewStation,  // a newly added station
};

class ProgressList {
public:
    void Clear();
    // Appends a line; status and text are cut to 1023 bytes. Returns the
    // line's position (valid until the list is cleared).
    size_t Append(const std::string& status, const std::string& text);
    // Replaces the status of the last line (nothing when the list is empty).
    void SetLastStatus(const std::string& status);
    // Replaces the status of the line at `position` (nothing when there is
    // none): for work that goes on while other lines are appended.
    void SetStatusAt(size_t position, const std::string& status);
    std::string LastStatus() const;
    // The clean-up rule before a line of `kind` is appended: the status of
    // the last line is cleared always before kAlways lines; before kContainer
    // lines when it is empty or begins with " " or "."; before kNewStation
    // lines also when it ends with ".".
    void CleanUpBefore(ProgressLine kind);

    // The scan page's animation of a running operation, on the last line in
    // one locked step (the worker may append meanwhile): when the list holds
    // more than one line and the last status is empty or begins with "." or
    // " ", a "." is appended to it (while shorter than 1023 bytes); then,
    // with `base_position` above 0 and within the text, the text is cut there
    // and " [items]" appended (cut to 1023 bytes). Answers whether the last
    // line was animated.
    bool AnimateLast(size_t base_position, long long items);
    // Cuts every occurrence of `marker` out of the statuses, in one locked
    // step, so a marker is seen once; answers whether one was found.
    bool TakeStatusMarker(const std::string& marker);

    size_t Size() const;
    std::vector<ProgressEntry> Entries() const;

private:
    mutable std::mutex mutex_;
    std::vector<ProgressEntry> entries_;
};

// "&nbsp;" repeated `level` times.
std::string Indentation(unsigned level);

}  // namespace tovak
