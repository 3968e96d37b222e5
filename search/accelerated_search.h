// The search of the local database through its in-memory index
// (search/search_accelerator.h): the same entries in the same order as the
// walk of the files, the matches found in memory and only the listed rows
// read from file.dat.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "search/search_backend.h"

namespace tovak {

class FileDatabase;
class SearchAccelerator;

// WalkMatchingItems over the accelerator of the same database (built from
// `database`'s generation): the same entries in the same order with the
// same calls of `row`.
WalkResult WalkAcceleratedItems(const SearchAccelerator& accelerator, FileDatabase& database, const SearchSpec& spec,
                                const std::vector<std::string>& station_names, int64_t first, bool count_all,
                                const std::function<bool(const SearchRow&)>& row, const AbortCheck& aborted,
                                const ReachCheck& reachable);

// The in-memory index as a backend: `accelerator` built from the generation
// of `database` (opened with OpenForSearch), both for the backend's life.
class AcceleratedSearch : public SearchBackend {
public:
    AcceleratedSearch(const SearchAccelerator& accelerator, FileDatabase& database)
        : accelerator_(accelerator), database_(database) {}
    SearchOutcome Search(const SearchRequest& request) override;

private:
    const SearchAccelerator& accelerator_;
    FileDatabase& database_;
};

}  // namespace tovak
