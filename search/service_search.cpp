/*
 * Answers one page of a search and settles where its total comes from. A search of all sites goes
 * straight to the cluster backend. A local search asks the memo first, runs, and repeats once if
 * the database changed in between; the outcome then goes back to the memo through Finish, which is
 * called on every local path. The reach test is passed along as a callback that remembers its
 * answers.
 */
#include "search/service_search.h"

#include <map>
#include <memory>
#include <string>

#include "base/service_state.h"
#include "cluster/cluster_sender.h"
#include "database/database_folder.h"
#include "platform/text.h"
#include "scanning/network_enumeration.h"
#include "search/cluster_backend.h"
#include "search/local_search.h"
#include "search/search_memo.h"

namespace tovak {

SearchOutcome RunServiceSearch(ServiceState& state, SearchSites sites, const SearchSpec& spec, int64_t known_count,
                               int64_t first, int64_t limit, const AbortCheck& aborted) {
    if (sites == SearchSites::kAllSites) {
        return ClusterBackend(ReadClusterConfig(state.main_profile))
            .Search({.spec = spec, .first = first, .limit = limit, .aborted = aborted});
    }
    CountMemo memo(state.main_profile, state.stats_profile);
    // The memo holds the counts of everything found: a person who may not
    // see some shares counts afresh (and stores nothing).
    int memo_count = -1;
    // A count brought by the caller skips the lookup, and memo_count stays at -1, which also rules
    // out the second search below.
    if (known_count < 0 && spec.hidden.Empty()) {
        memo_count = memo.Lookup(MakeCountMemoKey(spec.query_text, spec.stations, CountFlags(spec)));
        // A negative answer from the memo leaves known_count negative, so the search counts for
        // itself.
        known_count = memo_count;
    }
    std::string folder;
    ResolveDatabaseFolder(state.main_profile, state.program_folder, &folder);
    SearchRequest request{.spec = spec,
                          .known_count = known_count,
                          .first = first,
                          .limit = limit,
                          .aborted = aborted,
                          .reachable = spec.stations.scope == StationScope::kAvailable ? MakeAvailabilityCheck(state)
                                                                                         : ReachCheck()};
    SearchOutcome outcome = LocalSearch(folder).Search(request);
    // Only a count taken from the memo can disagree with the files in this way. An unopened or
    // aborted search is not repeated.
    if (memo_count >= 0 && outcome.opened && !outcome.aborted && !memo.SameGeneration()) {
        // A commit came between the memo's answer and the search: the count
        // is made on the files the page was read from.
        request.known_count = -1;
        outcome = LocalSearch(folder).Search(request);
    }
    if (!outcome.opened || outcome.aborted) {
        memo.Finish(-1);
    } else {
        // The memo takes an int: 2147483647 still fits, while one more is passed as -1 instead of
        // being cut to a wrong number.
        memo.Finish(outcome.count > 0x7FFFFFFF ? -1 : static_cast<int>(outcome.count));
    }
    return outcome;
}

ReachCheck MakeAvailabilityCheck(ServiceState& state) {
    struct Memo {
        std::map<std::string, bool> shares;       // "STATION\top folder" -> answer
        std::map<std::string, bool> stations;     // stations known to answer
    };
    // Shared, because copies of the returned function must use the same answers. `state` is held
    // by reference and has to outlive them all. The maps have no lock, so one check must not run
    // on two threads at once.
    auto memo = std::make_shared<Memo>();
    return [&state, memo](const std::string& station, const std::string& folder) {
        const std::string upper = platform::ToUpperUtf8(station);
        // One open share vouches for the whole station, and its other folders are then accepted
        // without a test. A refusal counts for its own share only.
        if (memo->stations.count(upper)) return true;
        // Station "srv1" with folder "docs\2020\a" gives the key "SRV1\docs". Without a backslash
        // find returns npos and the whole folder is the key. The folder part keeps its case.
        const std::string key = upper + "\\" + folder.substr(0, folder.find('\\'));
        const auto found = memo->shares.find(key);
        if (found != memo->shares.end()) return found->second;
        std::string last_station;
        std::string last_top_folder;
        int known = 0;
        const bool open = CheckStationAccess(state, station, folder, last_station, last_top_folder, known) == 1;
        memo->shares.emplace(key, open);
        if (open) memo->stations.emplace(upper, true);
        return open;
    };
}

}  // namespace tovak
