#include "search/accelerated_search.h"

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "database/file_database.h"
#include "database/order_walk.h"
#include "search/folder_set.h"
#include "search/search_accelerator.h"
#include "search/search_walk.h"

namespace tovak {

namespace {

// Where the walks of one match set in one order found every kMarkStep-th
// entry (at[k] gives entry k * kMarkStep next), for the walks
// whose entries are exactly the matching records: a later page of the same
// query and order starts at the mark before its first entry instead of
// walking the order from its start.
struct PageMarks {
    static constexpr int64_t kMarkStep = 64;
    static constexpr size_t kMostMarks = 4096;
    std::mutex mutex;
    std::vector<SearchAccelerator::OrderWalk> at;
};

// The marks of the match sets in use, by set, order and direction. A set is
// one query's over one generation's index, so marks never outlive it nor
// cross a commit: an entry whose set is gone is dropped.
class PageMarksCache {
public:
    std::shared_ptr<PageMarks> Of(const std::shared_ptr<const SearchAccelerator::MatchSet>& bits, int order,
                                  bool ascending) {
        std::lock_guard<std::mutex> lock(mutex_);
        const Key key{bits.get(), order, ascending};
        auto found = entries_.find(key);
        if (found != entries_.end() && found->second.bits.lock() == bits) return found->second.marks;
        if (entries_.size() >= kMostEntries) {
            std::erase_if(entries_, [](const auto& entry) { return entry.second.bits.expired(); });
            if (entries_.size() >= kMostEntries) entries_.clear();
        }
        Entry& entry = entries_[key];
        entry.bits = bits;
        entry.marks = std::make_shared<PageMarks>();
        return entry.marks;
    }

private:
    static constexpr size_t kMostEntries = 8192;
    using Key = std::tuple<const void*, int, bool>;
    struct Entry {
        std::weak_ptr<const SearchAccelerator::MatchSet> bits;
        std::shared_ptr<PageMarks> marks;
    };
    std::mutex mutex_;
    std::map<Key, Entry> entries_;
};

PageMarksCache& ThePageMarks() {
    static PageMarksCache cache;
    return cache;
}

}  // namespace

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
    // Hidden shares: the records outside them, one bit each, kept by the
    // accelerator per set of hidden shares.
    const bool trimmed = !spec.hidden.Empty();
    std::shared_ptr<const SearchAccelerator::MatchSet> visible;
    if (trimmed) visible = accelerator.VisibleBits(spec.hidden);
    const auto hidden = [&](uint32_t record) { return !SearchAccelerator::Has(*visible, record); };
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
        } else if (!one_station) {
            const size_t words = std::min(matches.size(), visible->size());
            for (size_t w = 0; w < words; ++w) total += std::popcount(matches[w] & (*visible)[w]);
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
    // Every matching record is an entry: the walk starts at the last mark
    // before `first` and notes the marks it passes.
    const bool plain = !one_station && !trimmed && !available && !spec.folder_only;
    std::shared_ptr<PageMarks> marks;
    std::vector<SearchAccelerator::OrderWalk> known;  // the marks found so far
    if (plain) {
        marks = ThePageMarks().Of(bits, IndexOfSortColumn(spec.sort_column), spec.ascending);
        std::lock_guard<std::mutex> lock(marks->mutex);
        known = marks->at;
    }
    if (!known.empty() && first > 0) {
        const size_t mark = std::min<size_t>(static_cast<size_t>(first / PageMarks::kMarkStep), known.size() - 1);
        order = known[mark];
        pager.Skip(static_cast<int64_t>(mark) * PageMarks::kMarkStep);
    }
    // The marks found are kept however the walk ends.
    struct KeepMarks {
        PageMarks* marks;
        const std::vector<SearchAccelerator::OrderWalk>& known;
        size_t before;
        ~KeepMarks() {
            if (!marks || known.size() <= before) return;
            std::lock_guard<std::mutex> lock(marks->mutex);
            if (marks->at.size() < known.size()) marks->at = known;
        }
    } keep_marks{marks.get(), known, known.size()};
    for (uint32_t record = 0;;) {
        const SearchAccelerator::OrderWalk here = order;  // where `record` is given from
        if (!order.Next(&record)) break;
        if (counted_ahead && (!pager.Listing() || pager.Position() == total)) {
            result.matches = total;
            break;
        }
        if (!SearchAccelerator::Has(matches, record)) continue;
        if (aborted && aborted()) {
            result.aborted = true;
            return result;
        }
        if (plain && pager.Position() % PageMarks::kMarkStep == 0 &&
            static_cast<size_t>(pager.Position() / PageMarks::kMarkStep) == known.size() &&
            known.size() < PageMarks::kMostMarks) {
            known.push_back(here);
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
