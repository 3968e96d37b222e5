/*
 * Works out where a site's rows live in a ClickHouse cluster and brings the tables there to the
 * columns the sender writes. FrontClient turns the settings into a connection, ListShards asks
 * that front for the servers, and EnsureTables then creates or extends the tables on each of them
 * and on the front. ShardOfSite yields a position in the list ListShards returned, so the order of
 * that list decides where rows go. When the engine refuses a request the functions return false
 * with a text in *error, and tables already created stay.
 */
#include "cluster/cluster_tables.h"

#include <algorithm>
#include <sstream>

namespace tovak {

// The order is a contract: AppendItemRow writes its tab-separated fields in this order and without
// column names, so a column added here needs its field at the same place there. The sender's
// staging table is built from the same list.
const char* const kItemColumns =
    "site String, seq UInt64, station String, folder String, name String, is_folder UInt8, size Int64, "
    "created UInt64, modified UInt64, scanned UInt64, m_station String, m_folder String, m_name String, "
    "is_private UInt8 DEFAULT 1, m_share String DEFAULT ''";

namespace {

// The columns added after the first release of the tables, in the order
// they stand at the end of kItemColumns; tables made before them get them
// with their defaults (the rows they hold count as private until their site
// sends again).
const char* const kAddedColumns[][2] = {
    {"is_private", "UInt8 DEFAULT 1"},
    {"m_share", "String DEFAULT ''"},
};

}  // namespace

namespace {

std::string ItemsTableSql(const std::string& table) {
    return "CREATE TABLE IF NOT EXISTS " + table + " (" + kItemColumns +
           ") ENGINE = MergeTree PARTITION BY site ORDER BY (site, seq)";
}

// Splits a TabSeparated answer into rows of fields (no escaped characters
// are expected in the answers this unit reads).
std::vector<std::vector<std::string>> Rows(const std::string& answer) {
    // For example "1\thostA\n2\thostB\n" gives the rows {"1", "hostA"} and {"2", "hostB"}. An
    // empty answer gives no rows, but an empty line gives a row holding one empty field.
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(answer);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(std::move(fields));
    }
    return rows;
}

}  // namespace

bool FrontClient(const ClusterConfig& config, ClickHouseClient* client, std::string* error) {
    EngineAddress address;
    if (!ParseEngineUrl(config.url, &address, error)) {
        *error = "cluster address " + config.url + ": " + *error;
        return false;
    }
    *client = ClickHouseClient(address, EngineAccount{config.user, config.password}, config.time_limit_ms);
    return true;
}

bool ListShards(const ClusterConfig& config, std::vector<Shard>* shards, std::string* error) {
    shards->clear();
    ClickHouseClient front({}, {}, 0);
    if (!FrontClient(config, &front, error)) return false;
    std::string answer;
    if (!front.Execute("SELECT shard_num, host_name FROM system.clusters WHERE cluster = " + SqlString(config.name) +
                           " AND replica_num = 1 ORDER BY shard_num FORMAT TabSeparated",
                       &answer)) {
        *error = front.ErrorText();
        return false;
    }
    for (const auto& row : Rows(answer)) {
        if (row.size() != 2) continue;
        Shard shard;
        shard.number = static_cast<uint32_t>(std::stoul(row[0]));
        shard.address.host = row[1];
        shard.address.port = front.Address().port;
        shards->push_back(std::move(shard));
    }
    // A cluster name the front does not know gives an empty answer, not an engine error, so it is
    // made a failure here. After a success the list therefore has at least one shard to index.
    if (shards->empty()) {
        *error = front.Address().Text() + ": the engine knows no cluster named " + SqlString(config.name) +
                 " (remote_servers)";
        return false;
    }
    return true;
}

// Adds the columns of kAddedColumns that `table` lacks.
static bool AddMissingColumns(ClickHouseClient& client, const char* table) {
    std::string answer;
    if (!client.Execute(std::string("SELECT name FROM system.columns WHERE database = currentDatabase() AND table = ") +
                            SqlString(table) + " FORMAT TabSeparated",
                        &answer)) {
        return false;
    }
    std::vector<std::string> present;
    for (const auto& row : Rows(answer)) {
        if (!row.empty()) present.push_back(row[0]);
    }
    // ADD COLUMN without a position puts the column last, so following the array's order gives an
    // older table the column order of a new one.
    for (const auto& [name, type] : kAddedColumns) {
        if (std::find(present.begin(), present.end(), name) != present.end()) continue;
        if (!client.Execute(std::string("ALTER TABLE ") + table + " ADD COLUMN " + name + " " + type)) return false;
    }
    return true;
}

bool EnsureTables(const ClusterConfig& config, const std::vector<Shard>& shards, std::string* error) {
    ClickHouseClient front({}, {}, 0);
    if (!FrontClient(config, &front, error)) return false;
    for (const Shard& shard : shards) {
        ClickHouseClient client(shard.address, EngineAccount{config.user, config.password}, config.time_limit_ms);
        // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, whatever its columns,
        // which is why the second step is needed.
        if (!client.Execute(ItemsTableSql(kItemsTable)) || !AddMissingColumns(client, kItemsTable)) {
            *error = client.ErrorText();
            return false;
        }
    }
    const std::string distributed = std::string("CREATE TABLE IF NOT EXISTS ") + kAllItemsTable + " (" +
                                    kItemColumns + ") ENGINE = Distributed(" + SqlString(config.name) +
                                    ", currentDatabase(), " + SqlString(kItemsTable) + ")";
    const std::string sites = std::string("CREATE TABLE IF NOT EXISTS ") + kSitesTable +
                              " (site String, shard UInt32, rows UInt64, sent DateTime, version UInt64) "
                              "ENGINE = ReplacingMergeTree(version) ORDER BY site";
    // The Distributed table has a column list of its own, so it must gain the added columns as
    // well, or a query naming them would fail on the front.
    if (!front.Execute(distributed) || !AddMissingColumns(front, kAllItemsTable) || !front.Execute(sites)) {
        *error = front.ErrorText();
        return false;
    }
    return true;
}

// Mixes in one byte at a time by xor and multiplication, wrapping modulo 2^64. The cast to
// unsigned char keeps the result the same where char is signed. Both the site's shard and its
// staging table name derive from this value, so changing a constant would move existing sites.
uint64_t SiteHash(const std::string& site) {
    uint64_t hash = 1469598103934665603ull;
    for (const char c : site) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// A hash of 10 over 4 shards gives index 2, the third entry of the list and not shard number 2. A
// count of 0 returns 0 to avoid a division by zero; that index is then not valid in the empty
// list.
size_t ShardOfSite(const std::string& site, size_t shard_count) {
    return shard_count == 0 ? 0 : static_cast<size_t>(SiteHash(site) % shard_count);
}

}  // namespace tovak
