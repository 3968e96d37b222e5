#include "cluster/cluster_search.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/thread.h"

namespace tovak {
namespace {

std::vector<std::string> Fields(std::string_view line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(UnescapeField(line.substr(start, tab == std::string_view::npos ? line.npos : tab - start)));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

std::vector<std::vector<std::string>> Lines(const std::string& answer) {
    std::vector<std::vector<std::string>> lines;
    size_t start = 0;
    while (start < answer.size()) {
        size_t end = answer.find('\n', start);
        if (end == std::string::npos) end = answer.size();
        lines.push_back(Fields(std::string_view(answer).substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

const EngineSettings kSearchSettings = {{"skip_unavailable_shards", "1"}, {"readonly", "2"}};

}  // namespace

std::string UnescapeField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out.push_back(field[i]);
            continue;
        }
        const char c = field[++i];
        switch (c) {
            case 't': out.push_back('\t'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case '0': out.push_back('\0'); break;
            default: out.push_back(c);
        }
    }
    return out;
}

namespace {

ClusterAnswer SearchOnce(const ClusterConfig& config, const ClusterSearch& search, int64_t known_count,
                         int64_t first, int64_t limit) {
    ClusterAnswer answer;
    ClickHouseClient front({}, {}, 0);
    if (!FrontClient(config, &front, &answer.error)) return answer;

    // Which sites were sent where. Before the first send of any site the
    // tables are missing: they are made, and the search finds nothing.
    const std::string sites_sql = std::string("SELECT site, argMax(shard, version) AS shard, argMax(rows, version) "
                                              "FROM ") +
                                  kSitesTable + " GROUP BY site ORDER BY site FORMAT TabSeparated";
    std::string sites_text;
    if (!front.Execute(sites_sql, &sites_text, kSearchSettings)) {
        std::vector<Shard> all;
        std::string made;
        const bool missing = front.ErrorText().find("Code: 60,") != std::string::npos;
        if (!missing || !ListShards(config, &all, &made) || !EnsureTables(config, all, &made) ||
            !front.Execute(sites_sql, &sites_text, kSearchSettings)) {
            answer.error = missing && !made.empty() ? made : front.ErrorText();
            return answer;
        }
    }

    // The count and the page run beside each other, each on its own
    // connection, while this thread asks which shards answer.
    ClickHouseClient count_client = front;
    std::string count_text;
    bool counted = true;
    platform::Thread count_thread;
    if (known_count < 0) {
        auto count = [&] {
            counted = count_client.Execute(CountSql(search, kAllItemsTable) + " FORMAT TabSeparated", &count_text,
                                           kSearchSettings);
        };
        if (!count_thread.Start(count)) count();
    }
    ClickHouseClient rows_client = front;
    std::string rows_text;
    bool listed = true;
    platform::Thread rows_thread;
    if (limit > 0 && known_count != 0 && (known_count < 0 || first < known_count)) {
        auto list = [&] {
            listed = rows_client.Execute(RowsSql(search, kAllItemsTable, first, limit) + " FORMAT TabSeparated",
                                         &rows_text, kSearchSettings);
        };
        if (!rows_thread.Start(list)) list();
    }
    auto join = [&] {
        count_thread.Join();
        rows_thread.Join();
    };

    std::vector<Shard> shards;
    std::string error;
    std::map<uint32_t, bool> shard_up;
    if (ListShards(config, &shards, &error)) {
        for (const Shard& shard : shards) {
            ClickHouseClient ping(shard.address, {}, std::min<uint32_t>(config.time_limit_ms, 2000));
            shard_up[shard.number] = ping.Ping();
        }
    }
    for (const auto& row : Lines(sites_text)) {
        if (row.size() != 3) continue;
        const uint32_t number = static_cast<uint32_t>(std::strtoul(row[1].c_str(), nullptr, 10));
        const bool has_rows = std::strtoull(row[2].c_str(), nullptr, 10) > 0;
        const auto up = shard_up.find(number);
        if (has_rows && (up == shard_up.end() || !up->second)) answer.missing_sites.push_back(row[0]);
    }
    join();
    if (!counted || !listed) {
        answer.error = !counted ? count_client.ErrorText() : rows_client.ErrorText();
        return answer;
    }
    answer.count = known_count < 0 ? std::strtoll(count_text.c_str(), nullptr, 10) : known_count;
    for (auto& fields : Lines(rows_text)) {
        if (fields.size() < 8) continue;
        ClusterRow row;
        row.site = std::move(fields[0]);
        row.station = std::move(fields[1]);
        row.folder = std::move(fields[2]);
        row.name = std::move(fields[3]);
        row.size = std::strtoll(fields[4].c_str(), nullptr, 10);
        row.created = std::strtoull(fields[5].c_str(), nullptr, 10);
        row.modified = std::strtoull(fields[6].c_str(), nullptr, 10);
        row.scanned = std::strtoull(fields[7].c_str(), nullptr, 10);
        answer.rows.push_back(std::move(row));
    }
    answer.ok = true;
    return answer;
}

}  // namespace

ClusterAnswer SearchCluster(const ClusterConfig& config, const ClusterSearch& search, int64_t known_count,
                            int64_t first, int64_t limit) {
    ClusterAnswer answer = SearchOnce(config, search, known_count, first, limit);
    // Tables made by an earlier release lack the visibility columns until
    // this site's next send: they are added, and the search asked again.
    if (answer.ok || answer.error.find("Code: 47,") == std::string::npos) return answer;
    std::vector<Shard> shards;
    std::string error;
    if (!ListShards(config, &shards, &error) || !EnsureTables(config, shards, &error)) return answer;
    return SearchOnce(config, search, known_count, first, limit);
}

}  // namespace tovak
