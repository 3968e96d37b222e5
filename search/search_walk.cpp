/*
 * Finds matching items by walking one index order from its start and putting every item through a
 * chain of filters. An item that passes them all goes to the pager, which counts it and decides
 * whether its row is handed over. The station names must be resolved before the walk, since it
 * compares them exactly, in the database's own spelling. FileWalkSearch joins these steps and
 * leaves the making of the page to CollectPage.
 */
#include "search/search_walk.h"

#include "database/file_database.h"
#include "database/order_walk.h"
#include "platform/text.h"
#include "search/folder_set.h"

namespace tovak {

// Case is ignored only against `name`; duplicates are dropped by exact spelling. If the database
// holds both "Srv" and "SRV", a search for "srv" returns both, and the walk then accepts items of
// either.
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

// The scope has to be tested as well, because the list of names is also empty for searches that
// are not tied to one station.
bool NothingToWalk(const SearchSpec& spec, const std::vector<std::string>& station_names) {
    return (spec.stations.scope == StationScope::kOne && station_names.empty()) || (!spec.files && !spec.folders);
}

std::vector<std::string> ChosenStationNames(FileDatabase& database, const SearchSpec& spec) {
    if (spec.stations.scope != StationScope::kOne) return {};
    return DatabaseStationsNamed(database, spec.stations.name);
}

WalkResult WalkMatchingItems(FileDatabase& database, const SearchSpec& spec,
                             const std::vector<std::string>& station_names, int64_t first,
                             bool count_all, const std::function<bool(const SearchRow&)>& row,
                             const AbortCheck& aborted, const ReachCheck& reachable) {
    WalkResult result;
    const bool one_station = spec.stations.scope == StationScope::kOne;
    if (NothingToWalk(spec, station_names)) {
        // An empty result is a finished walk, so its count of 0 is final.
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
    // A flag of its own is needed because the remembered text starts empty, and an item with an
    // empty station text would otherwise pass for a repeat.
    bool have_last_station = false;

    // Whether the item lies in a hidden share (folders repeat in runs: the
    // last answer is kept).
    const bool trimmed = !spec.hidden.Empty();
    std::string last_hidden_station;
    std::string last_hidden_folder;
    bool last_hidden = false;
    bool have_last_hidden = false;

    FolderSet folder_set;  // folder-only: each folder once
    std::string folder_path;
    EntryPager pager(first, count_all, row, &result);

    FileItem item;
    ResultCursor cursor;
    const int index = IndexOfSortColumn(spec.sort_column);
    for (bool more = database.GetFirstItem(spec.ascending, index, item, cursor, filter); more;
         more = database.GetNextItem(item, cursor, filter)) {
        // Polled before the filters, so a long run of items that do not match can be given up too.
        // The result then keeps the matches so far with `complete` unset.
        if (aborted && aborted()) {
            result.aborted = true;
            return result;
        }
        const std::string_view station = TextOf(item.station);
        if (one_station) {
            if (!have_last_station || station != last_station) {
                // Copied, because the view refers to `item`, which the next step of the walk fills
                // again.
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
        if (trimmed) {
            const std::string_view folder = TextOf(item.folder);
            // Both parts must be equal, since the same folder name can occur on several stations
            // with different answers.
            if (!have_last_hidden || station != last_hidden_station || folder != last_hidden_folder) {
                last_hidden_station.assign(station);
                last_hidden_folder.assign(folder);
                last_hidden = spec.hidden.Hides(station, folder);
                have_last_hidden = true;
            }
            if (last_hidden) continue;
        }
        if (!Matches(spec.query, item, spec.files, spec.folders, spec.wide_mask)) continue;
        // Comes after Matches, so a folder is entered by its first matching item; earlier items
        // that fail do not use it up. The key joins station and folder, which keeps equal folder
        // names on two stations apart.
        if (spec.folder_only) {
            folder_path.assign(station);
            folder_path += '\\';
            folder_path += TextOf(item.folder);
            if (folder_set.Find(folder_path) >= 0) continue;
            folder_set.Append(folder_path);
        }
        // Every match is counted here, also those before the page. With `first` at 20, positions 0
        // to 19 raise the count and hand over no row.
        if (!pager.Next()) continue;
        // False means that the page is full and no total is wanted. The return leaves `complete`
        // unset, because `matches` covers only the part walked.
        if (!pager.Hand(item, cursor.RecordOffset())) return result;
    }
    result.complete = true;
    return result;
}

SearchOutcome FileWalkSearch::Search(const SearchRequest& request) {
    const SearchSpec& spec = request.spec;
    // The names are looked up inside the lambda, so each walk that CollectPage starts takes them
    // from the database again.
    return CollectPage(request, [&](int64_t first, bool count_all, const std::function<bool(const SearchRow&)>& row) {
        return WalkMatchingItems(database_, spec, ChosenStationNames(database_, spec), first, count_all, row,
                                 request.aborted, request.reachable);
    });
}

}  // namespace tovak
