/*
 * Turns one walk of a local backend into a page of rows and a count. CollectPage first checks
 * whether a walk is needed at all, then hands the walk a callback that gathers rows and tells it
 * when the page is full.
 */
#include "search/search_backend.h"

namespace tovak {

bool AnsweredWithoutWalk(const SearchRequest& request) {
    return request.known_count >= 0 && (request.known_count == 0 || request.limit <= 0 || request.first < 0);
}

SearchOutcome CollectPage(const SearchRequest& request, const EntryWalk& walk) {
    SearchOutcome outcome;
    outcome.opened = true;
    const bool count = request.known_count < 0;
    const int64_t first = request.first;
    const int64_t limit = request.limit;
    if (AnsweredWithoutWalk(request)) {
        outcome.count = request.known_count;
        return outcome;
    }
    const auto keep = [&](const SearchRow& row) {
        if (first < 0 || static_cast<int64_t>(outcome.rows.size()) >= limit) return false;
        outcome.rows.push_back(row);
        // False already with the row that fills the page: with a limit of 50, no 51st is asked
        // for.
        return static_cast<int64_t>(outcome.rows.size()) < limit;
    };
    const WalkResult result = walk(first < 0 ? 0 : first, count, keep);
    if (result.aborted) {
        outcome.aborted = true;
        outcome.rows.clear();
        return outcome;
    }
    outcome.count = count ? result.matches : request.known_count;
    return outcome;
}

}  // namespace tovak
