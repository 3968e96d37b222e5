// The number, size and date texts of the pages, the line colour rule of the
// log and scan pages, and the paging bar shared by the search results and
// the log page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovak {

class HtmlPage;

// A byte count: up to 1024 "%i" without unit; below 1 Mb "%iKb" (KB
// truncated); below 100 Mb "%.1fMb"; from there "%iMb" (truncated).
std::string SizeText(int64_t size);

// A FILETIME (100 ns since 1601, UTC) as stored, without conversion to local
// time, written "%i.%02i.%i" as day, month, year: 5.03.2009.
std::string DateText(int64_t filetime);

// The line colour rule: kind 0 plain, 1 failure, 2 warning. `error_log` marks
// lines of the error log, where a plain error is not highlighted.
int LineColourKind(const std::string& text, bool error_log);
// "#000000", "#820000" or "#000082" for the kind of the line.
const char* LineColour(const std::string& text, bool error_log);

// The paging bar: pages are blocks of ten page numbers.
struct PagingLink {
    int target = 0;     // the zero-based page the link goes to
    std::string text;   // what the link shows (HTML)
    bool link = true;   // false: the current page, written as plain text
};
// The right-hand part of the bar for page `page` (zero-based) of `pages`, in
// order: "<<Prev 10", "<Prev", the block's page numbers, "Next>",
// "Next 10 >>", each only where it applies.
std::vector<PagingLink> PagingLinks(int page, int pages);
// Writes the bar as a table row set: "Page N from P" at the left, the links
// at the right, each link `<a href="#" OnClick="return goto_page(N);">`;
// with `address`, the link's href is address(N) (the page without script).
void WritePagingBar(HtmlPage& page, int current, int pages,
                    const std::function<std::string(int)>& address = {});

// The number of pages of `count` entries, `per_page` to a page, rounded up.
int PageCount(int64_t count, int per_page);

}  // namespace tovak
