// The HTML pieces of the two search pages: the search form (empty on the
// start page, filled in on the result page), the result table with its
// sortable headings and rows, the hidden state of form `f` and the scripts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_spec.h"

namespace tovak {

// What the search form shows.
struct SearchFormState {
    std::string mask;             // the text in the box
    bool files = true;
    bool filesfolders = false;
    bool folders = true;
    std::string stations = "~@";  // the selector as received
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
// lists the stations enabled for scanning, as the settings name them.
std::string SearchFormHtml(std::string_view name, const SearchFormState& state,
                           const std::vector<std::string>& stations);

// The scripts of the result page: set_sort, goto_page and copy_path.
std::string SearchScriptsHtml();
// The style of the result page and the start page.
std::string SearchStyleHtml();

// The result table alone.
std::string ResultTableHtml(const SearchSpec& spec, bool descending,
                            const std::vector<SearchRow>& rows);

// The hidden fields of form `f`.
std::string ResultHiddenFieldsHtml(const SearchSpec& spec, const ResultPageState& state,
                                   std::string_view stations);

}  // namespace tovak
