// A search across all sites: the count and one page of rows from the
// front's Distributed table, with the shards that do not answer skipped
// (skip_unavailable_shards) and the sites they hold named.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cluster/cluster_sql.h"
#include "cluster/cluster_tables.h"

namespace tovak {

struct ClusterRow {
    std::string site;
    std::string station;
    std::string folder;
    std::string name;  // "." for a folder
    int64_t size = 0;
    uint64_t created = 0;
    uint64_t modified = 0;
    uint64_t scanned = 0;
};

struct ClusterAnswer {
    bool ok = false;
    int64_t count = 0;
    std::vector<ClusterRow> rows;
    // Sites whose shard did not answer: the answer holds the others only.
    std::vector<std::string> missing_sites;
    std::string error;  // when not ok: the engine's or the socket's text
};

// Counts the matches (unless `known_count` is 0 or more) and lists the
// `limit` rows from position `first` on.
ClusterAnswer SearchCluster(const ClusterConfig& config, const ClusterSearch& search, int64_t known_count,
                            int64_t first, int64_t limit);

// Reverses the TabSeparated escaping of one field.
std::string UnescapeField(std::string_view field);

}  // namespace tovak
