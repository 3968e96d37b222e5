/*
 * Remembers how many entries a search found, so that its later pages need not count again.
 * MakeCountMemoKey turns the query, stations and flags into a place in one of two INI files; on
 * one CountMemo, Lookup then reads the count there and Finish stores a new one. Both compare the
 * live database generation with the one set by the last renewal, which all CountMemo objects share
 * under one mutex.
 */
#include "search/search_memo.h"

#include <mutex>
#include <string>

#include "base/ini_file.h"
#include "database/database_generation.h"
#include "base/profile.h"
#include "platform/text.h"
#include "search/search_statistics.h"

namespace tovak {

namespace {

using settings::kAllStationsCountSection;
using settings::kStatisticSuffix;
using settings::kTotalsKeyPrefix;

// The generation the memo's counts belong to, and the lock that keeps a
// store from landing beside a renewal.
struct MemoGeneration {
    // Guards generation. RenewCountMemo holds it while its drop callback runs, and it is not
    // recursive, so that callback must not call Lookup or Finish.
    std::mutex mutex;
    uint64_t generation = 0;
};

MemoGeneration& TheMemoGeneration() {
    static MemoGeneration memo;
    return memo;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string TrimUpper(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return platform::ToUpperUtf8(std::string(text));
}

// A text that can stand inside "[...]" of an INI file.
bool FitsSectionName(std::string_view text) {
    for (const char c : text) {
        // Without the cast, the UTF-8 bytes from 0x80 up would be negative where char is signed,
        // and be refused as control characters.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '[' || c == ']') return false;
    }
    return true;
}

}  // namespace

int CountFlags(const SearchSpec& spec) {
    int flags = 0;
    if (spec.files) flags |= kCountFiles;
    if (spec.folder_only) flags |= kCountFolderOnly;
    if (spec.folders) flags |= kCountFolders;
    if (spec.matches_everything) flags |= kCountEverything;
    return flags;
}

CountMemoKey MakeCountMemoKey(std::string_view query_text, const StationSelector& stations, int flags) {
    CountMemoKey memo;
    const bool files = (flags & kCountFiles) != 0;
    const bool folders = (flags & kCountFolders) != 0;
    const bool folder_only = files && (flags & kCountFolderOnly) != 0;
    if (!files && !folders) {
        memo.nothing_wanted = true;
        return memo;
    }
    // Which stations can be reached may change without a commit, so a kept count could go stale
    // unnoticed.
    if (stations.scope == StationScope::kAvailable) return memo;
    std::string station = kAllStationsCountSection;
    if (stations.scope == StationScope::kOne) {
        station = TrimUpper(stations.name);
        // The all-stations key is no station's key.
        if (station.empty() || station == kAllStationsCountSection) return memo;
    }
    const std::string mask = TrimUpper(query_text);
    if (!FitsSectionName(station) || !FitsSectionName(mask)) return memo;

    // The kinds must not share a key, since their counts differ: flags 0x11 give "items", 0x13
    // give "filesfoldersfolders", and 0x12 give "folders", because folder-only means nothing
    // without files.
    std::string suffix;
    bool total = false;
    if (files && folders && !folder_only) {
        suffix = "items";
        total = true;
    } else if (files && !folders && !folder_only) {
        suffix = "files";
        total = true;
    } else if (folder_only && !folders) {
        suffix = "filesfolders";
    } else if (folder_only) {
        suffix = "filesfoldersfolders";
    } else {
        suffix = "folders";
        total = true;
    }
    memo.usable = true;
    memo.key = kTotalsKeyPrefix + suffix;
    memo.stats_section = "#~" + station + "~#" + mask;
    // For station "pc1", flags 0x101 lead to section "PC1" of the main profile; 0x103 has no scan
    // total and stays in the statistics section.
    memo.in_main_profile = total && (flags & kCountEverything) != 0;
    memo.section = memo.in_main_profile ? station : memo.stats_section;
    return memo;
}

void RenewCountMemo(const std::function<void()>& drop) {
    MemoGeneration& memo = TheMemoGeneration();
    std::lock_guard<std::mutex> lock(memo.mutex);
    // Runs before the new generation is set and under the lock, so a Lookup waits and cannot take
    // an old count for a new one.
    if (drop) drop();
    memo.generation = LiveDatabaseGeneration();
}

int CountMemo::Lookup(const CountMemoKey& key) {
    if (key.nothing_wanted) return 0;
    if (!key.usable) return -1;
    key_ = key;
    looked_up_ = true;
    int count = -1;
    // Taken before the count is read: a commit that lands later makes SameGeneration false and
    // keeps Finish from storing.
    generation_ = LiveDatabaseGeneration();
    bool current = false;
    {
        MemoGeneration& memo = TheMemoGeneration();
        std::lock_guard<std::mutex> lock(memo.mutex);
        current = memo.generation == generation_;
    }
    if (!current) {
        // Counts of another generation: counted afresh, nothing stored.
    } else if (key.in_main_profile) {
        count = main_.GetInt(key.section.c_str(), key.key.c_str(), -1);
    } else if (const std::string& path = StatsPath(); !path.empty()) {
        count = SearchStatistics::Of(path).GetInt(key.section, key.key, -1);
    }
    // A count the memo gave, 0 included, is not written back by Finish.
    known_ = count >= 0;
    return count;
}

bool CountMemo::SameGeneration() const { return LiveDatabaseGeneration() == generation_; }

void CountMemo::Finish(int count) {
    if (!looked_up_) return;
    // A second Finish without a new Lookup does nothing, so one lookup is counted once.
    looked_up_ = false;
    bool store = count >= 0 && !known_;
    MemoGeneration& memo = TheMemoGeneration();
    std::unique_lock<std::mutex> renewal(memo.mutex, std::defer_lock);
    if (store) {
        // Held until the count is stored, so that no renewal comes between.
        renewal.lock();
        // Both are needed: the first fails after a renewal, the second after a commit whose
        // renewal is still to come.
        store = memo.generation == generation_ && LiveDatabaseGeneration() == generation_;
    }
    if (store && key_.in_main_profile) {
        // The scan's totals: never a section of its own making.
        IniDocument settings;
        if (!main_.Path().empty() && IniFile(main_.Path()).Read(&settings) &&
            settings.HasSection(key_.section)) {
            main_.WriteInt(key_.section.c_str(), key_.key.c_str(), count);
        }
    }
    const std::string& path = StatsPath();
    if (path.empty()) return;
    SearchStatistics& statistics = SearchStatistics::Of(path);
    if (store && !key_.in_main_profile) statistics.Store(key_.section, key_.key, count);
    // The lookup counters do not depend on the generation, so a renewal need not wait for them.
    if (renewal.owns_lock()) renewal.unlock();
    statistics.AddLookup(key_.stats_section, {kStatisticSuffix, key_.key + kStatisticSuffix});
}

const std::string& CountMemo::StatsPath() {
    if (stats_.Path().empty()) stats_.ReadInt(settings::kStatistic);  // resolves the file's path
    return stats_.Path();
}

}  // namespace tovak
