// The search accelerator: one live database held in memory in the compact
// form a search page needs, so that a page is answered without walking the
// files.
//
// Per database generation (the files that one commit made live) it holds
// each record's station, folder and name as references to their distinct
// texts and, for each of the seven orders, the record numbers exactly in the
// order the walks give them (FileDatabase::GetFirstItem / GetNextItem; the
// three run orders also descending, since their runs keep file order). A
// search tests each distinct station, folder and name text once against the
// compiled query, combines those answers per record (on all cores), keeps
// the result for the next pages and sort orders of the same query, and reads
// only its page's records from file.dat.
//
// Memory per record: 2 bytes (station), 4 (folder), 4 (name), 4 (size; a
// size outside 0..2^32-2 is kept beside, by record), 8 (last write time) and
// 16 for the four record orders (the descending ones are these walked
// backwards); the three run orders in both directions take a few bytes per
// stretch of consecutive records (RecordOrder), plus each distinct text once
// (docs/performance.md). A database beyond the limit is not held and its
// searches take the walks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/search_query.h"
#include "search/record_order.h"

namespace tovak {

class FileDatabase;
class HiddenShares;

struct AcceleratedPage {
    int64_t count = 0;             // the matches of the whole walk
    std::vector<int64_t> offsets;  // file.dat offsets of the page's records
};

class SearchAccelerator {
public:
    static constexpr int64_t kDefaultMemoryLimit = int64_t{1} << 30;  // bytes

    // Polled while building: true stops the build (it then gives null).
    using GiveUp = std::function<bool()>;

    // Builds from a database opened with OpenForSearch (inside BeginRead /
    // EndRead) by walking each order once. Null when a walk fails, `give_up`
    // answers true, or the database would take more than `memory_limit`
    // bytes.
    static std::unique_ptr<SearchAccelerator> Build(FileDatabase& db, int64_t memory_limit = kDefaultMemoryLimit,
                                                    const GiveUp& give_up = {});

    // One bit per record (bit r % 64 of word r / 64): whether record r passes
    // Matches(query, files_wanted, folders_wanted, mask_text). Kept for the
    // last few queries.
    using MatchSet = std::vector<uint64_t>;
    std::shared_ptr<const MatchSet> MatchBits(const SearchQuery& query, std::u16string_view mask_text,
                                              bool files_wanted, bool folders_wanted) const;
    static bool Has(const MatchSet& bits, uint32_t record) { return (bits[record / 64] >> (record % 64) & 1) != 0; }

    // One bit per record: whether it lies outside the shares `hidden` hides
    // (a search that hides shares then counts its matches a word at a
    // time). Kept for the last few sets of hidden shares.
    std::shared_ptr<const MatchSet> VisibleBits(const HiddenShares& hidden) const;

    // The record numbers of order `index` (0..6) in one direction; an index
    // out of range gives an empty walk.
    using OrderWalk = RecordOrder::Walk;
    OrderWalk OrderOf(int index, bool ascending) const;

    uint32_t StationOf(uint32_t record) const { return station_of_[record]; }
    uint32_t FolderOf(uint32_t record) const { return folder_of_[record]; }
    size_t StationCount() const { return stations_.size(); }
    const std::string& StationText(uint32_t station) const { return stations_[station]; }
    std::string_view FolderText(uint32_t folder) const {
        const uint32_t start = folder == 0 ? 0 : folder_end_[folder - 1];
        return std::string_view(folders_.data() + start, folder_end_[folder] - start);
    }
    // Whether some station text holds a backslash (then a station and folder
    // pair does not stand for one "station\folder" path).
    bool StationsHoldBackslash() const { return stations_hold_backslash_; }
    static int64_t OffsetOf(uint32_t record);

    // The search page's walk in its simplest form: the items of order `index`
    // in the given direction that pass the station filter (a station name,
    // empty for all; compared byte for byte) and the match. Gives their
    // count and the offsets of the matches at positions [first, first + n).
    bool Search(const SearchQuery& query, std::u16string_view mask_text, int index, bool ascending,
                std::string_view station_filter, bool files_wanted, bool folders_wanted, int64_t first,
                int64_t n, AcceleratedPage* page) const;

    // Forgets the kept match results (the next search of every query makes
    // its match pass again; one in progress is kept by those who wait).
    void ForgetMatches() const;

    int64_t Records() const { return static_cast<int64_t>(station_of_.size()); }
    int64_t DistinctNames() const { return static_cast<int64_t>(name_end_.size()); }
    int64_t MemoryBytes() const;

private:
    SearchAccelerator() = default;
    std::u16string_view WideFolder(uint32_t folder) const {
        const uint32_t start = folder == 0 ? 0 : wide_folder_end_[folder - 1];
        return std::u16string_view(wide_folders_.data() + start, wide_folder_end_[folder] - start);
    }
    // Distinct name `name` as matched, written into `buffer` (room for
    // kLongestName characters, as ItemWideText gives at most).
    static constexpr size_t kLongestName = 260;
    static constexpr size_t kNamePadding = 8;
    std::u16string_view Name(uint32_t name, char16_t* buffer) const;
    template <typename Mask>
    void CombinedPass(const SearchQuery& query, size_t first_term, bool files_wanted, bool folders_wanted,
                      MatchSet* bits) const;

    std::vector<std::string> stations_;
    std::vector<uint16_t> station_of_;
    std::string folders_;              // the distinct folders, one after the other
    std::vector<uint32_t> folder_end_;  // where each ends in folders_
    std::vector<uint32_t> folder_of_;
    std::u16string wide_folders_;            // the folders as matched (ItemWideText)
    std::vector<uint32_t> wide_folder_end_;  // where each ends in wide_folders_
    // The distinct names as matched (ItemWideText), one after the other: a
    // name whose characters are all below U+0100 in one byte each, any other
    // in two (its end in name_end_ then marked by kWideName).
    static constexpr uint32_t kWideName = uint32_t{1} << 31;
    std::string names_;
    std::vector<uint32_t> name_end_;  // where each distinct name ends in names_
    std::vector<uint64_t> name_characters_;  // TextCharacters of each distinct name
    std::vector<uint32_t> name_of_;
    // Each record's size and last write time, for the size and modified
    // words of the search language.
    int64_t SizeOf(uint32_t record) const;
    static constexpr uint32_t kSizeBeside = UINT32_MAX;  // in size_of_: see big_sizes_
    std::vector<uint32_t> size_of_;
    std::vector<std::pair<uint32_t, int64_t>> big_sizes_;  // by record
    std::vector<int64_t> modified_of_;
    uint32_t dot_name_ = UINT32_MAX;  // the name "." (a folder's own item)
    bool stations_hold_backslash_ = false;
    RecordOrder ascending_[7];
    RecordOrder descending_[3];  // orders 0, 1, 2

    // A query's match set, or the promise of it while one thread makes it
    // (the others that ask for the same query wait for that one).
    struct CachedMatch {
        std::u16string key;
        std::shared_future<std::shared_ptr<const MatchSet>> bits;
    };
    // The queries kept: as many as fit in kCacheBytes, at least 8, at most
    // 256.
    static constexpr size_t kCacheBytes = size_t{32} << 20;
    size_t CachedQueries() const;
    mutable std::mutex cache_mutex_;
    mutable std::deque<CachedMatch> cache_;
    // The visible records of the last few sets of hidden shares, the most
    // recently used first.
    struct CachedVisible {
        std::string key;  // HiddenShares::Signature
        std::shared_ptr<const MatchSet> bits;
    };
    static constexpr size_t kVisibleSetsKept = 16;
    mutable std::mutex visible_mutex_;
    mutable std::deque<CachedVisible> visible_;
};

// The accelerator of the live database in `db`'s folder (opened for search,
// inside BeginRead / EndRead), built on the caller's thread on first use of
// its generation (while another thread builds it, the caller builds one of
// its own); null when it cannot be built.
std::shared_ptr<const SearchAccelerator> AcceleratorFor(FileDatabase& db);

// The same for a search that must not wait: the accelerator when it is
// ready. Otherwise a small database's is built at once, a larger one's on a
// thread of its own (the search walks the files meanwhile and gets null),
// once per generation.
std::shared_ptr<const SearchAccelerator> ReadyAccelerator(FileDatabase& db);

// The accelerator of the live generation of the database in `folder` when
// its build has ended; never starts one.
std::shared_ptr<const SearchAccelerator> BuiltAccelerator(const std::string& folder);

// A commit builds the accelerator of its new files before they go live,
// beside the one in use, and puts it in place as it publishes them
// (database/database_generation.h): a search finds the accelerator of the
// files it opened ready. When the two do not fit in the memory limit
// together, the old one is dropped at the commit and the new one built at
// once on a thread of its own.

// The same as ReadyAccelerator, but when the accelerator of this generation
// is being built (after a commit that could not prepare it), waits for it up
// to `wait_ms`.
std::shared_ptr<const SearchAccelerator> AcceleratorSoon(FileDatabase& db, uint32_t wait_ms);

// Waits until no accelerator is being built.
void WaitForSearchAcceleratorBuild();

// Databases of more records than this are built on a thread of their own.
constexpr int64_t kInlineAcceleratorRecords = 65536;

// The memory an accelerator may take (bytes; SearchAccelerator::
// kDefaultMemoryLimit unless set); 0 builds none. Takes effect with the next
// generation.
void SetSearchAcceleratorMemoryLimit(int64_t bytes);

// The limit the service sets: `configured_mib` MiB when positive, otherwise
// a quarter of `physical_bytes` (the machine's memory), at least 256 MiB.
int64_t SearchIndexMemoryLimit(int configured_mib, uint64_t physical_bytes);

// Test seam: called on the committing thread before the accelerator of a
// commit's new files is built (an empty function removes it).
void SetSearchIndexPrepareHookForTesting(std::function<void()> hook);

// Forgets every accelerator, as a new generation of the live database does
// (database/database_generation.h, observed here): the next search builds
// anew, with the memory limit then set.
void DropSearchAccelerators();

// Stops a build in progress and waits for its thread (the service stops;
// a later search may start the next build).
void StopSearchAcceleratorBuild();

}  // namespace tovak
