/*
 * Translates a prepared search into the cluster engine's form, asks the engine for one page and
 * moves its rows into the row type the other searches give. The engine's form borrows the query
 * and the hidden shares from the prepared search by pointer, so that search must stay alive and in
 * place until the engine has answered. The site is not part of the translation; RunClusterSearch
 * adds it from the configuration before asking.
 */
#include "search/cluster_backend.h"

#include "cluster/cluster_search.h"

namespace tovak {

ClusterSearch ClusterSearchOf(const SearchSpec& spec) {
    ClusterSearch search;
    search.query = &spec.query;
    search.everything = spec.matches_everything;
    search.files = spec.files;
    search.folders = spec.folders;
    search.folder_only = spec.folder_only;
    // "~#" asks for the stations this site reaches now: across sites every
    // station counts.
    search.one_station = spec.stations.scope == StationScope::kOne;
    search.station = spec.stations.name;
    search.sort_column = spec.sort_column;
    search.ascending = spec.ascending;
    // Empty() looks only at this site's shares, so a set that hides nothing here but hides the
    // other sites' private rows must be tested for separately.
    search.trimmed = !spec.hidden.Empty() || spec.hidden.HidesOtherSites();
    search.hidden = &spec.hidden;
    search.other_sites_private = spec.hidden.HidesOtherSites();
    return search;
}

SearchOutcome RunClusterSearch(const ClusterConfig& config, const SearchSpec& spec, int64_t first, int64_t limit) {
    SearchOutcome outcome;
    ClusterSearch search = ClusterSearchOf(spec);
    search.site = config.site;
    ClusterAnswer answer = SearchCluster(config, search, -1, first, limit);
    if (!answer.ok) {
        outcome.error = std::move(answer.error);
        return outcome;
    }
    // Sites that are missing do not make the search fail: the outcome still counts as opened and
    // is marked partial.
    outcome.opened = true;
    outcome.count = answer.count;
    outcome.missing_sites = std::move(answer.missing_sites);
    outcome.partial = !outcome.missing_sites.empty();
    for (ClusterRow& found : answer.rows) {
        SearchRow row;
        // No offset is set, as these rows have no record in the local file.dat.
        row.site = std::move(found.site);
        row.station = std::move(found.station);
        row.folder = std::move(found.folder);
        row.name = std::move(found.name);
        row.size = found.size;
        row.created = found.created;
        row.modified = found.modified;
        row.scanned = found.scanned;
        outcome.rows.push_back(std::move(row));
    }
    return outcome;
}

}  // namespace tovak
