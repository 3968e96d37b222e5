// The result count memo of the search pages and their statistics, kept in
// SearchRes.ini (the totals of "*.*" come from the scan's counts in
// Tovak.ini).
//
// A search's first page asks the memo for its count; when the memo does not
// know it the page counts and hands the count back. The three statistic
// counters of a lookup reach SearchRes.ini within a second, in one update
// with those of other searches; a stored count at once (SearchStatistics).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "search/search_spec.h"

namespace tovak {

class Profile;

// The filter flags word of a search.
constexpr int kCountFiles = 0x1;
constexpr int kCountFolderOnly = 0x2;
constexpr int kCountFolders = 0x10;
constexpr int kCountEverything = 0x100;
int CountFlags(const SearchSpec& spec);

// Where a count is kept.
struct CountMemoKey {
    bool usable = false;          // false: the memo neither answers nor stores
    bool nothing_wanted = false;  // neither files nor folders: the count is 0
    bool in_main_profile = false; // a total of the scan, in Tovak.ini
    std::string section;          // the count's section
    std::string key;              // "totalnumberofscaned" + suffix
    std::string stats_section;    // "#~" + station + "~#" + mask in SearchRes.ini
};

// The key for the compiled query text (UTF-8), the selector and the flags.
// The station ("GENERAL" for all stations) and the mask are trimmed and
// upper-cased. "~#", a station named like the all-stations section, and
// texts that cannot be an INI section name are not memorised.
CountMemoKey MakeCountMemoKey(std::string_view query_text, const StationSelector& stations, int flags);

// The counts of the memo belong to one database generation
// (database/database_generation.h): the one live when they were last
// renewed, and before that the one live at start. A scan renews them after
// its commit: `drop` empties the memo and writes the scan's totals, and no
// count is stored meanwhile. Between a commit and the renewal the memo
// neither answers nor stores, so that no count crosses a commit.
void RenewCountMemo(const std::function<void()>& drop);

class CountMemo {
public:
    CountMemo(Profile& main_profile, Profile& stats_profile) : main_(main_profile), stats_(stats_profile) {}

    // The known count, or -1 (also when the memo does not hold counts of the
    // live generation). Notes the lookup for the statistics.
    int Lookup(const CountMemoKey& key);
    // Whether the live generation is still the one of the lookup: a count
    // the lookup gave is then one of the generation a search made since
    // then read.
    bool SameGeneration() const;
    // Counts the lookup in the statistics (written within a second,
    // search/search_statistics.h) and, when `count` is not -1, stores the
    // count at once (a scan total only into an existing section) when the
    // memo's generation is still the one of the lookup. Nothing is written
    // without a lookup.
    void Finish(int count);

private:
    const std::string& StatsPath();

    Profile& main_;
    Profile& stats_;
    CountMemoKey key_;
    bool looked_up_ = false;
    bool known_ = false;
    uint64_t generation_ = 0;  // live at the lookup
};

}  // namespace tovak
