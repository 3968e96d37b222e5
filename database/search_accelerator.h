// The search accelerator: one live database held in memory in the compact
// form a search page needs, so that a page is answered without walking the
// files.
//
// Per database generation (the files that one commit made live) it holds
// each record's station, folder and name (texts shared where they repeat)
// and, for each of the seven orders, the record numbers exactly in the order
// the walks give them (FileDatabase::GetFirstItem / GetNextItem; the three
// run orders also descending, since their runs keep file order). A search
// tests every record once against the compiled query (on two threads), keeps
// that result for the next pages and sort orders of the same query, and
// reads only its page's records from file.dat.
//
// Memory: about 16 bytes per record for the texts' references, the record's
// name text itself, and 40 bytes per record for the orders, i.e. about
// 75 MB per million items for names of 20 bytes (docs/performance.md); a
// database beyond the limit is not held and its searches take the walks.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "database/search_query.h"

namespace tovak {

class FileDatabase;

struct AcceleratedPage {
    int64_t count = 0;             // the matches of the whole walk
    std::vector<int64_t> offsets;  // file.dat offsets of the page's records
};

class SearchAccelerator {
public:
    static constexpr int64_t kDefaultMemoryLimit = int64_t{1} << 30;  // bytes

    // Builds from a database opened with OpenForSearch (inside BeginRead /
    // EndRead) by walking each order once. Null when a walk fails or the
    // database would take more than `memory_limit` bytes.
    static std::unique_ptr<SearchAccelerator> Build(FileDatabase& db,
                                                    int64_t memory_limit = kDefaultMemoryLimit);

    // The search page's walk: the items of order `index` (0..6) in the given
    // direction that pass the station filter (a station name, empty for
    // all; compared byte for byte, in every order, as the page does) and
    // Matches(query, files_wanted, folders_wanted, mask_text). Gives their
    // count and the offsets of the matches at positions [first, first + n).
    bool Search(const SearchQuery& query, std::u16string_view mask_text, int index, bool ascending,
                std::string_view station_filter, bool files_wanted, bool folders_wanted, int64_t first,
                int64_t n, AcceleratedPage* page) const;

    // Forgets the kept match results (the next search of every query makes
    // its match pass again).
    void ForgetMatches() const;

    int64_t Records() const { return static_cast<int64_t>(station_of_.size()); }
    int64_t MemoryBytes() const;

private:
    SearchAccelerator() = default;
    std::string_view Name(uint32_t record) const {
        const uint32_t start = record == 0 ? 0 : name_end_[record - 1];
        return std::string_view(names_.data() + start, name_end_[record] - start);
    }
    // One bit per record: whether it matches (cached per query).
    std::shared_ptr<const std::vector<uint64_t>> MatchBits(const SearchQuery& query,
                                                           std::u16string_view mask_text, bool files_wanted,
                                                           bool folders_wanted) const;

    std::vector<std::string> stations_;
    std::vector<uint16_t> station_of_;
    std::vector<std::string> folders_;
    std::vector<uint32_t> folder_of_;
    std::string names_;
    std::vector<uint32_t> name_end_;
    std::vector<uint32_t> ascending_[7];
    std::vector<uint32_t> descending_[3];  // orders 0, 1, 2

    struct CachedMatch {
        std::u16string key;
        std::shared_ptr<const std::vector<uint64_t>> bits;
    };
    static constexpr size_t kCachedQueries = 8;
    mutable std::mutex cache_mutex_;
    mutable std::deque<CachedMatch> cache_;
};

// The accelerator of the live database in `db`'s folder (opened for search,
// inside BeginRead / EndRead), built on first use of its generation; null
// when it cannot be built (the caller walks the files instead).
std::shared_ptr<const SearchAccelerator> AcceleratorFor(FileDatabase& db);
// Forgets every accelerator: a new database went live (called by the commit).
void DropSearchAccelerators();

}  // namespace tovak
