// What a search asks for: the station selection, the compiled mask with the
// wanted kinds, the order and its direction; and one entry of its result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "database/records.h"
#include "database/search_query.h"
#include "search/hidden_shares.h"

namespace tovak {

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
    // The shares whose items the asking person may not see: left out of the
    // rows and the count (empty: every item is found).
    HiddenShares hidden;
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
    // The item's file.dat offset (database/item_id.h); -1 for a row of
    // another site.
    int64_t offset = -1;

    bool IsFolder() const { return name == "."; }
};

// The row of a database item.
void FillSearchRow(const FileItem& item, SearchRow* row);

// Polled between items: true when the request was given up.
using AbortCheck = std::function<bool()>;
// Whether the shared folder of `station` that holds `folder` can be opened now.
using ReachCheck = std::function<bool(const std::string& station, const std::string& folder)>;

}  // namespace tovak
