// The paging bar of the search results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovak {

constexpr int kResultsPerPage = 50;
constexpr int kPageBlock = 10;

// The parts of the bar for `count` entries on page `page` (zero-based).
struct PagingLink {
    std::string text;  // as written into the page ("&lt;Prev", "2", ...)
    int64_t target = -1;  // the page index it goes to; -1 for the current page (plain text)
};
struct PagingBarParts {
    int64_t page = 0;    // p
    int64_t pages = 0;   // P
    std::vector<PagingLink> links;
};
PagingBarParts PagingParts(int64_t count, int64_t page);

// The bar as a table ("Page N from M" at the left, the links at the right);
// empty below kResultsPerPage entries.
std::string PagingBar(int64_t count, int64_t page);

}  // namespace tovak
