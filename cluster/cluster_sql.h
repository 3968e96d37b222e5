// The search language in the engine's SQL: a compiled query, the wanted
// kinds, the station choice, the sort column and direction turned into the
// statements that count the matches of all sites and list one page of them.
//
// Every word is tested on texts the sender lowered with the platform's case
// mapping (m_station, m_folder, m_name; a folder's own item by its parent
// folder and its last component, as the local match does), so the case rule
// is the one of the local searches: a literal word "*text*" is a substring
// search (position), any other pattern a LIKE with "*" as "%", "?" as "_"
// and "%", "_", "\" escaped. Station and folder words pass for an empty
// text. The filter words test the columns with the values the compiled word
// holds (inclusive ranges of bytes and FILETIMEs, the days of "modified:"
// worked out in this service's local time; extension patterns on the text
// after the last dot of m_name). Every text from the user reaches the SQL as
// an escaped string literal (SqlString), every number as a decimal.
//
// Visibility: each row carries is_private (its share's at its site's send)
// and m_share (the lowered first component of its folder).
//
// Order: the sort column's value, then site, station, folder, name and the
// record number, all compared byte by byte (the local order within one
// site, with a fixed tie-break between sites); descending is the exact
// reverse.
#pragma once

#include <cstdint>
#include <string>

namespace tovak {

class HiddenShares;
class SearchQuery;

struct ClusterSearch {
    const SearchQuery* query = nullptr;
    bool everything = false;   // the mask came down to "*.*"
    bool files = false;
    bool folders = false;
    bool folder_only = false;  // each station and folder of the matches once
    bool one_station = false;  // only the stations named `station` (without case)
    std::string station;
    int sort_column = 0;       // 0..6: station, folder, name, size, created, modified, scanned
    bool ascending = true;
    // What the asking person may see. With `trimmed`, the rows of `site`
    // (this site) whose share `hidden` names are left out (this site's
    // visibility as it is now), and with `other_sites_private` the rows
    // other sites sent as private (their visibility at their send).
    bool trimmed = false;
    std::string site;
    const HiddenShares* hidden = nullptr;
    bool other_sites_private = false;
};

// The WHERE condition of a search (without the word WHERE).
std::string SearchCondition(const ClusterSearch& search);
// SELECT count() of the matches in `table`.
std::string CountSql(const ClusterSearch& search, const std::string& table);
// SELECT site, station, folder, name, size, created, modified, scanned of
// the matches at positions [first, first + limit) of the order, one
// tab-separated row each (TabSeparated escaping).
std::string RowsSql(const ClusterSearch& search, const std::string& table, int64_t first, int64_t limit);

}  // namespace tovak
