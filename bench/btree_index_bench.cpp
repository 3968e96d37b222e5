// Building the database: 100 000 items added through AddItem (seven index
// insertions each, records buffered) and committed, with index caches of 0, 1
// and 2 megabytes; 100 000 insertions into one text index alone; and a whole
// ascending walk of that index.
//
//   cmake --build --preset linux --target btree_index_bench
//   build/linux/btree_index_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "database/btree_index.h"
#include "database/file_database.h"
#include "database/records.h"

namespace {

namespace fs = std::filesystem;

constexpr int kItems = 100000;

// A scratch folder removed at the end.
struct Scratch {
    fs::path path;
    Scratch() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("tovak-bench-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Items as a scan delivers them: 20 stations, folders of 25 entries each
// starting with the folder item ".", file names with many repeats.
std::vector<tovak::FileItem> ScanItems() {
    std::mt19937_64 random(42);
    std::vector<tovak::FileItem> items(kItems);
    const char* const words[] = {"report", "IMG_", "setup", "readme", "track", "Thumbs", "budget", "notes"};
    const char* const extensions[] = {".txt", ".jpg", ".exe", ".doc", ".mp3", ".db", ".xls", ".pdf"};
    for (int i = 0; i < kItems; ++i) {
        tovak::FileItem& item = items[i];
        int station = i / (kItems / 20);
        int folder = i / 25;
        tovak::SetText(item.station, "STATION" + std::to_string(station));
        item.scanTime = 133000000000000000ull + static_cast<uint64_t>(station) * 10000000ull;
        tovak::SetText(item.folder, "\\share\\dir" + std::to_string(folder % 400) + "\\sub" + std::to_string(folder));
        if (i % 25 == 0) {
            tovak::SetText(item.name, ".");
        } else {
            tovak::SetText(item.name, std::string(words[random() % 8]) + std::to_string(random() % 500) +
                                          extensions[random() % 8]);
            item.size = static_cast<int64_t>(random() % 100000000);
        }
        item.creationTime = 130000000000000000ull + random() % 30000000000000000ull;
        item.lastAccessTime = item.creationTime;
        item.lastWriteTime = item.creationTime + random() % 1000000000000ull;
    }
    return items;
}

void BM_RebuildDatabase(benchmark::State& state) {
    const int cache_megabytes = static_cast<int>(state.range(0));
    std::vector<tovak::FileItem> items = ScanItems();
    for (auto _ : state) {
        Scratch scratch;
        tovak::FileDatabase db(scratch.path.string());
        if (!db.OpenForRebuild(cache_megabytes)) {
            state.SkipWithError("OpenForRebuild failed");
            return;
        }
        for (tovak::FileItem& item : items) {
            if (!db.AddItem(item)) {
                state.SkipWithError("AddItem failed");
                return;
            }
        }
        if (!db.CommitRebuild()) state.SkipWithError("CommitRebuild failed");
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_RebuildDatabase)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

std::vector<std::string> FileNames() {
    std::vector<std::string> names;
    for (const tovak::FileItem& item : ScanItems()) names.emplace_back(tovak::TextOf(item.name));
    return names;
}

void BM_TextIndexInsert(benchmark::State& state) {
    std::vector<std::string> names = FileNames();
    tovak::BTreeIndex::Options options;
    options.mode = tovak::BTreeIndex::Mode::kWrite;
    options.cache_megabytes = static_cast<int>(state.range(0));
    size_t cached = 0;
    for (auto _ : state) {
        Scratch scratch;
        tovak::BTreeIndex index(tovak::KeyType::kText, (scratch.path / "ifile").string(), options);
        for (size_t i = 0; i < names.size(); ++i) {
            if (!index.Insert(tovak::TextKey(names[i]), static_cast<int64_t>(i) * 300)) {
                state.SkipWithError("Insert failed");
                return;
            }
        }
        index.WriteHeader();
        cached = index.CachedNodes();
    }
    state.counters["cached_nodes"] = static_cast<double>(cached);
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_TextIndexInsert)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_TextIndexWalk(benchmark::State& state) {
    std::vector<std::string> names = FileNames();
    Scratch scratch;
    std::string prefix = (scratch.path / "ifile").string();
    {
        tovak::BTreeIndex::Options options;
        options.mode = tovak::BTreeIndex::Mode::kWrite;
        options.cache_megabytes = 1;
        tovak::BTreeIndex index(tovak::KeyType::kText, prefix, options);
        for (size_t i = 0; i < names.size(); ++i) index.Insert(tovak::TextKey(names[i]), static_cast<int64_t>(i));
        index.WriteHeader();
    }
    fs::rename(prefix + ".tmp", prefix + ".ind");
    tovak::BTreeIndex index(tovak::KeyType::kText, prefix, tovak::BTreeIndex::Options());
    for (auto _ : state) {
        tovak::TraversalStack stack;
        int64_t value;
        int64_t count = 0;
        for (bool more = index.First(stack, state.range(0) != 0, &value); more; more = index.Next(stack, &value))
            ++count;
        if (count != kItems) state.SkipWithError("walk incomplete");
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_TextIndexWalk)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
