// The face every search backend shows: a search request in, a count and one
// page of rows out. The walk of the files (search/search_walk.h) and the
// in-memory index (search/accelerated_search.h) answer for the local
// database; a backend that asks other sites may answer partially and name
// the sites that did not answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "search/search_spec.h"

namespace tovak {

// One page of the entries of a search.
struct SearchRequest {
    const SearchSpec& spec;
    int64_t known_count = -1;  // the count when known (then it is not counted again); negative: count
    int64_t first = 0;         // the position of the page's first entry (0-based, in the order the search asks for)
    int64_t limit = kResultsPerPage;  // the most rows wanted
    AbortCheck aborted{};      // polled between items; empty: never given up
    ReachCheck reachable{};    // asked for "~#" searches only; empty: every station is reachable
};

struct SearchOutcome {
    bool opened = false;   // the backend could answer (the local database could be opened)
    bool aborted = false;  // given up: no rows, no count
    int64_t count = -1;    // the entries found (the known count when one was given)
    std::vector<SearchRow> rows;
    std::string error;     // a backend of other sites that could not answer (not opened): why
    // Some sites did not answer: the count and rows are those of the others,
    // and `missing_sites` names them. The local backends are never partial.
    bool partial = false;
    std::vector<std::string> missing_sites;
};

class SearchBackend {
public:
    virtual ~SearchBackend() = default;
    // With a known count of 0 nothing is walked; a negative `first` or a
    // `limit` of 0 or less lists nothing (and counts, when asked to).
    virtual SearchOutcome Search(const SearchRequest& request) = 0;
};

// What one walk of a local backend did.
struct WalkResult {
    int64_t matches = 0;     // entries seen (the count when the walk was complete)
    bool complete = false;   // the walk went to the end of the order
    bool aborted = false;
};

// The walk a local backend makes: hands every entry from position `first`
// on to `row` until `row` answers false, then goes on counting to the end
// when `count_all` asks it to.
using EntryWalk = std::function<WalkResult(int64_t first, bool count_all,
                                           const std::function<bool(const SearchRow&)>& row)>;

// Whether `request` is answered without a walk: the count is known and no
// row is wanted (a known count of 0, a negative `first`, no `limit`).
bool AnsweredWithoutWalk(const SearchRequest& request);

// The page of `request` out of one walk that counts and lists (or only lists,
// when the count is known): the part the local backends share.
SearchOutcome CollectPage(const SearchRequest& request, const EntryWalk& walk);

}  // namespace tovak
