#include "base/progress_list.h"

#include "base/ini_file.h"

namespace tovak {

namespace {

std::string Cut(const std::string& text) { return CutText(text, ProgressEntry::kTextSize - 1); }

}  // namespace

void ProgressList::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

size_t ProgressList::Append(const std::string& status, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(ProgressEntry{Cut(status), Cut(text)});
    return entries_.size() - 1;
}

void ProgressList::SetStatusAt(size_t position, const std::string& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position < entries_.size()) entries_[position].status = Cut(status);
}

void ProgressList::SetLastStatus(const std::string& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!entries_.empty()) entries_.back().status = Cut(status);
}

std::string ProgressList::LastStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.empty() ? std::string() : entries_.back().status;
}

void ProgressList::CleanUpBefore(ProgressLine kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty() || kind == ProgressLine::kOther) return;
    std::string& status = entries_.back().status;
    // The empty test must precede front(), which is undefined on an empty string. For example,
    // ".." is cleared before a kContainer line, but "done." only before kNewStation or kAlways.
    bool clear = kind == ProgressLine::kAlways || status.empty() || status.front() == ' ' || status.front() == '.';
    if (kind == ProgressLine::kNewStation && !status.empty() && status.back() == '.') clear = true;
    if (clear) status.clear();
}

bool ProgressList::AnimateLast(size_t base_position, long long items) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() < 2) return false;
    ProgressEntry& last = entries_.back();
    if (!last.status.empty() && last.status.front() != '.' && last.status.front() != ' ') return false;
    if (last.status.size() < ProgressEntry::kTextSize - 1) last.status += '.';
    // Cutting at the base first replaces the previous count: with base 3, "abc [5]" becomes "abc
    // [9]". A base beyond the text is skipped, since resize would pad it with null characters.
    if (base_position > 0 && base_position <= last.text.size()) {
        last.text.resize(base_position);
        last.text = Cut(last.text + " [" + std::to_string(items) + "]");
    }
    return true;
}

bool ProgressList::TakeStatusMarker(const std::string& marker) {
    if (marker.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    bool found = false;
    for (ProgressEntry& entry : entries_) {
        size_t at;
        // Searches from the start after each cut, because the joined ends may form the marker
        // again: "ab" in "aabb" takes two rounds. An empty marker would loop forever here, hence
        // the early return.
        while ((at = entry.status.find(marker)) != std::string::npos) {
            entry.status.erase(at, marker.size());
            found = true;
        }
    }
    return found;
}

size_t ProgressList::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

std::vector<ProgressEntry> ProgressList::Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::string Indentation(unsigned level) {
    std::string text;
    text.reserve(level * 6);
    for (unsigned i = 0; i < level; ++i) text += "&nbsp;";
    return text;
}

}  // namespace tovak
