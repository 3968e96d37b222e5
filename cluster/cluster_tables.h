// The tables Tovak keeps in the engine and where they live.
//
// On every shard that the front's system.clusters lists for the cluster:
//   tovak_items   MergeTree, one partition per site (PARTITION BY site)
// On the front:
//   tovak_items_all  Distributed over the cluster's tovak_items
//   tovak_sites      ReplacingMergeTree: per site the shard it was last sent
//                    to, its rows and when (the newest version counts)
// Each is created when missing, on each server directly over its HTTP
// interface (no ON CLUSTER, which needs ZooKeeper). A shard is spoken to at
// the host system.clusters names for its first replica and at the front's
// HTTP port: every server of the cluster serves HTTP on the same port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cluster/clickhouse_client.h"

namespace tovak {

// The tables Tovak keeps in the engine.
constexpr const char* kItemsTable = "tovak_items";         // on every shard: the sites' rows
constexpr const char* kAllItemsTable = "tovak_items_all";  // on the front: Distributed over the shards
constexpr const char* kSitesTable = "tovak_sites";         // on the front: which site was sent where

// What the five settings say, read once per use.
struct ClusterConfig {
    std::string url;       // the front's HTTP address; empty: no cluster
    std::string name;      // the cluster of the engine's remote_servers
    std::string site;      // this site's name
    std::string user;
    std::string password;
    uint32_t time_limit_ms = 30000;  // of every request

    bool On() const { return !url.empty(); }
};

struct Shard {
    uint32_t number = 0;  // shard_num of system.clusters (1-based)
    EngineAddress address;
};

// A client of the front; false (and *error) when the address is not valid.
bool FrontClient(const ClusterConfig& config, ClickHouseClient* client, std::string* error);

// The shards of the cluster as the front lists them, in shard order.
bool ListShards(const ClusterConfig& config, std::vector<Shard>* shards, std::string* error);

// Creates the tables that are missing: on the front and on every shard of
// `shards`, and adds to tables made by an earlier release the columns they
// lack. The error names the server that failed.
bool EnsureTables(const ClusterConfig& config, const std::vector<Shard>& shards, std::string* error);

// A fixed hash of a site's name (64-bit FNV-1a of its bytes).
uint64_t SiteHash(const std::string& site);

// The shard (an index into `shards`) that holds a site's rows: SiteHash
// over the shard count.
size_t ShardOfSite(const std::string& site, size_t shard_count);

// The column list of tovak_items, as its CREATE TABLE spells it.
extern const char* const kItemColumns;

}  // namespace tovak
