// The HTML pieces of the two search pages: the search form (empty on the
// start page, filled in on the result page), the result table with its
// sortable headings and rows, the hidden state of form `f` and the scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/search_address.h"
#include "search/search_spec.h"

namespace tovak {

// A station of the "Search within" list: its name as the settings spell it,
// and whether the database holds any record of it.
struct StationChoice {
    std::string name;
    bool has_records = true;
};

// What the search form shows.
struct SearchFormState {
    std::string mask;             // the text in the box
    bool files = true;
    bool filesfolders = false;
    bool folders = true;
    std::string stations = "~@";  // the selector as received
    SearchFilters filters;        // the size, modified and kind controls
    bool all_sites = false;       // the cluster is on: "all sites" (kAllSitesChoice) is offered
};

// The "Search within" choice of a search across all sites of the cluster.
constexpr const char* kAllSitesChoice = "~*";

// The state a result page carries to the next one in form `f`.
struct ResultPageState {
    int sort_column = 0;
    int direction = 0;
    int64_t page = 0;
    int64_t count = 0;
};

// Form `s_f` (or the unnamed form of the start page, `name` empty) with the
// mask box, the three check boxes and the station drop-down; `stations`
// lists the stations enabled for scanning, as the settings name them (one
// without records is marked so). Below it the area where the script of the
// pages shows the count and the first rows while the mask is typed.
std::string SearchFormHtml(std::string_view name, const SearchFormState& state,
                           const std::vector<StationChoice>& stations);

// The scripts of the result page: set_sort and goto_page.
std::string SearchScriptsHtml();
// The style of the result page and the start page.
std::string SearchStyleHtml();

// The result table alone. `sort_address(column)` is the address of the
// page sorted by that heading (the heading's link without script).
// `offer_open`: each row of this site's database offers "Open" of its item
// (/open, pages/open_page.h), for a person signed in with a network account.
std::string ResultTableHtml(const SearchSpec& spec, bool descending, const std::vector<SearchRow>& rows,
                            const std::function<std::string(int column)>& sort_address, bool offer_open = false);

// The name written as HTML text with the parts that the mask's name words
// look for marked (<mark class="hit">), escaped exactly as HtmlText escapes
// the whole name.
std::string HighlightedName(std::string_view name, const SearchQuery& query);

// The hidden fields of form `f` (the filter controls' values among them).
std::string ResultHiddenFieldsHtml(const SearchSpec& spec, const ResultPageState& state,
                                   std::string_view stations, const SearchFilters& filters = {});

}  // namespace tovak
