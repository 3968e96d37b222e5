// Building and searching a database of a synthetic network.
//
// The network: 48 stations with one to four shares each, folder trees up to
// eight levels deep, file names drawn from everyday words, numbers, dates and
// a few non-ASCII words, forty extensions of uneven frequency, sizes from 0 to
// 4 GB (log-uniform) and times over twenty years. Items come in scan order:
// per station, per share, each folder's own item "." followed by its files,
// then its subfolders.
//
// Measured: building the database (AddItem for every item and the commit) at
// index caches of 0, 1 and 2 MB, and the counting walk of a search page (every
// item of one sort order, each assigned to the mask item and tested with
// Matches, files and folders wanted) for each sort order and these masks:
// none, one word, two AND words, an OR of three extensions, a NOT word, a "?"
// wildcard, a station word and a folder word.
//
//   cmake --build --preset linux --target search_bench
//   build/linux/search_bench --items=1000000 [benchmark flags]
//
// --items=N sets the size of the network (default 1 000 000). With
// --database=DIR the walks search the database in DIR, built there first when
// DIR holds none (later runs reuse it; it must have been built with the same
// --items). --build-only builds that database and measures nothing (the
// search page benchmark, bench/search_page_bench.sh, uses it).
//
// --write-paths=FILE writes the network's full paths (station, folder and
// name; a folder's own item is the folder's path), one a line, into FILE and
// ends: the same paths for a locate database (bench/build_bench.sh).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "database/file_database.h"
#include "database/order_walk.h"
#include "search/search_accelerator.h"
#include "database/search_query.h"
#include "search/local_search.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

int64_t g_items = 1000000;
std::string g_database;

struct Scratch {
    fs::path path;
    Scratch() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("tovak-search-bench-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// One item, compactly: the folder texts are shared.
struct Compact {
    uint16_t station;
    uint32_t folder;
    std::string name;
    uint64_t created, accessed, written;
    int64_t size;
};

struct Network {
    std::vector<std::string> stations;
    std::vector<uint64_t> scan_times;
    std::vector<std::string> folders;
    std::vector<Compact> items;
};

const char* const kWords[] = {
    "report", "Report", "budget", "invoice", "Invoice", "letter", "notes", "minutes", "contract", "offer",
    "draft", "final", "backup", "setup", "readme", "README", "photo", "IMG_", "DSC", "scan",
    "holiday", "summer", "Winter", "party", "wedding", "birthday", "song", "track", "album", "live",
    "video", "movie", "clip", "trailer", "manual", "guide", "handbook", "spec", "design", "plan",
    "project", "Project", "presentation", "meeting", "agenda", "schedule", "timesheet", "payroll", "salary", "tax",
    "customer", "supplier", "order", "delivery", "stock", "price list", "catalog", "brochure", "flyer", "logo",
    "template", "form", "application", "CV", "resume", "r\xc3\xa9sum\xc3\xa9", "\xc3\x9c" "bersicht", "Stra\xc3\x9f" "e",
    "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", "data", "export", "import", "log", "debug", "test", "old",
    "new", "copy of", "Copy", "version", "v2", "rev", "archive", "Thumbs", "desktop", "index",
};
const char* const kExtensions[] = {
    ".doc", ".docx", ".xls", ".xlsx", ".pdf", ".txt", ".jpg", ".jpg", ".jpg", ".JPG", ".png", ".gif",
    ".mp3", ".mp3", ".wav", ".avi", ".mp4", ".mkv", ".zip", ".rar", ".exe", ".msi", ".dll", ".ini",
    ".log", ".tmp", ".bak", ".db", ".ppt", ".pptx", ".htm", ".html", ".css", ".js", ".cpp", ".h",
    ".psd", ".iso", ".eml", ".csv",
};
const char* const kFolderWords[] = {
    "Documents", "Projects", "projects", "Music", "My Music", "Pictures", "Photos", "Video", "Archive",
    "2019", "2020", "2021", "2022", "2023", "2024", "Customers", "Invoices", "Reports", "old", "new",
    "Install", "Drivers", "Backup", "Temp", "work", "private", "Team", "Sales", "Accounting", "HR",
    "Marketing", "Development", "src", "bin", "Holiday", "Family", "Scans", "Mail", "Templates",
};
const char* const kStationParts[] = {"PC", "LAPTOP", "SRV", "WS", "NAS"};
const char* const kDepartments[] = {"SALES", "ACCOUNTS", "DEV", "HR", "OFFICE", "LAB", "STORE", "MGMT"};
const char* const kShares[] = {"Users", "Docs", "Public", "Media", "Projects", "Backup", "Data", "Software"};

template <class T, size_t N>
const T& Pick(const T (&list)[N], std::mt19937_64& random) {
    return list[random() % N];
}

Network Generate(int64_t total) {
    Network net;
    std::mt19937_64 random(20240601);
    const int kStations = 48;
    const int64_t per_station = total / kStations;
    const uint64_t base_time = 127000000000000000ull;  // 2003
    const uint64_t twenty_years = 20ull * 365 * 24 * 3600 * 10000000ull;
    net.items.reserve(static_cast<size_t>(total));
    for (int s = 0; s < kStations; ++s) {
        net.stations.push_back(std::string(Pick(kStationParts, random)) + "-" + Pick(kDepartments, random) +
                               std::to_string(s + 1));
        net.scan_times.push_back(133600000000000000ull + static_cast<uint64_t>(random() % 864000000000ull));
        const int64_t budget = s + 1 == kStations ? total - static_cast<int64_t>(net.items.size()) : per_station;
        const int64_t end = static_cast<int64_t>(net.items.size()) + budget;
        int shares = 1 + static_cast<int>(random() % 4);
        // A depth-first walk of folder trees until the station's budget is spent.
        struct Pending {
            std::string path;
            int depth;
        };
        std::vector<Pending> stack;
        for (int sh = shares; sh-- > 0;) stack.push_back({std::string("\\") + kShares[(s + sh) % 8], 0});
        while (static_cast<int64_t>(net.items.size()) < end) {
            if (stack.empty()) stack.push_back({std::string("\\") + kShares[random() % 8] + "\\more", 1});
            Pending folder = stack.back();
            stack.pop_back();
            uint32_t folder_index = static_cast<uint32_t>(net.folders.size());
            net.folders.push_back(folder.path);
            auto add = [&](std::string name, int64_t size) {
                Compact c;
                c.station = static_cast<uint16_t>(s);
                c.folder = folder_index;
                c.name = std::move(name);
                c.created = base_time + random() % twenty_years;
                c.written = c.created + random() % (twenty_years / 10);
                c.accessed = c.written + random() % (twenty_years / 20);
                c.size = size;
                net.items.push_back(std::move(c));
            };
            add(".", 0);
            // Files: most folders hold a few, some hold many.
            int files = static_cast<int>(std::pow(static_cast<double>(random() % 1000) / 1000.0, 3.0) * 120);
            for (int f = 0; f < files && static_cast<int64_t>(net.items.size()) < end; ++f) {
                std::string name = Pick(kWords, random);
                switch (random() % 5) {
                    case 0: name += " " + std::string(Pick(kWords, random)); break;
                    case 1: name += std::to_string(random() % 10000); break;
                    case 2: name += "_20" + std::to_string(10 + random() % 15) + "-0" + std::to_string(1 + random() % 9); break;
                    case 3: name += " (" + std::to_string(1 + random() % 5) + ")"; break;
                    default: break;
                }
                name += Pick(kExtensions, random);
                double exponent = static_cast<double>(random() % 10000) / 10000.0 * 32.0;
                add(name, static_cast<int64_t>(std::pow(2.0, exponent)) - 1);
            }
            if (folder.depth < 8) {
                int subfolders = static_cast<int>(random() % (folder.depth < 2 ? 7 : 4));
                for (int k = 0; k < subfolders; ++k)
                    stack.push_back({folder.path + "\\" + Pick(kFolderWords, random) +
                                         (random() % 3 == 0 ? " " + std::to_string(random() % 100) : ""),
                                     folder.depth + 1});
            }
        }
    }
    return net;
}

const Network& TheNetwork() {
    static Network net = Generate(g_items);
    return net;
}

void Fill(const Network& net, const Compact& c, tovak::FileItem* item) {
    tovak::SetText(item->station, net.stations[c.station]);
    item->scanTime = net.scan_times[c.station];
    tovak::SetText(item->folder, net.folders[c.folder]);
    tovak::SetText(item->name, c.name);
    item->creationTime = c.created;
    item->lastAccessTime = c.accessed;
    item->lastWriteTime = c.written;
    item->size = c.size;
}

bool BuildInto(const std::string& folder, int cache_megabytes) {
    const Network& net = TheNetwork();
    tovak::FileDatabase db(folder);
    if (!db.OpenForRebuild(cache_megabytes)) return false;
    tovak::FileItem item;
    for (const Compact& c : net.items) {
        Fill(net, c, &item);
        if (!db.AddItem(item)) return false;
    }
    return db.CommitRebuild();
}

void BM_Build(benchmark::State& state) {
    TheNetwork();
    for (auto _ : state) {
        Scratch scratch;
        if (!BuildInto(scratch.path.string(), static_cast<int>(state.range(0)))) {
            state.SkipWithError("build failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * g_items);
}

// The database the walks search, built once.
const std::string& SearchFolder() {
    static std::string folder = [] {
        if (!g_database.empty()) {
            fs::create_directories(g_database);
            if (fs::exists(fs::path(g_database) / "station.dat")) return g_database;
            return BuildInto(g_database, 1) ? g_database : std::string();
        }
        static Scratch scratch;
        return BuildInto(scratch.path.string(), 1) ? scratch.path.string() : std::string();
    }();
    return folder;
}

struct MaskCase {
    const char* label;
    const char* mask;
};
const MaskCase kMasks[] = {
    {"none", ""},
    {"one word", "report"},
    {"two AND words", "budget 2023"},
    {"OR of three extensions", ".mp3; .avi; .jpg"},
    {"NOT word", "~.tmp"},
    {"? wildcard", "IMG_????.jpg"},
    {"station word", "\\\\SRV"},
    {"folder word", "\\projects"},
    {"size filter", "size:>1mb"},
    {"word and modified filter", "report modified:>2020-01-01"},
    {"ext filter of three", "ext:pdf|docx|xlsx"},
    {"size range, NOT ext", "size:10kb-5mb ~ext:tmp"},
};
const char* const kOrders[] = {"station", "scantime", "folder", "name", "size", "created", "written"};

void BM_CountingWalk(benchmark::State& state, int index, const char* mask) {
    const std::string& folder = SearchFolder();
    if (folder.empty()) {
        state.SkipWithError("build failed");
        return;
    }
    tovak::SearchQuery filter;
    std::u16string mask_text = platform::Utf8ToWide(mask);
    filter.Compile(mask_text);
    int64_t walked = 0;
    int64_t matched = 0;
    for (auto _ : state) {
        walked = matched = 0;
        tovak::FileDatabase::BeginRead();
        {
            tovak::FileDatabase db(folder);
            if (!db.OpenForSearch()) state.SkipWithError("OpenForSearch failed");
            tovak::ResultCursor cursor;
            tovak::FileItem item;
            for (bool more = db.GetFirstItem(true, index, item, cursor, ""); more;
                 more = db.GetNextItem(item, cursor, "")) {
                ++walked;
                if (tovak::Matches(filter, item, true, true, mask_text)) ++matched;
            }
        }
        tovak::FileDatabase::EndRead();
    }
    if (walked != g_items) state.SkipWithError("the walk did not return every item");
    state.counters["matches"] = static_cast<double>(matched);
    state.SetItemsProcessed(state.iterations() * walked);
}

void BM_AcceleratorBuild(benchmark::State& state) {
    const std::string& folder = SearchFolder();
    int64_t bytes = 0;
    int64_t names = 0;
    for (auto _ : state) {
        tovak::FileDatabase::BeginRead();
        {
            tovak::FileDatabase db(folder);
            db.OpenForSearch();
            auto acc = tovak::SearchAccelerator::Build(db);
            if (!acc) state.SkipWithError("the accelerator was not built");
            else bytes = acc->MemoryBytes(), names = acc->DistinctNames();
        }
        tovak::FileDatabase::EndRead();
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["names"] = static_cast<double>(names);
}

// A page of the search page as the page runs it (RunSearch: the read gate,
// the database opened, the walk through the generation's accelerator, the
// count and the 50 rows of page `page_number` read from file.dat), with a new
// query each time (its match pass included). The accelerator is built
// before the first of these (its build alone is accelerator/build).
// With `trimmed`, the asking person may not open some private shares: Docs
// and Data on every second station, Users on every third (HiddenFromBench).
tovak::HiddenShares HiddenFromBench() {
    tovak::HiddenShares hidden;
    const Network& net = TheNetwork();
    for (size_t s = 0; s < net.stations.size(); ++s) {
        if (s % 2 == 0) {
            hidden.Add(net.stations[s], "Docs");
            hidden.Add(net.stations[s], "Data");
        }
        if (s % 3 == 0) hidden.Add(net.stations[s], "Users");
    }
    return hidden;
}

void BM_AcceleratedPage(benchmark::State& state, int index, bool ascending, const char* mask, int page_number,
                        bool trimmed) {
    const std::string& folder = SearchFolder();
    std::shared_ptr<const tovak::SearchAccelerator> acc;
    tovak::FileDatabase::BeginRead();
    {
        tovak::FileDatabase db(folder);
        if (db.OpenForSearch()) acc = tovak::AcceleratorFor(db);
    }
    tovak::FileDatabase::EndRead();
    if (!acc) {
        state.SkipWithError("no accelerator");
        return;
    }
    int column = 0;  // the sort column that walks `index`
    while (column < tovak::kSortColumnCount && tovak::IndexOfSortColumn(column) != index) ++column;
    tovak::SearchOutcome outcome;
    for (auto _ : state) {
        acc->ForgetMatches();  // a new query each time
        tovak::SearchSpec spec;
        tovak::PrepareSearch(&spec, mask, true, true, false, {}, column, ascending);
        if (trimmed) spec.hidden = HiddenFromBench();
        outcome = tovak::RunSearch(folder, spec, -1, static_cast<int64_t>(page_number) * 50, 50, {}, {});
        benchmark::DoNotOptimize(outcome.rows.data());
    }
    if (outcome.rows.empty() && outcome.count > page_number * 50) state.SkipWithError("no rows");
    state.counters["matches"] = static_cast<double>(outcome.count);
    state.counters["rows"] = static_cast<double>(outcome.rows.size());
}

// The paths of every item, one a line.
bool WritePaths(const std::string& file) {
    const Network& net = TheNetwork();
    std::ofstream out(file, std::ios::binary);
    for (const Compact& c : net.items) {
        out << "\\\\" << net.stations[c.station] << net.folders[c.folder];
        if (c.name != ".") out << "\\" << c.name;
        out << "\n";
    }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    bool build_only = false;
    std::string paths_file;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--build-only") == 0) {
            build_only = true;
            continue;
        }
        if (std::strncmp(argv[i], "--write-paths=", 14) == 0) {
            paths_file = argv[i] + 14;
            continue;
        }
        if (std::strncmp(argv[i], "--items=", 8) == 0) {
            g_items = std::max<int64_t>(48, std::atoll(argv[i] + 8));
        } else if (std::strncmp(argv[i], "--database=", 11) == 0) {
            g_database = argv[i] + 11;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (!paths_file.empty()) return WritePaths(paths_file) ? 0 : 1;
    if (build_only) return g_database.empty() || SearchFolder().empty() ? 1 : 0;
    int count = static_cast<int>(args.size());
    for (int cache : {0, 1, 2})
        benchmark::RegisterBenchmark(("build/cache_mb:" + std::to_string(cache)).c_str(), BM_Build)
            ->Arg(cache)
            ->Iterations(1)
            ->MeasureProcessCPUTime()  // both threads of the rebuild
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("accelerator/build", BM_AcceleratorBuild)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    for (int index = 0; index < 7; ++index) {
        for (bool ascending : {true, false}) {
            for (const MaskCase& m : kMasks) {
                std::string name = std::string("page/") + kOrders[index] + (ascending ? "/asc/" : "/desc/") + m.label;
                benchmark::RegisterBenchmark(name.c_str(), BM_AcceleratedPage, index, ascending, m.mask, 0, false)
                    ->Iterations(5)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
                name = std::string("trimmed/") + kOrders[index] + (ascending ? "/asc/" : "/desc/") + m.label;
                benchmark::RegisterBenchmark(name.c_str(), BM_AcceleratedPage, index, ascending, m.mask, 0, true)
                    ->Iterations(5)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
        std::string name = std::string("page100/") + kOrders[index] + "/one word";
        benchmark::RegisterBenchmark(name.c_str(), BM_AcceleratedPage, index, true, "report", 99, false)
            ->Iterations(5)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (int index = 0; index < 7; ++index) {
        for (const MaskCase& m : kMasks) {
            std::string name = std::string("walk/") + kOrders[index] + "/" + m.label;
            benchmark::RegisterBenchmark(name.c_str(), BM_CountingWalk, index, m.mask)
                ->Iterations(3)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
