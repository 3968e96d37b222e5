// The walk of the files: the local database searched through the walks of
// its index orders (database/order_walk.h), every item tested against the
// compiled query. The backend of a database whose in-memory index is not
// ready (search/accelerated_search.h gives the same answers faster).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_backend.h"

namespace tovak {

class FileDatabase;

// The station names of the database that equal `name` without regard to case.
std::vector<std::string> DatabaseStationsNamed(FileDatabase& database, std::string_view name);
// The station names of the database that `spec`'s selector stands for,
// spelled as the database holds them (one station chosen; empty otherwise).
std::vector<std::string> ChosenStationNames(FileDatabase& database, const SearchSpec& spec);
// A walk that cannot find anything: the chosen station is not in the
// database, or neither files nor folders are wanted.
bool NothingToWalk(const SearchSpec& spec, const std::vector<std::string>& station_names);

// The page end of the local walks: numbers the entries of a walk in its
// result and hands those from position `first` on to `row` until `row`
// answers false.
class EntryPager {
public:
    EntryPager(int64_t first, bool count_all, const std::function<bool(const SearchRow&)>& row, WalkResult* result)
        : first_(first), count_all_(count_all), row_(row), result_(result) {}

    // Counts the next entry; true when its row is to be handed over.
    bool Next() {
        const int64_t at = position_++;
        ++result_->matches;
        return listing_ && at >= first_;
    }
    // Hands the entry's row over; false when the walk ends here (the page is
    // full and no count is asked for).
    bool Hand(const FileItem& item, int64_t offset) {
        FillSearchRow(item, &current_);
        current_.offset = offset;
        if (row_(current_)) return true;
        listing_ = false;
        return count_all_;
    }
    bool Listing() const { return listing_; }
    int64_t Position() const { return position_; }
    // Counts `entries` entries before the first one the walk visits (it
    // starts at a known place, before `first`).
    void Skip(int64_t entries) {
        position_ += entries;
        result_->matches += entries;
    }

private:
    int64_t first_;
    bool count_all_;
    const std::function<bool(const SearchRow&)>& row_;
    WalkResult* result_;
    SearchRow current_;
    bool listing_ = true;
    int64_t position_ = 0;
};

// Walks the order of `spec` over an open database and hands every entry from
// position `first` on (0-based, in the order of the walk) to `row`. When
// `row` answers false the walk stops, unless `count_all` asks it to go on to
// the end counting (then `row` is not called again). `aborted` is polled
// between items; `reachable` is asked for "~#" searches only.
// `station_names` are the ChosenStationNames of `spec`.
WalkResult WalkMatchingItems(FileDatabase& database, const SearchSpec& spec,
                             const std::vector<std::string>& station_names, int64_t first,
                             bool count_all, const std::function<bool(const SearchRow&)>& row,
                             const AbortCheck& aborted, const ReachCheck& reachable);

// The walk of the files as a backend, over a database opened with
// OpenForSearch for the backend's life.
class FileWalkSearch : public SearchBackend {
public:
    explicit FileWalkSearch(FileDatabase& database) : database_(database) {}
    SearchOutcome Search(const SearchRequest& request) override;

private:
    FileDatabase& database_;
};

}  // namespace tovak
