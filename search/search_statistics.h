// SearchRes.ini as the search pages use it: the memorised result counts and
// the statistics of every lookup, with the file read once per change of it
// and the statistics written in the background.
//
// A lookup's three statistic counters are added up in memory and reach the
// file in one update at most once a second (one rewrite of the file for many
// searches, instead of a rewrite and a flush to disk for each). A memorised
// count is written at once, with the counters that wait, in one update, as
// before. At each write the sections used since the last one move to the end
// of the file, and when more than kMaskLimit mask sections are held the least
// recently used go (the "#~GENERAL~#" section always stays). A count is read
// from the parsed file, which is read again only when the file changed (a
// change notification on its folder; where the system has none, at every
// lookup).
//
// One object per file and process, shared by every request thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ini_file.h"
#include "platform/file_watch.h"

namespace tovak {

class SearchStatistics {
public:
    static constexpr size_t kMaskLimit = 2000;
    static constexpr uint32_t kWriteIntervalMs = 1000;

    // The object of the file at `path`.
    static SearchStatistics& Of(const std::string& path);
    // Writes what waits, in every file (the service's stop, tests).
    static void FlushAll();

    explicit SearchStatistics(std::string path, size_t mask_limit = kMaskLimit);
    ~SearchStatistics();  // writes what waits
    SearchStatistics(const SearchStatistics&) = delete;
    SearchStatistics& operator=(const SearchStatistics&) = delete;

    // The stored value read as an integer (as Profile::GetInt), or
    // `absent` when the key is missing or empty.
    int GetInt(const std::string& section, const std::string& key, int absent);
    // Adds one to each of `keys` of `section`; written within a second.
    void AddLookup(const std::string& section, const std::vector<std::string>& keys);
    // Stores `value` and writes it at once, with what waits.
    bool Store(const std::string& section, const std::string& key, int value);
    // Writes what waits now.
    bool Flush();

private:
    struct Pending {
        std::map<std::pair<std::string, std::string>, int> added;  // (section, key) -> count
        std::vector<std::string> used;  // sections in order of their last use
    };
    bool Write(Pending pending, const std::string& section, const std::string& key, const int* value);
    void Writer();
    bool Fresh();  // under mutex_: the parsed file is current
    void AddOne(std::string_view section, std::string_view key);  // under mutex_

    const std::string path_;
    const size_t mask_limit_;
    std::mutex write_mutex_;  // one write at a time, in the order taken
    std::mutex mutex_;        // guards the members below
    IniDocument document_;
    bool read_ = false;
    platform::FileChangeWatch watch_;
    Pending pending_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread writer_;
};

}  // namespace tovak
