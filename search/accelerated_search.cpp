#include "search/accelerated_search.h"

#include <bit>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "database/file_database.h"
#include "database/order_walk.h"
#include "search/folder_set.h"
#include "search/search_accelerator.h"
#include "search/search_walk.h"

namespace tovak {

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
    // Hidden shares: each station and folder pair asked once; records of one
    // folder mostly follow each other, so the last pair is kept in front.
    const bool trimmed = !spec.hidden.Empty();
    std::unordered_map<uint64_t, bool> hidden_pairs;
    uint64_t last_pair = UINT64_MAX;
    bool last_hidden = false;
    const auto hidden = [&](uint32_t record) {
        const uint64_t pair = uint64_t{accelerator.StationOf(record)} << 32 | accelerator.FolderOf(record);
        if (pair == last_pair) return last_hidden;
        auto known = hidden_pairs.find(pair);
        if (known == hidden_pairs.end()) {
            known = hidden_pairs
                        .emplace(pair, spec.hidden.Hides(accelerator.StationText(accelerator.StationOf(record)),
                                                         accelerator.FolderText(accelerator.FolderOf(record))))
                        .first;
        }
        last_pair = pair;
        last_hidden = known->second;
        return last_hidden;
    };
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
    SearchAccelerator::OrderWalk order = accelerator.OrderOf(IndexOfSortColumn(spec.sort_column), spec.ascending);

    // Without the reachability test and the folder-only rule every matching
    // record of the chosen stations is an entry: the count needs no walk of
    // the order (the bits are counted in record order), and the walk ends
    // with the page's last row.
    const bool counted_ahead = count_all && !available && !spec.folder_only;
    int64_t total = -1;
    if (counted_ahead) {
        total = 0;
        if (!one_station && !trimmed) {
            for (const uint64_t word : matches) total += std::popcount(word);
        } else {
            const uint32_t records = static_cast<uint32_t>(accelerator.Records());
            for (uint32_t record = 0; record < records; ++record) {
                if (!SearchAccelerator::Has(matches, record)) continue;
                if (one_station && !chosen[accelerator.StationOf(record)]) continue;
                if (trimmed && hidden(record)) continue;
                ++total;
            }
        }
    }

    FileItem item;
    ResultCursor cursor;
    EntryPager pager(first, count_all, row, &result);
    for (uint32_t record = 0; order.Next(&record);) {
        if (counted_ahead && (!pager.Listing() || pager.Position() == total)) {
            result.matches = total;
            break;
        }
        if (!SearchAccelerator::Has(matches, record)) continue;
        if (aborted && aborted()) {
            result.aborted = true;
            return result;
        }
        if (one_station && !chosen[accelerator.StationOf(record)]) continue;
        if (trimmed && hidden(record)) continue;
        const uint32_t station = accelerator.StationOf(record);
        const uint64_t pair = available || spec.folder_only ? uint64_t{station} << 32 | accelerator.FolderOf(record) : 0;
        if (available) {
            auto known = reach.find(pair);
            if (known == reach.end()) {
                known = reach.emplace(pair, reachable(accelerator.StationText(station),
                                                      std::string(accelerator.FolderText(accelerator.FolderOf(record)))))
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
        if (!pager.Next()) continue;
        if (!database.ReadItemAt(SearchAccelerator::OffsetOf(record), item, cursor)) {
            // A reading error ends the walk as it ends the walk of the files.
            result.complete = true;
            return result;
        }
        if (!pager.Hand(item, SearchAccelerator::OffsetOf(record))) return result;
    }
    result.complete = true;
    return result;
}

SearchOutcome AcceleratedSearch::Search(const SearchRequest& request) {
    const SearchSpec& spec = request.spec;
    return CollectPage(request, [&](int64_t first, bool count_all, const std::function<bool(const SearchRow&)>& row) {
        return WalkAcceleratedItems(accelerator_, database_, spec, ChosenStationNames(database_, spec), first,
                                    count_all, row, request.aborted, request.reachable);
    });
}

}  // namespace tovak
