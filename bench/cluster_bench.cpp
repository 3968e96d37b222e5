// Searching and sending on a real ClickHouse cluster (two shards and a
// front, started by the benchmark as the tests start theirs, with more
// memory and threads), side by side with the engine's own answer to the
// same SQL through clickhouse-client.
//
//   cmake --build --preset linux --target cluster_bench
//   build/linux/cluster_bench [--sizes=10000000,20000000,40000000] [--send=1000000]
//
// (--sizes= with nothing after it measures the send alone.)
//
// Sites of 5 000 000 synthetic items each (names of everyday words, one in
// five holding "report", one in 200 000 "zebra"), spread over both shards,
// are loaded straight into tovak_items with the sender's own rows; then for
// each size: the first page (count and 50 rows) of a common word in every
// sort column, of a rare word, and page 100; our time is SearchCluster's
// whole (the sites' table, the shards' /ping, the count, the rows, over
// HTTP), the engine's the sum of clickhouse-client --time for the count and
// the rows. Then a site of --send items is built as a real database and
// sent with SendSnapshot: rows per second and the growth of our resident
// memory during the send. Medians of 5 runs, in milliseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cluster/cluster_search.h"
#include "cluster/cluster_sql.h"
#include "cluster/snapshot_sender.h"
#include "database/file_database.h"
#include "database/records.h"
#include "database/search_query.h"
#include "tests/support/clickhouse_test_cluster.h"
#include "tests/support/temp_folder.h"

namespace tovak {
namespace {

// Also the step by which main picks the shard for the next site: loaded / kSiteItems goes up by
// one for each full site, and its parity is the shard index.
constexpr int64_t kSiteItems = 5000000;

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its argument by value, so sorting leaves the caller's samples in their order. Five runs
// give v[2]; an even count gives the upper of the two middle values, and no samples give 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Item `i` of a synthetic site.
void MakeItem(std::mt19937_64& random, int64_t i, FileItem* item) {
    // The choices depend only on the generator's state and `i`, so the same seed replayed over the
    // same indices yields the same items. Main relies on this to generate the database's rows a
    // second time.
    static const char* const kWords[] = {"budget", "notes", "photo", "invoice", "minutes", "plan", "draft",
                                         "letter", "summary", "backup", "scan", "offer", "contract", "list",
                                         "Übersicht", "данные", "résumé", "schedule", "table", "memo"};
    static const char* const kExts[] = {".pdf", ".docx", ".xlsx", ".txt", ".jpg", ".png", ".msg", ".zip"};
    std::string name;
    // The two draws are independent, so a name can hold both words. A site of 5 000 000 items gets
    // about 25 rare names, which keeps the rare search's count small.
    if (random() % 200000 == 0) name = "zebra ";
    if (random() % 5 == 0) name += "report ";
    name += kWords[random() % std::size(kWords)];
    name += ' ';
    name += kWords[random() % std::size(kWords)];
    name += " " + std::to_string(random() % 100000) + kExts[random() % std::size(kExts)];
    SetText(item->station, "PC-" + std::to_string(i / 250000));
    // The year changes every 200 items and the department every 5000, so item 5200 lands in
    // "share\dept 1\year 2001". The 50 departments of 25 years repeat after 250 000 items, exactly
    // one station, so a full station has 1250 folders of 200 items.
    SetText(item->folder, "share\\dept " + std::to_string(i / 5000 % 50) + "\\year " + std::to_string(2000 + i / 200 % 25));
    SetText(item->name, name);
    item->size = static_cast<int64_t>(random() % 100000000);
    item->creationTime = 125000000000000000ull + random() % 6000000000000000ull;
    // Adding to the creation time keeps the modification from preceding it. Even the largest sum,
    // about 131.1e15, stays below the scan time's 133e15, so an item is never scanned before it
    // was modified.
    item->lastWriteTime = item->creationTime + random() % 100000000000000ull;
    // One value for the whole station: it changes only when i / 250000 does, so sorting by this
    // column meets long runs of equal keys.
    item->scanTime = 133000000000000000ull + static_cast<uint64_t>(i / 250000) * 10000000ull;
}

// Streams the rows straight to the shard that ShardOfSite names, then records the site in
// tovak_sites through the front. The site row comes last, so a failed load leaves no entry
// claiming rows that were not stored. True means that both steps succeeded.
bool LoadSite(const ClusterConfig& config, const std::vector<Shard>& shards, const std::string& site,
              int64_t items, uint64_t seed) {
    ClickHouseClient shard(shards[ShardOfSite(site, shards.size())].address, {config.user, config.password}, 600000);
    std::mt19937_64 random(seed);
    int64_t done = 0;
    FileItem item;
    // `done` and `item` live outside the callback, so each call resumes at the next index and
    // reuses the same item, whose fields MakeItem sets afresh.
    const bool ok = shard.Stream("INSERT INTO tovak_items FORMAT TabSeparated", [&](std::string* chunk, bool*, std::string*) {
        // Bounds a chunk at 8192 rows, so the site never sits in memory whole. For 5 000 000 items
        // the 611th call adds the last 2880 rows and returns false in the same call.
        for (int n = 0; n < 8192 && done < items; ++n, ++done) {
            MakeItem(random, done, &item);
            AppendItemRow(site, static_cast<uint64_t>(done), item, false, chunk);
        }
        return done < items;
    });
    if (!ok) {
        std::fprintf(stderr, "load of %s failed: %s\n", site.c_str(), shard.ErrorText().c_str());
        return false;
    }
    ClickHouseClient front(EngineAddress{}, {}, 0);
    std::string error;
    FrontClient(config, &front, &error);
    // The shard number written here comes from the same ShardOfSite call that chose where the rows
    // went; the two must agree, or the table would point at a shard without the site's rows.
    return front.Execute("INSERT INTO tovak_sites VALUES (" + SqlString(site) + ", " +
                         std::to_string(shards[ShardOfSite(site, shards.size())].number) + ", " +
                         std::to_string(items) + ", now(), 1)");
}

// clickhouse-client's own time (seconds, --time) for one statement, in ms.
double EngineMs(const testing::ClickHouseTestCluster& cluster, const std::string& sql, const std::string& folder) {
    // The statement goes through a file rather than the command line, so its quotes need no
    // escaping for the shell.
    const std::string query_file = folder + "/query.sql";
    const std::string time_file = folder + "/time.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the client is started to read it.
    std::ofstream(query_file) << sql;
    // The result rows are thrown away and stderr is kept, because --time prints there. The
    // password is in single quotes for the shell, so a single quote inside it has to close the
    // string, add an escaped quote and open it again.
    const std::string command = "clickhouse-client --host " + cluster.Host(0) + " --port " +
                                std::to_string(cluster.TcpPort()) +
                                " --user tovak --password '" + std::string("pa'\\''ss\"<word>") +
                                "' --time --max_threads=4 --skip_unavailable_shards=1 < " + query_file + " > /dev/null 2> " +
                                time_file;
    if (std::system(command.c_str()) != 0) return -1;
    std::ifstream in(time_file);
    double seconds = -1;
    in >> seconds;
    return seconds * 1000;
}

// One row of the printed table: `column` is both the sort column given to the search and the index
// into kColumns, and `first` is the number of rows skipped before the page.
struct Measure {
    const char* what;
    const char* mask;
    int column;
    int64_t first;
};

// Builds the list of measures first, then times each one five times on both sides. With
// all_columns there are 21 measures (three searches over seven columns); without it four, the
// common word by name and by modified and the other two by name.
void RunSearches(const testing::ClickHouseTestCluster& cluster, const ClusterConfig& config, int64_t size,
                 const std::string& folder, bool all_columns) {
    std::vector<Measure> measures;
    for (int column = 0; column < 7; ++column) {
        if (all_columns || column == 2 || column == 5) measures.push_back({"common word", "report", column, 0});
    }
    for (int column = 0; column < 7; ++column) {
        if (all_columns || column == 2) measures.push_back({"rare word", "zebra", column, 0});
    }
    for (int column = 0; column < 7; ++column) {
        // Page 100 at 50 rows a page starts after 99 * 50 = 4950 rows.
        if (all_columns || column == 2) measures.push_back({"page 100, common word", "report", column, 99 * 50});
    }
    // The order has to follow the sort column numbers: the loops above use 2 for name and 5 for
    // modified.
    static const char* const kColumns[] = {"station", "folder", "name", "size", "created", "modified", "scanned"};
    for (const Measure& m : measures) {
        SearchQuery query;
        // Widens char by char, which is correct only while the masks are plain ASCII; a UTF-8 mask
        // would need a real conversion.
        const std::u16string mask(m.mask, m.mask + std::char_traits<char>::length(m.mask));
        query.Compile(mask);
        ClusterSearch search;
        // The search keeps a pointer to the query, so the query must outlive it; both last for one
        // pass of this loop.
        search.query = &query;
        search.files = search.folders = true;
        search.sort_column = m.column;
        std::vector<double> ours, engine;
        int64_t count = 0;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const ClusterAnswer answer = SearchCluster(config, search, -1, m.first, 50);
            ours.push_back(Ms(std::chrono::steady_clock::now() - start));
            if (!answer.ok) std::fprintf(stderr, "search failed: %s\n", answer.error.c_str());
            count = answer.count;
            // CountSql and RowsSql get the same search, offset and page size as SearchCluster
            // above, so both sides answer the same question. The two client times are added
            // because our figure covers the count and the rows together.
            engine.push_back(EngineMs(cluster, CountSql(search, kAllItemsTable), folder) +
                             EngineMs(cluster, RowsSql(search, kAllItemsTable, m.first, 50), folder));
        }
        std::printf("| %lld | %s | %s | %lld | %.1f | %.1f |\n", static_cast<long long>(size), m.what,
                    kColumns[m.column], static_cast<long long>(count), Median(ours), Median(engine));
        // Pushes the row out at once, so a long run shows its progress even when stdout is a file
        // or a pipe.
        std::fflush(stdout);
    }
}

// The second number in statm is the resident size in pages, the first being the whole address
// space. Pages are counted as 4096 bytes, so 256 of them give 1 MiB.
int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

}  // namespace
}  // namespace tovak

// The searches run first, over sizes that build on each other, and then the send. The cluster and
// the folders are locals, so they last until main returns, after the final send.
int main(int argc, char** argv) {
    using namespace tovak;
    // Totals rather than amounts to add: with the defaults the loop loads 10, then 10, then 20
    // million more. Rows are never removed, so the sizes should be in ascending order.
    std::vector<int64_t> sizes = {10000000, 20000000, 40000000};
    int64_t send_items = 1000000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--sizes=", 0) == 0) {
            // Dropping the defaults first is what makes an empty list work: getline finds no item,
            // `sizes` stays empty and the loading loop is skipped.
            sizes.clear();
            std::stringstream list(arg.substr(8));
            std::string item;
            while (std::getline(list, item, ',')) sizes.push_back(std::atoll(item.c_str()));
        } else if (arg.rfind("--send=", 0) == 0) {
            send_items = std::atoll(arg.c_str() + 7);
        }
    }
    testing::ClickHouseTestCluster cluster;
    cluster.limits.query_memory = 3000000000;
    cluster.limits.all_queries_memory = 4000000000;
    // The same number as --max_threads in EngineMs, so neither side is given more threads than the
    // other; change them together.
    cluster.limits.threads = 4;
    const std::string why = cluster.Start();
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    testing::TempFolder work;
    const ClusterConfig config = cluster.Config("bench");
    std::vector<Shard> shards;
    std::string error;
    // The order matters: EnsureTables works on the shards that ListShards has just filled in, and
    // is not called when the listing fails.
    if (!ListShards(config, &shards, &error) || !EnsureTables(config, shards, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("| items | search | sort column | count | Tovak (ms) | clickhouse-client (ms) |\n|---|---|---|---|---|---|\n");
    int64_t loaded = 0;
    int site_number = 0;
    for (size_t s = 0; s < sizes.size(); ++s) {
        const auto start = std::chrono::steady_clock::now();
        const int64_t before = loaded;
        while (loaded < sizes[s]) {
            // Sites alternate between the shards.
            std::string site;
            // Tries names until one falls on the wanted shard: index 0 at 0 rows, 1 at 5 million,
            // 0 again at 10 million. site_number only goes up, so skipped names are not tried
            // again and no site name is used twice. The loop can end only if ShardOfSite gives
            // both 0 and 1.
            do {
                site = "site " + std::to_string(site_number++);
            } while (ShardOfSite(site, shards.size()) != static_cast<size_t>(loaded / kSiteItems % 2));
            // The last site of a size may be short: 12 million becomes sites of 5, 5 and 2
            // million.
            const int64_t items = std::min(kSiteItems, sizes[s] - loaded);
            // site_number differs for each site, so each has its own seed and the sites do not
            // repeat the same items.
            if (!LoadSite(config, shards, site, items, static_cast<uint64_t>(site_number))) return 1;
            loaded += items;
        }
        // Goes to stderr so that the table on stdout is not broken up.
        std::fprintf(stderr, "loaded %lld rows at %.0f rows/s\n", static_cast<long long>(loaded - before),
                     (loaded - before) / (Ms(std::chrono::steady_clock::now() - start) / 1000));
        RunSearches(cluster, config, loaded, work.path(), s == 0);
    }

    // Sending a real database.
    testing::TempFolder db_folder;
    {
        // The inner scope destroys the database object before the send below opens the same
        // folder.
        FileDatabase db(db_folder.path());
        if (!db.OpenForRebuildWithCacheNodes(4096)) return 1;
        std::mt19937_64 random(7);
        FileItem item;
        for (int64_t i = 0; i < send_items; ++i) {
            MakeItem(random, i, &item);
            if (!db.AddItem(item)) return 1;
        }
        if (!db.CommitRebuild()) return 1;
    }
    // Our share of a send: the same rows made without sending them.
    {
        // The same seed as the database above, so these are the same items in the same order. The
        // time covers generating and formatting the rows, without a database or a network.
        std::mt19937_64 random(7);
        FileItem item;
        std::string chunk;
        const auto made = std::chrono::steady_clock::now();
        size_t bytes = 0;
        for (int64_t i = 0; i < send_items; ++i) {
            MakeItem(random, i, &item);
            AppendItemRow("sent site", static_cast<uint64_t>(i), item, false, &chunk);
            // Emptying the text after about 1 MiB keeps memory flat however many items are asked
            // for; the sizes are summed here and the remainder is added when printing.
            if (chunk.size() > (1u << 20)) {
                bytes += chunk.size();
                chunk.clear();
            }
        }
        const double ms = Ms(std::chrono::steady_clock::now() - made);
        std::printf("\nrows made without sending (items generated too): %lld in %.0f ms = %.0f rows/s, %.0f MB\n",
                    static_cast<long long>(send_items), ms, send_items / (ms / 1000), (bytes + chunk.size()) / 1e6);
    }
    std::atomic<bool> sending{true};
    // Read before the sampler starts, and also the first value of `peak`, so the printed growth
    // cannot be negative.
    const int64_t base = ResidentBytes();
    std::atomic<int64_t> peak{base};
    std::thread sampler([&] {
        while (sending) {
            // Only this thread writes `peak`, so the separate load and store cannot lose an
            // update. A peak shorter than the 5 ms between samples can be missed.
            peak = std::max<int64_t>(peak, ResidentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const SendOutcome sent = SendSnapshot(cluster.Config("sent site"), db_folder.path());
    const double ms = Ms(std::chrono::steady_clock::now() - start);
    // The time is taken before this, so waiting for the sampler is not counted as sending. The
    // join must come before the error return below: destroying a thread that is still joinable
    // ends the program.
    sending = false;
    sampler.join();
    if (!sent.sent) {
        std::fprintf(stderr, "send failed: %s\n", sent.error.c_str());
        return 1;
    }
    std::printf("\nsend: %lld rows in %.0f ms = %.0f rows/s; resident memory %.1f MiB before, +%.1f MiB at most during the send\n",
                static_cast<long long>(sent.rows), ms, sent.rows / (ms / 1000), base / 1048576.0,
                (peak - base) / 1048576.0);
    return 0;
}
