// The shareable address of a search: GET /search?q=report&sort=name&page=2
// gives the same results page as the designed form posted to search.html,
// and every results page names its own address (for Back, bookmarks and a
// link sent by mail).
//
//   q          the mask (default "*.*")
//   files      0 or 1 (default 1)        folders   0 or 1 (default 1)
//   folder_only 1: only the folders that contain found files
//   station    "~@" all scanned (default), "~#" reachable now, or a name
//   sort       station, folder, name, size, created, modified, scanned
//              (default station, the designed first column)
//   desc       1: descending
//   page       1, 2, ... (default 1)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovak {

class HtmlPage;
class ParameterStore;

// The sort names of the address and of the JSON API, by sort column 0..6.
inline constexpr const char* kSortNames[] = {"station", "folder", "name", "size", "created", "modified", "scanned"};
// The column of a sort name, or -1.
int SortColumnOfName(std::string_view name);

// What a results page shows, as its address carries it.
struct SearchAddress {
    std::string mask;
    bool files = true;
    bool folders = true;
    bool folder_only = false;
    std::string stations;  // the selector as received
    int sort_column = 0;
    bool descending = false;
    int64_t page = 0;      // zero-based
};

// The address "/search?q=...", with only the parameters that differ from
// their defaults besides q.
std::string SearchAddressUrl(const SearchAddress& address);
// Reads a GET /search request; absent parameters keep their defaults.
SearchAddress ReadSearchAddress(const ParameterStore& parameters);

}  // namespace tovak
