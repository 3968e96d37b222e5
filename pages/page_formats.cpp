#include "pages/page_formats.h"

#include <algorithm>
#include <cstdio>

#include "http/html_page.h"
#include "pages/page_escaping.h"
#include "platform/clock.h"

namespace tovak {

std::string SizeText(int64_t size) {
    char text[64];
    if (size <= 1024) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(size));
    } else if (size < 1048576) {
        std::snprintf(text, sizeof text, "%lldKb", static_cast<long long>(size / 1024));
    } else if (size < 104857600) {
        std::snprintf(text, sizeof text, "%.1fMb", static_cast<double>(size) / 1048576.0);
    } else {
        std::snprintf(text, sizeof text, "%lldMb", static_cast<long long>(size / 1048576));
    }
    return text;
}

std::string DateText(int64_t filetime) {
    const platform::CivilTime t = platform::CivilFromMs(platform::UnixMsFromFileTime(filetime));
    char text[64];
    std::snprintf(text, sizeof text, "%i.%02i.%i", t.day, t.month, t.year);
    return text;
}

int LineColourKind(const std::string& text, bool error_log) {
    std::string copy;
    copy.reserve(text.size());
    for (char c : text) copy.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    static const std::string kQuoted = "\"errors and warnings\"";
    for (size_t at = copy.find(kQuoted); at != std::string::npos; at = copy.find(kQuoted, at)) {
        copy.erase(at, kQuoted.size());
    }
    const auto has = [&copy](const char* word) { return copy.find(word) != std::string::npos; };
    int kind = 0;
    if (!has("successfully")) {
        if (has("failed") || has("error")) {
            kind = 1;
        } else if (has("warning") || has("0x0035")) {
            kind = 2;
        }
    }
    if (error_log && kind < 2) kind = 0;
    if (has("uninspected error") || has("critical error")) kind = 1;
    return kind;
}

const char* LineColour(const std::string& text, bool error_log) {
    switch (LineColourKind(text, error_log)) {
        case 1: return "#820000";
        case 2: return "#000082";
        default: return "#000000";
    }
}

std::vector<PagingLink> PagingLinks(int page, int pages) {
    std::vector<PagingLink> links;
    const int block = (page / 10) * 10;
    if (page >= 10) links.push_back({block - 10, "&lt;&lt;Prev 10", true});
    if (page != 0) links.push_back({page - 1, "&lt;Prev", true});
    const int shown = std::min(10, pages - block);
    for (int q = block; q < block + shown; ++q) links.push_back({q, std::to_string(q + 1), q != page});
    if (page < pages - 1) links.push_back({page + 1, "Next&gt;", true});
    if (pages - page >= 10) links.push_back({(page / 10 + 1) * 10, "Next 10 &gt;&gt;", true});
    return links;
}

void WritePagingBar(HtmlPage& out, int current, int pages, const std::function<std::string(int)>& address) {
    out.Append("<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"3\" class=\"paging\"><tr>\n");
    out.Append("<td><font face=\"Verdana\" size=\"1\">Page <b>");
    out.AppendInt(current + 1);
    out.Append("</b> from <b>");
    out.AppendInt(pages);
    out.Append("</b></font></td>\n<td align=\"right\"><font face=\"Verdana\" size=\"1\">");
    for (const PagingLink& link : PagingLinks(current, pages)) {
        if (link.link) {
            out.Append("<a href=\"");
            out.Append(address ? AttributeValue(address(link.target)) : std::string("#"));
            out.Append("\" OnClick=\"return goto_page(");
            out.AppendInt(link.target);
            out.Append(");\">");
            out.Append(link.text);
            out.Append("</a>");
        } else {
            out.Append("<b>");
            out.Append(link.text);
            out.Append("</b>");
        }
        out.Append("&nbsp; ");
    }
    out.Append("</font></td>\n</tr></table>\n");
}

int PageCount(int64_t count, int per_page) {
    if (count <= 0 || per_page <= 0) return 0;
    return static_cast<int>((count + per_page - 1) / per_page);
}

}  // namespace tovak
