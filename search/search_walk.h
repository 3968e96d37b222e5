// Running a search for the search pages and the JSON search API: the station
// selection, the compiled mask with the wanted kinds, and the one walk that
// lists the matching items of an order from a given position on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/records.h"
#include "database/search_query.h"

namespace tovak {

class FileDatabase;
class SearchAccelerator;
class ServiceState;

// What the "stations" field chooses: every scanned station ("~@" or
// nothing), the stations that can be reached now ("~#"), or one station by
// name.
enum class StationScope { kAll, kAvailable, kOne };

struct StationSelector {
    StationScope scope = StationScope::kAll;
    std::string name;  // kOne: the chosen name, white space at its ends removed
};

// Normalises the selector once; the walk and the count memo both use the
// result. A name of white space only chooses every station.
StationSelector NormalizeStationSelector(std::string_view raw);

// Entries on one result page.
constexpr int kResultsPerPage = 50;

// The sort columns of the result table and the index each one walks.
constexpr int kSortColumnCount = 7;
// Columns 0..6 walk the indexes 0, 2, 3, 4, 5, 6, 1; any other column walks
// the station index, as column 0 does.
int IndexOfSortColumn(int column);
// The column a request asks for, or 0 when it is out of range.
int ValidSortColumn(int column);

// Everything a search needs to know to find its entries.
struct SearchSpec {
    std::string mask;           // the mask as shown (UTF-8), "*.*" when it matches everything
    std::u16string wide_mask;   // what was compiled (at most 1023 characters)
    bool matches_everything = false;
    std::string query_text;     // the compiled query as UTF-8 text (the memo key)
    bool files = false;
    bool folders = false;
    bool folder_only = false;   // only the folders that hold found files (needs files)
    StationSelector stations;
    int sort_column = 0;
    bool ascending = true;
    SearchQuery query;          // the compiled mask
};

// Compiles `mask` (UTF-8 as typed; empty or absent means "*.*") into `spec`
// and sets the other fields. `filesfolders` counts only together with
// `files`.
void PrepareSearch(SearchSpec* spec, std::string_view mask, bool files, bool folders,
                   bool filesfolders, StationSelector stations, int sort_column, bool ascending);

// One entry of a result list.
struct SearchRow {
    std::string station;
    std::string folder;  // the folder's path on the station ("share\docs")
    std::string name;    // "." for a folder
    int64_t size = 0;
    FileTime created = 0;
    FileTime modified = 0;
    FileTime scanned = 0;

    std::string site;    // a search across sites: the site that sent the row

    bool IsFolder() const { return name == "."; }
};

// Polled between items: true when the request was given up.
using AbortCheck = std::function<bool()>;
// Whether the shared folder of `station` that holds `folder` can be opened now.
using ReachCheck = std::function<bool(const std::string& station, const std::string& folder)>;

struct WalkResult {
    int64_t matches = 0;     // entries seen (the count when the walk was complete)
    bool complete = false;   // the walk went to the end of the order
    bool aborted = false;
};

// Walks the order of `spec` over an open database and hands every entry from
// position `first` on (0-based, in the order of the walk) to `row`. When
// `row` answers false the walk stops, unless `count_all` asks it to go on to
// the end counting (then `row` is not called again). `aborted` is polled
// between items; `reachable` is asked for "~#" searches only.
// `station_names` are the station names of the database that the selector
// stands for, spelled as the database holds them (kOne only).
WalkResult WalkMatchingItems(FileDatabase& database, const SearchSpec& spec,
                             const std::vector<std::string>& station_names, int64_t first,
                             bool count_all, const std::function<bool(const SearchRow&)>& row,
                             const AbortCheck& aborted, const ReachCheck& reachable);

// WalkMatchingItems over the accelerator of the same database (built from
// `database`'s generation): the same entries in the same order with the
// same calls of `row`, the matches found in memory and only the rows handed
// to `row` read from the database.
WalkResult WalkAcceleratedItems(const SearchAccelerator& accelerator, FileDatabase& database, const SearchSpec& spec,
                                const std::vector<std::string>& station_names, int64_t first, bool count_all,
                                const std::function<bool(const SearchRow&)>& row, const AbortCheck& aborted,
                                const ReachCheck& reachable);

// The station names of the database that equal `name` without regard to case.
std::vector<std::string> DatabaseStationsNamed(FileDatabase& database, std::string_view name);

struct SearchOutcome {
    bool opened = false;   // the database could be opened
    bool aborted = false;
    int64_t count = -1;    // the entries found (the known count when one was given)
    std::vector<SearchRow> rows;
    // A search across sites: why it failed (then not opened), and the sites
    // whose shard did not answer (the rows are then the others' only).
    std::string error;
    std::vector<std::string> missing_sites;
};

// One page of a search, between BeginRead and EndRead (released on every
// path, after the database is closed): counts the entries when
// `known_count` is negative, and lists the `limit` entries from position
// `first` on, in one walk. With a known count of 0 nothing is walked. The
// walk goes through the database generation's accelerator when it is ready
// (ReadyAccelerator), through the files otherwise.
SearchOutcome RunSearch(const std::string& database_folder, const SearchSpec& spec, int64_t known_count,
                        int64_t first, int64_t limit, const AbortCheck& aborted,
                        const ReachCheck& reachable);

// The availability test of "~#" for one request: CheckStationAccess behind a
// memo keyed by the station (without case) and the top folder.
ReachCheck MakeAvailabilityCheck(ServiceState& state);

}  // namespace tovak
