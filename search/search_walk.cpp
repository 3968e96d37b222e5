#include "search/search_walk.h"

#include <bit>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/service_state.h"
#include "database/file_database.h"
#include "database/order_walk.h"
#include "search/search_accelerator.h"
#include "database/search_query.h"
#include "search/folder_set.h"
#include "platform/text.h"
#include "scanning/network_enumeration.h"

namespace tovak {

namespace {

constexpr size_t kMaxMaskCharacters = 1023;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

void FillRow(const FileItem& item, SearchRow* row) {
    row->station.assign(TextOf(item.station));
    row->folder.assign(TextOf(item.folder));
    row->name.assign(TextOf(item.name));
    row->size = item.size;
    row->created = item.creationTime;
    row->modified = item.lastWriteTime;
    row->scanned = item.scanTime;
}

// Releases the read gate after the database is closed, whatever path the
// search takes.
class ReadHold {
public:
    explicit ReadHold(const std::string& folder) {
        FileDatabase::BeginRead();
        database_ = std::make_unique<FileDatabase>(folder);
    }
    ~ReadHold() {
        database_.reset();
        FileDatabase::EndRead();
    }
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;
    FileDatabase& Database() { return *database_; }

private:
    std::unique_ptr<FileDatabase> database_;
};

}  // namespace

StationSelector NormalizeStationSelector(std::string_view raw) {
    StationSelector selector;
    const std::string_view text = Trimmed(raw);
    if (text.empty() || text == "~@") return selector;
    if (text == "~#") {
        selector.scope = StationScope::kAvailable;
        return selector;
    }
    selector.scope = StationScope::kOne;
    selector.name.assign(text);
    return selector;
}

int ValidSortColumn(int column) { return column >= 0 && column < kSortColumnCount ? column : 0; }

int IndexOfSortColumn(int column) {
    static constexpr int kIndexes[kSortColumnCount] = {0, 2, 3, 4, 5, 6, 1};
    return kIndexes[ValidSortColumn(column)];
}

void PrepareSearch(SearchSpec* spec, std::string_view mask, bool files, bool folders,
                   bool filesfolders, StationSelector stations, int sort_column, bool ascending) {
    std::u16string wide = platform::Utf8ToWide(std::string(mask));
    if (wide.size() > kMaxMaskCharacters) wide.resize(kMaxMaskCharacters);
    spec->mask.assign(mask);
    if (wide.empty()) {
        wide = u"*.*";
        spec->mask = "*.*";
    } else if (wide.size() * 3 < spec->mask.size() || platform::WideToUtf8(wide) != spec->mask) {
        // Cut or not valid UTF-8: show what is searched for.
        spec->mask = platform::WideToUtf8(wide);
    }
    spec->matches_everything = spec->query.Compile(wide) == 1;
    if (spec->matches_everything) {
        wide = u"*.*";
        spec->mask = "*.*";
    }
    spec->wide_mask = std::move(wide);
    spec->query_text = platform::WideToUtf8(spec->query.Text());
    spec->files = files;
    spec->folders = folders;
    spec->folder_only = files && filesfolders;
    spec->stations = std::move(stations);
    spec->sort_column = ValidSortColumn(sort_column);
    spec->ascending = ascending;
}

std::vector<std::string> DatabaseStationsNamed(FileDatabase& database, std::string_view name) {
    std::vector<std::string> found;
    const std::string wanted = platform::ToUpperUtf8(std::string(name));
    std::string station;
    for (bool more = database.GetFirstStation(&station); more; more = database.GetNextStation(&station)) {
        if (platform::ToUpperUtf8(station) != wanted) continue;
        bool seen = false;
        for (const std::string& known : found) seen = seen || known == station;
        if (!seen) found.push_back(station);
    }
    return found;
}

namespace {

// A walk that cannot find anything: the chosen station is not in the
// database, or neither files nor folders are wanted.
bool NothingToWalk(const SearchSpec& spec, const std::vector<std::string>& station_names) {
    return (spec.stations.scope == StationScope::kOne && station_names.empty()) || (!spec.files && !spec.folders);
}

}  // namespace

WalkResult WalkMatchingItems(FileDatabase& database, const SearchSpec& spec,
                             const std::vector<std::string>& station_names, int64_t first,
                             bool count_all, const std::function<bool(const SearchRow&)>& row,
                             const AbortCheck& aborted, const ReachCheck& reachable) {
    WalkResult result;
    const bool one_station = spec.stations.scope == StationScope::kOne;
    if (NothingToWalk(spec, station_names)) {
        result.complete = true;
        return result;
    }
    // The walk of the station indexes can skip the other stations itself
    // when the selection names exactly one station of the database.
    const std::string filter = one_station && station_names.size() == 1 ? station_names[0] : std::string();
    const bool available = spec.stations.scope == StationScope::kAvailable;

    // Whether the item's station is one of the chosen names (station texts
    // repeat in long runs: the last answer is kept).
    std::string last_station;
    bool last_station_chosen = false;
    bool have_last_station = false;

    FolderSet folder_set;  // folder-only: each folder once
    std::string folder_path;
    SearchRow current;
    bool listing = true;
    int64_t position = 0;

    FileItem item;
    ResultCursor cursor;
    const int index = IndexOfSortColumn(spec.sort_column);
    for (bool more = database.GetFirstItem(spec.ascending, index, item, cursor, filter); more;
         more = database.GetNextItem(item, cursor, filter)) {
        if (aborted && aborted()) {
            result.aborted = true;
            return result;
        }
        const std::string_view station = TextOf(item.station);
        if (one_station) {
            if (!have_last_station || station != last_station) {
                last_station.assign(station);
                have_last_station = true;
                last_station_chosen = false;
                for (const std::string& name : station_names) {
                    last_station_chosen = last_station_chosen || name == station;
                }
            }
            if (!last_station_chosen) continue;
        }
        if (available && reachable &&
            !reachable(std::string(station), std::string(TextOf(item.folder)))) {
            continue;
        }
        if (!Matches(spec.query, item, spec.files, spec.folders, spec.wide_mask)) continue;
        if (spec.folder_only) {
            folder_path.assign(station);
            folder_path += '\\';
            folder_path += TextOf(item.folder);
            if (folder_set.Find(folder_path) >= 0) continue;
            folder_set.Append(folder_path);
        }
        const int64_t at = position++;
        ++result.matches;
        if (!listing || at < first) continue;
        FillRow(item, &current);
        if (!row(current)) {
            listing = false;
            if (!count_all) return result;
        }
    }
    result.complete = true;
    return result;
}

WalkResult WalkAcceleratedItems(const SearchAccelerator& accelerator, FileDatabase& database, const SearchSpec& spec,
                                const std::vector<std::string>& station_names, int64_t first, bool count_all,
                                const std::function<bool(const SearchRow&)>& row, const AbortCheck& aborted,
                                const ReachCheck& reachable) {
    WalkResult result;
    const bool one_station = spec.stations.scope == StationScope::kOne;
    if (NothingToWalk(spec, station_names)) {
        result.complete = true;
        return result;
    }
    // The chosen stations by their number.
    std::vector<bool> chosen;
    if (one_station) {
        chosen.assign(accelerator.StationCount(), false);
        for (uint32_t s = 0; s < accelerator.StationCount(); ++s) {
            for (const std::string& name : station_names) {
                if (accelerator.StationText(s) == name) chosen[s] = true;
            }
        }
    }
    const bool available = spec.stations.scope == StationScope::kAvailable && reachable;
    std::unordered_map<uint64_t, bool> reach;  // station and folder -> reachable

    // Folder-only: each "station\folder" once; by the pair of texts unless a
    // station's text could make two pairs one path.
    const bool by_pair = !accelerator.StationsHoldBackslash();
    std::unordered_set<uint64_t> folder_pairs;
    FolderSet folder_set;
    std::string folder_path;

    const std::shared_ptr<const SearchAccelerator::MatchSet> bits =
        accelerator.MatchBits(spec.query, spec.wide_mask, spec.files, spec.folders);
    const SearchAccelerator::MatchSet& matches = *bits;
    const SearchAccelerator::Order order = accelerator.OrderOf(IndexOfSortColumn(spec.sort_column), spec.ascending);

    // Without the reachability test and the folder-only rule every matching
    // record of the chosen stations is an entry: the count needs no walk of
    // the order (the bits are counted in record order), and the walk ends
    // with the page's last row.
    const bool counted_ahead = count_all && !available && !spec.folder_only;
    int64_t total = -1;
    if (counted_ahead) {
        total = 0;
        if (!one_station) {
            for (const uint64_t word : matches) total += std::popcount(word);
        } else {
            const uint32_t records = static_cast<uint32_t>(accelerator.Records());
            for (uint32_t record = 0; record < records; ++record) {
                if (SearchAccelerator::Has(matches, record) && chosen[accelerator.StationOf(record)]) ++total;
            }
        }
    }

    FileItem item;
    ResultCursor cursor;
    SearchRow current;
    bool listing = true;
    int64_t position = 0;
    for (int64_t i = 0; i < order.size; ++i) {
        if (counted_ahead && (!listing || position == total)) {
            result.matches = total;
            break;
        }
        const uint32_t record = order.At(i);
        if (!SearchAccelerator::Has(matches, record)) continue;
        if (aborted && aborted()) {
            result.aborted = true;
            return result;
        }
        if (one_station && !chosen[accelerator.StationOf(record)]) continue;
        const uint32_t station = accelerator.StationOf(record);
        const uint64_t pair = available || spec.folder_only ? uint64_t{station} << 32 | accelerator.FolderOf(record) : 0;
        if (available) {
            auto known = reach.find(pair);
            if (known == reach.end()) {
                known = reach.emplace(pair, reachable(accelerator.StationText(station),
                                                      accelerator.FolderText(accelerator.FolderOf(record))))
                            .first;
            }
            if (!known->second) continue;
        }
        if (spec.folder_only) {
            if (by_pair) {
                if (!folder_pairs.insert(pair).second) continue;
            } else {
                folder_path = accelerator.StationText(station);
                folder_path += '\\';
                folder_path += accelerator.FolderText(accelerator.FolderOf(record));
                if (folder_set.Find(folder_path) >= 0) continue;
                folder_set.Append(folder_path);
            }
        }
        const int64_t at = position++;
        ++result.matches;
        if (!listing || at < first) continue;
        if (!database.ReadItemAt(SearchAccelerator::OffsetOf(record), item, cursor)) {
            // A reading error ends the walk as it ends the walk of the files.
            result.complete = true;
            return result;
        }
        FillRow(item, &current);
        if (!row(current)) {
            listing = false;
            if (!count_all) return result;
        }
    }
    result.complete = true;
    return result;
}

SearchOutcome RunSearch(const std::string& database_folder, const SearchSpec& spec, int64_t known_count,
                        int64_t first, int64_t limit, const AbortCheck& aborted,
                        const ReachCheck& reachable) {
    SearchOutcome outcome;
    ReadHold hold(database_folder);
    FileDatabase& database = hold.Database();
    if (!database.OpenForSearch()) return outcome;
    outcome.opened = true;

    std::vector<std::string> names;
    if (spec.stations.scope == StationScope::kOne) {
        names = DatabaseStationsNamed(database, spec.stations.name);
    }
    const bool count = known_count < 0;
    if (!count && (known_count == 0 || limit <= 0 || first < 0)) {
        outcome.count = known_count;
        return outcome;
    }
    const auto keep = [&](const SearchRow& row) {
        if (first < 0 || static_cast<int64_t>(outcome.rows.size()) >= limit) return false;
        outcome.rows.push_back(row);
        return static_cast<int64_t>(outcome.rows.size()) < limit;
    };
    const std::shared_ptr<const SearchAccelerator> accelerator = ReadyAccelerator(database);
    const WalkResult walk =
        accelerator ? WalkAcceleratedItems(*accelerator, database, spec, names, first < 0 ? 0 : first, count, keep,
                                           aborted, reachable)
                    : WalkMatchingItems(database, spec, names, first < 0 ? 0 : first, count, keep, aborted,
                                        reachable);
    if (walk.aborted) {
        outcome.aborted = true;
        outcome.rows.clear();
        return outcome;
    }
    outcome.count = count ? walk.matches : known_count;
    return outcome;
}

ReachCheck MakeAvailabilityCheck(ServiceState& state) {
    struct Memo {
        std::map<std::string, bool> shares;       // "STATION\top folder" -> answer
        std::map<std::string, bool> stations;     // stations known to answer
    };
    auto memo = std::make_shared<Memo>();
    return [&state, memo](const std::string& station, const std::string& folder) {
        const std::string upper = platform::ToUpperUtf8(station);
        if (memo->stations.count(upper)) return true;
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
