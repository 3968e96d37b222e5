// The search across all sites: the same prepared search (language, kinds,
// folder-only choice, station choice, sort column and direction, paging)
// answered by the cluster's engine instead of the local database
// (cluster/cluster_search.h). The count is made afresh for every page: the
// other sites' snapshots change on their own schedules.
#pragma once

#include <cstdint>
#include <utility>

#include "cluster/cluster_tables.h"
#include "search/search_backend.h"

namespace tovak {

// The engine's form of a prepared search, trimmed by its hidden shares (this
// site's, named by the caller in `site`) and, for everyone but the
// administrator, by the other sites' private rows.
struct ClusterSearch;
ClusterSearch ClusterSearchOf(const SearchSpec& spec);

// One page of a search across sites. Not `opened` when the engine could not
// be asked (the error says why, in the engine's or the socket's words).
SearchOutcome RunClusterSearch(const ClusterConfig& config, const SearchSpec& spec, int64_t first, int64_t limit);

// The search across sites as a backend: RunClusterSearch of the request's
// search and page. A known count is not used (the count is made afresh), the
// engine's answer is not given up half way, and "~#" counts every station.
class ClusterBackend : public SearchBackend {
public:
    explicit ClusterBackend(ClusterConfig config) : config_(std::move(config)) {}
    SearchOutcome Search(const SearchRequest& request) override {
        return RunClusterSearch(config_, request.spec, request.first, request.limit);
    }

private:
    ClusterConfig config_;
};

}  // namespace tovak
