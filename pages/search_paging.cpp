#include "pages/search_paging.h"

namespace tovak {

PagingBarParts PagingParts(int64_t count, int64_t page) {
    PagingBarParts parts;
    parts.page = page;
    parts.pages = count <= 0 ? 0 : (count + kResultsPerPage - 1) / kResultsPerPage;
    const int64_t p = page;
    const int64_t total = parts.pages;
    const int64_t block = p >= 0 ? (p / kPageBlock) * kPageBlock : 0;
    if (p >= kPageBlock) parts.links.push_back({"&lt;&lt;Prev 10", block - kPageBlock});
    if (p != 0) parts.links.push_back({"&lt;Prev", p - 1});
    const int64_t shown = total - block < kPageBlock ? total - block : kPageBlock;
    for (int64_t q = block; q < block + shown; ++q) {
        parts.links.push_back({std::to_string(q + 1), q == p ? -1 : q});
    }
    if (p < total - 1) parts.links.push_back({"Next&gt;", p + 1});
    if (total - p >= kPageBlock) parts.links.push_back({"Next 10 &gt;&gt;", (p / kPageBlock + 1) * kPageBlock});
    return parts;
}

std::string PagingBar(int64_t count, int64_t page) {
    if (count < kResultsPerPage) return std::string();
    const PagingBarParts parts = PagingParts(count, page);
    std::string html =
        "<table class=\"paging\" width=\"100%\" cellspacing=\"0\" cellpadding=\"3\"><tr>"
        "<td align=\"left\"><font face=\"Verdana\" size=\"2\">Page <b>";
    html += std::to_string(parts.page + 1);
    html += "</b> from <b>";
    html += std::to_string(parts.pages);
    html += "</b></font></td><td align=\"right\"><font face=\"Verdana\" size=\"2\">";
    for (const PagingLink& link : parts.links) {
        if (link.target < 0) {
            html += "<b class=\"current\">" + link.text + "</b>";
        } else {
            html += "<a href=\"#\" OnClick=\"return goto_page(" + std::to_string(link.target) + ");\">" +
                    link.text + "</a>";
        }
        html += " ";
    }
    html += "</font></td></tr></table>\n";
    return html;
}

}  // namespace tovak
