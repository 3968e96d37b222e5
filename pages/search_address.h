// The shareable address of a search: GET /search?q=report&sort=name&page=2
// gives the same results page as the designed form posted to search.html,
// and every results page names its own address (for Back, bookmarks and a
// link sent by mail). The filter controls of the search form (size,
// modified, kind) travel in both.
//
//   q          the mask (default "*.*")
//   files      0 or 1 (default 1)        folders   0 or 1 (default 1)
//   folder_only 1: only the folders that contain found files
//   station    "~@" all scanned (default), "~#" reachable now, or a name
//   sort       station, folder, name, size, created, modified, scanned
//              (default station, the designed first column)
//   desc       1: descending
//   page       1, 2, ... (default 1)
//   size, modified, kind   the filter controls (see SearchFilters)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovak {

class HtmlPage;
class ParameterStore;
struct SearchSpec;

// The sort names of the address and of the JSON API, by sort column 0..6.
inline constexpr const char* kAddressSortNames[] = {"station", "folder", "name", "size", "created", "modified", "scanned"};
// The column of a sort name, or -1.
int SortColumnOfName(std::string_view name);

// The filter controls of the search form: texts as typed, each an optional
// value of a filter word ("size" ">10mb", "modified" "thisweek") or a kind
// of file ("kind" "documents").
struct SearchFilters {
    std::string size;
    std::string modified;
    std::string kind;
    std::string extension;  // "pdf|docx" (the JSON API's ext parameter)
    bool Empty() const { return size.empty() && modified.empty() && kind.empty() && extension.empty(); }
};

// The kinds of the kind list, with what they fill in ("ext:pdf|doc|..."):
// documents, images, audio, video, archives; empty for another name.
std::string KindExtensionWord(std::string_view kind);
inline constexpr const char* kKindNames[] = {"documents", "images", "audio", "video", "archives"};

// Reads the three controls (raw UTF-8, at most 100 bytes each) from the
// request's parameters.
SearchFilters ReadSearchFilters(const ParameterStore& parameters);
// Adds the controls' words to every term of the compiled query of `spec`
// (as if typed into each alternative of the mask) and updates what depends
// on the query: "matches everything", and the memo key, which for a query
// that depends on today ("modified:today", typed or chosen) also names the
// day.
void ApplySearchFilters(const SearchFilters& filters, SearchSpec* spec);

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
    SearchFilters filters;
};

// The address "/search?q=...", with only the parameters that differ from
// their defaults besides q.
std::string SearchAddressUrl(const SearchAddress& address);
// Reads a GET /search request; absent parameters keep their defaults.
SearchAddress ReadSearchAddress(const ParameterStore& parameters);

}  // namespace tovak
