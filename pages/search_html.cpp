#include "pages/search_html.h"

#include <cstdio>

#include "pages/search_links.h"
#include "pages/page_escaping.h"
#include "pages/page_formats.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "search/item_lookup.h"

namespace tovak {

namespace {

// Indexed by sort column number, the same number that set_sort posts back. Changing the order here
// means changing the column numbers in ResultTableHtml and in the sorting as well.
constexpr const char* kHeadings[kSortColumnCount] = {"Computer", "Directory", "File Name", "Size",
                                                     "Create",   "Modify",    "Last scan"};

// The leading blank separates the word from the attribute before it.
std::string Checked(bool on) { return on ? " checked" : ""; }

// The value is escaped here but the label is not, because callers pass entities such as &nbsp; in
// it. A label made from plain text must go through HtmlText first.
std::string Option(std::string_view value, std::string_view label, bool selected) {
    std::string html = "<option value=\"" + AttributeValue(value) + "\"";
    if (selected) html += " selected";
    html += ">";
    html += label;
    html += "</option>\n";
    return html;
}

// A sortable heading: the arrow of the current column, the link (its
// address sorts without script).
std::string Heading(int column, const SearchSpec& spec, bool descending,
                    const std::function<std::string(int)>& sort_address) {
    std::string html;
    if (column == spec.sort_column) {
        html += descending ? "<img src=\"../img/arrowup.gif\" alt=\"descending\" class=\"arrow\">"
                           : "<img src=\"../img/arrowdown.gif\" alt=\"ascending\" class=\"arrow\">";
    } else {
        html += "&nbsp";
    }
    html += "<a href=\"" + AttributeValue(sort_address(column)) + "\" OnClick=\"return set_sort(" +
            std::to_string(column) + ");\">";
    html += kHeadings[column];
    html += "</a>";
    return html;
}

// The script of the pages (/js/tovak.js) gives every such button its
// action.
std::string CopyButton(const std::string& path) {
    return "<button type=\"button\" class=\"copy\" title=\"Copy the path to the clipboard\" data-path=\"" +
           AttributeValue(path) + "\">Copy path</button>";
}

// Only the value is escaped; the name must be a plain word.
std::string Hidden(std::string_view name, std::string_view value) {
    return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + AttributeValue(value) + "\">\n";
}

}  // namespace

std::string SearchFormHtml(std::string_view name, const SearchFormState& state,
                           const std::vector<StationChoice>& stations) {
    const std::string id = name.empty() ? std::string("find_") : std::string(name) + "_";
    std::string html = "<form method=\"POST\" action=\"search.html\" role=\"search\" data-live=\"" + id + "live\"";
    if (!name.empty()) html += " name=\"" + std::string(name) + "\"";
    html += ">\n<table align=\"center\" border=\"0\" cellspacing=\"0\" cellpadding=\"4\" class=\"searchform\">\n";
    html += "<tr><td colspan=\"2\"><font face=\"Verdana\" size=\"2\"><label for=\"" + id +
            "mask\">Enter mask for search:</label></font></td></tr>\n";
    html += "<tr><td><input class=\"input\" type=\"text\" name=\"mask\" id=\"" + id + "mask\" size=\"50\" value=\"" +
            AttributeValue(state.mask) + "\" autofocus autocomplete=\"off\" aria-describedby=\"" + id +
            "hint\"></td><td>";
    // The image button submits its form by itself (a link around it would
    // make one control inside another).
    html += "<input type=\"image\" name=\"search\" src=\"../img/search.gif\" width=\"60\" height=\"21\" alt=\"Search\">";
    html += "</td></tr>\n<tr><td colspan=\"2\" class=\"hint\" id=\"" + id +
            "hint\">Words are found anywhere in a name; <code>,</code> or <code>;</code> separate alternatives, "
            "<code>~</code> excludes, <code>*</code> and <code>?</code> are wildcards.</td></tr>\n";
    html += "<tr><td colspan=\"2\"><font face=\"Verdana\" size=\"2\">";
    html += "<label><input type=\"checkbox\" name=\"is_files\" value=\"1\"" + Checked(state.files) +
            ">Files</label><br>\n";
    html += "&nbsp;&nbsp;&nbsp;<label><input type=\"checkbox\" name=\"is_filesfolders\" value=\"1\"" +
            Checked(state.filesfolders) + ">Show&nbsp;only&nbsp;folders&nbsp;that&nbsp;contain&nbsp;found&nbsp;files</label><br>\n";
    html += "<label><input type=\"checkbox\" name=\"is_folders\" value=\"1\"" + Checked(state.folders) +
            ">Folders</label><br>\n";
    html += "<label for=\"" + id + "stations\">Search within</label> <select name=\"stations\" id=\"" + id +
            "stations\" class=\"input\">\n";
    const std::string chosen = state.stations;
    const bool all = chosen.empty() || chosen == "~@";
    html += Option("~@", "&nbsp;all&nbsp;scanned&nbsp;stations&nbsp;&nbsp;&nbsp;", all);
    html += Option("~#", "&nbsp;all&nbsp;availible&nbsp;for&nbsp;now&nbsp;stations&nbsp;&nbsp;&nbsp;", chosen == "~#");
    const bool all_sites = state.all_sites && chosen == kAllSitesChoice;
    if (state.all_sites) html += Option(kAllSitesChoice, "&nbsp;all&nbsp;sites&nbsp;&nbsp;&nbsp;", all_sites);
    const std::string chosen_upper = platform::ToUpperUtf8(chosen);
    for (const StationChoice& station : stations) {
        const bool selected =
            !all && !all_sites && chosen != "~#" && platform::ToUpperUtf8(station.name) == chosen_upper;
        std::string label = "&nbsp;" + HtmlText(station.name) + "&nbsp;&nbsp;";
        if (!station.has_records) label += "(no&nbsp;records&nbsp;yet)&nbsp;";
        html += Option(station.name, label, selected);
    }
    html += "</select></font></td></tr>\n";
    // The filters: words of the search language, filled in from controls.
    html += "<tr><td colspan=\"2\"><fieldset class=\"filters\"><legend>Filters</legend>\n";
    html += "<label>Size <input class=\"input\" type=\"text\" name=\"size\" size=\"12\" value=\"" +
            AttributeValue(state.filters.size) + "\" placeholder=\"&gt;10mb, 1mb-5mb\"></label>\n";
    html += "<label>Modified <input class=\"input\" type=\"text\" name=\"modified\" size=\"12\" value=\"" +
            AttributeValue(state.filters.modified) + "\" placeholder=\"thisweek, &gt;2025-06-01\" list=\"" + id +
            "when\"></label>\n<datalist id=\"" + id +
            "when\"><option value=\"today\"><option value=\"thisweek\"><option value=\"thismonth\">"
            "<option value=\"thisyear\"></datalist>\n";
    html += "<label>Kind <select class=\"input\" name=\"kind\">";
    html += Option("", "any", state.filters.kind.empty());
    for (const char* kind : kKindNames) html += Option(kind, kind, state.filters.kind == kind);
    html += "</select></label>\n</fieldset></td></tr>\n</table>\n";
    html += "<div class=\"live\" id=\"" + id + "live\" aria-live=\"polite\"></div>\n";
    html += "</form>\n";
    return html;
}

// The class names must match those written by ResultTableHtml and CopyButton; "done" is set by
// copy_path alone. The "row" class keeps striping and hover off the two heading rows.
std::string SearchStyleHtml() {
    return "<style type=\"text/css\">\n"
           "body, td, th, input, select, button { font-family: Verdana, Arial, sans-serif; }\n"
           "table.results { border-collapse: collapse; width: 100%; font-size: 12px; }\n"
           "table.results th { background: #ECE7D8; font-weight: bold; text-align: left; padding: 4px 6px;"
           " border-bottom: 1px solid #b8b09a; white-space: nowrap; }\n"
           "table.results td { padding: 3px 6px; border-bottom: 1px solid #eeeeee; vertical-align: top; }\n"
           "table.results tr.row:nth-child(even) td { background: #f7f5ee; }\n"
           "table.results tr.row:hover td { background: #fff6d5; }\n"
           "table.results td.num { text-align: right; white-space: nowrap; }\n"
           "table.results th.num { text-align: right; }\n"
           // Long names break between words first, inside a word only when
           // it does not fit the column on its own.
           "table.results td.path { overflow-wrap: anywhere; }\n"
           "table.results th a, table.results th a:visited { color: #000000; text-decoration: none; }\n"
           "table.results th a:hover { text-decoration: underline; }\n"
           "img.arrow { vertical-align: middle; margin-right: 3px; }\n"
           "button.copy { font-size: 10px; padding: 1px 5px; border: 1px solid #909090; background: #ffffff;"
           " cursor: pointer; white-space: nowrap; }\n"
           "button.copy:hover { background: #ECE7D8; }\n"
           "button.copy.done { background: #dff0d8; border-color: #6a9f5a; }\n"
           "table.paging { font-size: 12px; }\n"
           "table.paging a { padding: 0 3px; }\n"
           ".summary { font-size: 13px; padding: 6px 0; }\n"
           "</style>\n";
}

std::string SearchScriptsHtml() {
    return "<script type=\"text/javascript\">\n"
           "function set_sort(num) {\n"
           "  document.forms.f.sort_column.value = num;\n"
           "  document.forms.f.p_sort.value = \"1\";\n"
           "  document.forms.f.submit();\n"
           "  return false;\n"
           "}\n"
           "function goto_page(num) {\n"
           "  document.forms.f.page_num.value = num;\n"
           "  document.forms.f.p_sort.value = \"0\";\n"
           "  document.forms.f.submit();\n"
           "  return false;\n"
           "}\n"
           "</script>\n";
}

std::string HighlightedName(std::string_view name, const SearchQuery& query) {
    // The literal pieces of the positive name words: the text between their
    // wildcards.
    std::vector<std::u16string> pieces;
    for (const QueryTerm& term : query.Terms()) {
        for (const QueryWord& word : term.words) {
            if (word.negated || word.kind != QueryWord::Kind::kName) continue;
            // A pattern ending in "*.*" ends in "*" (any name).
            std::u16string pattern = word.pattern;
            if (pattern.size() >= 3 && pattern.compare(pattern.size() - 3, 3, u"*.*") == 0) {
                pattern.resize(pattern.size() - 2);
            }
            std::u16string piece;
            for (const char16_t c : pattern + u"*") {
                if (c == u'*' || c == u'?') {
                    if (!piece.empty()) pieces.push_back(platform::ToLower(piece));
                    piece.clear();
                } else {
                    piece.push_back(c);
                }
            }
        }
    }
    const std::u16string wide = platform::Utf8ToWide(std::string(name));
    const std::u16string lower = platform::ToLower(wide);
    if (pieces.empty() || lower.size() != wide.size()) return HtmlText(name);
    std::vector<bool> marked(wide.size(), false);
    for (const std::u16string& piece : pieces) {
        for (size_t at = lower.find(piece); at != std::u16string::npos; at = lower.find(piece, at + 1)) {
            for (size_t i = at; i < at + piece.size(); ++i) marked[i] = true;
        }
    }
    std::string html;
    size_t i = 0;
    while (i < wide.size()) {
        size_t j = i;
        while (j < wide.size() && marked[j] == marked[i]) ++j;
        // Never split a surrogate pair.
        while (j < wide.size() && (wide[j] & 0xFC00) == 0xDC00) ++j;
        const std::string run = HtmlText(platform::WideToUtf8(wide.substr(i, j - i)));
        html += marked[i] ? "<mark class=\"hit\">" + run + "</mark>" : run;
        i = j;
    }
    return html;
}

std::string ResultTableHtml(const SearchSpec& spec, bool descending, const std::vector<SearchRow>& rows,
                            const std::function<std::string(int column)>& sort_address, bool offer_open) {
    const bool file_columns = spec.files && !spec.folder_only;
    const SearchQuery& query = spec.query;
    std::string html = "<table class=\"results\" cellspacing=\"0\" cellpadding=\"3\">\n";
    html += "<caption class=\"sr-only\">Search results</caption>\n<tr>";
    html += "<th scope=\"col\" rowspan=\"2\" width=\"10%\">" + Heading(0, spec, descending, sort_address) + "</th>";
    html += "<th scope=\"col\" rowspan=\"2\" width=\"35%\">" + Heading(1, spec, descending, sort_address) + "</th>";
    if (file_columns) {
        html += "<th scope=\"col\" rowspan=\"2\" width=\"15%\">" + Heading(2, spec, descending, sort_address) + "</th>";
        html += "<th scope=\"col\" rowspan=\"2\" width=\"15%\" class=\"num\">" +
                Heading(3, spec, descending, sort_address) + "</th>";
    }
    html += "<th scope=\"colgroup\" colspan=\"3\" width=\"25%\">Times</th>"
            "<th scope=\"col\" rowspan=\"2\"><span class=\"sr-only\">" +
            std::string(offer_open ? "Copy path and Open" : "Copy path") + "</span></th></tr>\n<tr>";
    for (int column = 4; column <= 6; ++column) {
        html += "<th scope=\"col\" class=\"num\">" + Heading(column, spec, descending, sort_address) + "</th>";
    }
    html += "</tr>\n";
    for (const SearchRow& row : rows) {
        const bool folder_row = row.IsFolder() || spec.folder_only;
        html += "<tr class=\"row\"><td class=\"station\" data-label=\"Computer\">" + HtmlText(row.station);
        if (!row.site.empty()) html += "<br><span class=\"site\">" + HtmlText(row.site) + "</span>";
        html += "</td>";
        if (folder_row && !file_columns) {
            // The folder is the row's name: its last component marked.
            const size_t cut = row.folder.rfind('\\');
            const std::string parent = cut == std::string::npos ? std::string() : row.folder.substr(0, cut + 1);
            const std::string last = cut == std::string::npos ? row.folder : row.folder.substr(cut + 1);
            html += "<td class=\"path folder name\" data-label=\"Directory\"><a href=\"" +
                    AttributeValue(FileUrl(row.station, row.folder)) + "\">" + HtmlText(parent) +
                    HighlightedName(last, query) + "</a></td>";
        } else {
            html += "<td class=\"path folder\" data-label=\"Directory\">" + MakeFileLink(row.station, row.folder) + "</td>";
        }
        if (file_columns) {
            if (folder_row) {
                html += "<td class=\"empty\">&nbsp;</td><td class=\"num empty\">&nbsp</td>";
            } else {
                html += "<td class=\"path name\" data-label=\"File Name\"><a href=\"" +
                        AttributeValue(FileUrl(row.station, row.folder, row.name)) + "\">" +
                        HighlightedName(row.name, query) + "</a></td>";
                html += "<td class=\"num size\" data-label=\"Size\">" + SizeText(row.size) + "</td>";
            }
        }
        if (spec.folder_only) {
            html += "<td class=\"num empty\">&nbsp</td>";
        } else {
            html += "<td class=\"num created\" data-label=\"Create\">" + DateText(row.created) + "</td>";
        }
        html += folder_row ? std::string("<td class=\"num empty\">&nbsp</td>")
                           : "<td class=\"num modified\" data-label=\"Modify\">" + DateText(row.modified) + "</td>";
        html += "<td class=\"num scanned\" data-label=\"Last scan\">" + DateText(row.scanned) + "</td>";
        html += "<td class=\"copycell\">" + CopyButton(folder_row ? UncPath(row.station, row.folder)
                                                                    : UncPath(row.station, row.folder, row.name));
        // A row that shows a folder for a file of it (folder-only) has no
        // item of its own to open.
        if (offer_open && row.offset >= 0 && (row.IsFolder() || !spec.folder_only)) {
            html += " <a class=\"open\" href=\"/open?item=" + AttributeValue(ItemIdOf(row)) + "\" aria-label=\"Open " +
                    AttributeValue(ShownName(row)) + "\">Open</a>";
        }
        html += "</td></tr>\n";
    }
    html += "</table>\n";
    return html;
}

std::string ResultHiddenFieldsHtml(const SearchSpec& spec, const ResultPageState& state,
                                   std::string_view stations, const SearchFilters& filters) {
    std::string html;
    html += Hidden("sort_column", std::to_string(state.sort_column));
    html += Hidden("old_sort_column", std::to_string(state.sort_column));
    html += Hidden("direction", std::to_string(state.direction));
    html += Hidden("page_num", std::to_string(state.page));
    html += Hidden("file_count", std::to_string(state.count));
    html += Hidden("mask", spec.mask);
    if (spec.files) html += Hidden("is_files", "1");
    if (spec.folder_only) html += Hidden("is_filesfolders", "1");
    if (spec.folders) html += Hidden("is_folders", "1");
    html += Hidden("p_sort", "0");
    html += Hidden("stations", stations);
    if (!filters.size.empty()) html += Hidden("size", filters.size);
    if (!filters.modified.empty()) html += Hidden("modified", filters.modified);
    if (!filters.kind.empty()) html += Hidden("kind", filters.kind);
    return html;
}

}  // namespace tovak
