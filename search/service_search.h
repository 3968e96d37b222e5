// The search of the service's pages and JSON API: the service's live
// database, the count memo of SearchRes.ini, and the "~#" test against the
// stations' shares.
#pragma once

#include <cstdint>

#include "search/search_backend.h"

namespace tovak {

class ServiceState;

// Where a search of the service looks.
enum class SearchSites {
    kThisSite,  // the live database of this service
    kAllSites,  // every site of the cluster Tovak.ini names (the caller checks it is on)
};

// One page of a search. This site: the live database in the folder Tovak.ini
// names (LocalSearch); the count is `known_count` when it is not negative (a
// result page carries it), else the memo's (CountMemo), else counted and
// handed to the memo; the memo's statistics are written when the search is
// done, nothing is kept when it was given up or found no database; "~#" is
// tested with MakeAvailabilityCheck. All sites: ClusterBackend, counted
// afresh for every page, without the memo.
SearchOutcome RunServiceSearch(ServiceState& state, SearchSites sites, const SearchSpec& spec, int64_t known_count,
                               int64_t first, int64_t limit, const AbortCheck& aborted);

// The availability test of "~#" for one request: CheckStationAccess behind a
// memo keyed by the station (without case) and the top folder.
ReachCheck MakeAvailabilityCheck(ServiceState& state);

}  // namespace tovak
