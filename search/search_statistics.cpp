/*
 * Counts each lookup in memory and brings the counts into the INI file in batches. Callers add to
 * pending_ under mutex_; a background thread, Store or the destructor swaps the batch out and
 * passes it to Write, which merges it into the file under write_mutex_. Reads take another path,
 * through document_, a parsed copy renewed by Fresh. Write takes mutex_ while it holds
 * write_mutex_, so code that holds mutex_ must release it before it calls Flush or Store.
 */
#include "search/search_statistics.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "base/profile.h"
#include "base/settings_schema.h"

namespace tovak {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<SearchStatistics>> files;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

int StoredInt(const IniDocument& document, const std::string& section, const std::string& key, int absent) {
    const auto stored = document.FindValue(section, key);
    if (!stored) return absent;
    // The value is unquoted before it is cut, so the quotes do not use up the length. A value that
    // is present but empty after this gives `absent`, not 0.
    const std::string value = CutText(UnquoteIniValue(*stored), Profile::kValueSize - 1);
    return value.empty() ? absent : ParseProfileInt(value);
}

bool IsGeneral(const std::string& section) { return IniNamesEqual(section, settings::kStatistic.section); }

}  // namespace

SearchStatistics& SearchStatistics::Of(const std::string& path) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // operator[] leaves a null pointer for a new path, and the next line fills it. Entries are not
    // removed while the process runs, so the returned reference stays good after the lock is gone.
    // The key is the text as given: two spellings of one path make two objects, each with its own
    // thread.
    std::unique_ptr<SearchStatistics>& file = registry.files[path];
    if (!file) file = std::make_unique<SearchStatistics>(path);
    return *file;
}

void SearchStatistics::FlushAll() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (auto& [path, file] : registry.files) file->Flush();
}

SearchStatistics::SearchStatistics(std::string path, size_t mask_limit)
    : path_(std::move(path)), mask_limit_(mask_limit) {
    // Reads once here, so that the INI engine's own statics outlive this
    // object, which writes at its end.
    IniFile(path_).Read(&document_);
    read_ = true;
    watch_.Start(path_);
    // Started last, when all that Writer uses has been built.
    writer_ = std::thread([this] { Writer(); });
}

SearchStatistics::~SearchStatistics() {
    {
        // stop_ changes under the mutex so that the writer cannot test it, miss the notification
        // and then sleep out a whole interval.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // The thread must have ended before the last Flush and before the members it uses are
    // destroyed.
    writer_.join();
    Flush();
}

bool SearchStatistics::Fresh() {
    // Without a working watch the file is parsed at every call. TakeChanges is asked only when the
    // first two tests leave the question open.
    if (!read_ || !watch_.Watching() || watch_.TakeChanges()) {
        // The change notification comes before the read, so no change made
        // after the read is missed.
        IniDocument document;
        if (!IniFile(path_).Read(&document)) return false;
        document_ = std::move(document);
        read_ = true;
    }
    return true;
}

int SearchStatistics::GetInt(const std::string& section, const std::string& key, int absent) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Fresh()) return absent;
    return StoredInt(document_, section, key, absent);
}

void SearchStatistics::AddLookup(const std::string& section, const std::vector<std::string>& keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& key : keys) AddOne(section, key);
    AddOne(settings::kStatistic.section, settings::kStatistic.name);
    // Repeats are allowed here; Write keeps the last use of each section.
    pending_.used.push_back(section);
}

void SearchStatistics::AddOne(std::string_view section, std::string_view key) {
    ++pending_.added[{std::string(section), std::string(key)}];
}

bool SearchStatistics::Store(const std::string& section, const std::string& key, int value) {
    Pending pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap empties pending_ in one step, so lookups can go on counting during the slow
        // file update.
        pending.added.swap(pending_.added);
        pending.used.swap(pending_.used);
    }
    // Added after the waiting sections, so this one counts as the most recently used.
    pending.used.push_back(section);
    return Write(std::move(pending), section, key, &value);
}

bool SearchStatistics::Flush() {
    Pending pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.added.empty() && pending_.used.empty()) return true;
        pending.added.swap(pending_.added);
        pending.used.swap(pending_.used);
    }
    return Write(std::move(pending), std::string(), std::string(), nullptr);
}

bool SearchStatistics::Write(Pending pending, const std::string& section, const std::string& key,
                             const int* value) {
    std::lock_guard<std::mutex> writing(write_mutex_);
    const bool written = IniFile(path_).Update([&](IniDocument& document) {
        for (const auto& [where, added] : pending.added) {
            // The sum starts from the document being updated, not from document_, which may be
            // older: 7 in the file and 3 waiting give 10.
            const int stored = StoredInt(document, where.first, where.second, 0);
            document.SetValue(where.first, where.second, std::to_string(stored + added));
        }
        // Set after the counters, so the stored value wins over additions to the same key: with 4
        // in the file, 2 waiting and a value of 9, the file gets 9.
        if (value != nullptr) document.SetValue(section, key, std::to_string(*value));
        // The sections used move to the end, the last used last.
        std::vector<std::string> order;
        std::set<std::string> placed;
        // Going backwards meets the last use of each section first: uses A, B, A give A, B, and
        // the reversal makes B, A, which leaves A at the end of the file.
        for (auto it = pending.used.rbegin(); it != pending.used.rend(); ++it) {
            if (!IsGeneral(*it) && placed.insert(*it).second) order.push_back(*it);
        }
        std::reverse(order.begin(), order.end());
        for (const std::string& name : order) {
            std::vector<std::string> lines;
            for (const IniEntry& entry : document.SectionEntries(name)) {
                lines.push_back(entry.value ? entry.key + "=" + *entry.value : entry.key);
            }
            if (lines.empty()) continue;
            document.DeleteSection(name);
            document.ReplaceSection(name, lines);
        }
        // The least recently used mask sections beyond the limit go.
        std::vector<std::string> masks;
        for (const std::string& name : document.SectionNames()) {
            if (!IsGeneral(name)) masks.push_back(name);
        }
        // Added rather than subtracted, because size() - mask_limit_ would wrap around below the
        // limit. With 2003 sections and a limit of 2000, n runs over 0, 1 and 2, the three at the
        // front.
        for (size_t n = 0; n + mask_limit_ < masks.size(); ++n) document.DeleteSection(masks[n]);
        return true;
    });
    if (!written) {
        // Counted again with the next write.
        std::lock_guard<std::mutex> lock(mutex_);
        // Added, not assigned: new lookups may have counted the same keys during the failed write.
        for (const auto& [where, added] : pending.added) pending_.added[where] += added;
    }
    return written;
}

void SearchStatistics::Writer() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The wait releases mutex_ and ends at the interval or at stop_, whichever comes first.
        wake_.wait_for(lock, std::chrono::milliseconds(kWriteIntervalMs), [this] { return stop_; });
        if (stop_) return;
        if (pending_.added.empty()) continue;
        // Flush locks mutex_ itself, and a std::mutex must not be locked twice by one thread.
        lock.unlock();
        Flush();
        lock.lock();
    }
}

}  // namespace tovak
