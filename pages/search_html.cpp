#include "pages/search_html.h"

#include <cstdio>

#include "pages/search_links.h"
#include "pages/page_escaping.h"
#include "pages/page_formats.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace tovak {

namespace {

constexpr const char* kHeadings[kSortColumnCount] = {"Computer", "Directory", "File Name", "Size",
                                                     "Create",   "Modify",    "Last scan"};

std::string Checked(bool on) { return on ? " checked" : ""; }

std::string Option(std::string_view value, std::string_view label, bool selected) {
    std::string html = "<option value=\"" + AttributeValue(value) + "\"";
    if (selected) html += " selected";
    html += ">";
    html += label;
    html += "</option>\n";
    return html;
}

// A sortable heading: the arrow of the current column, the link.
std::string Heading(int column, const SearchSpec& spec, bool descending) {
    std::string html;
    if (column == spec.sort_column) {
        html += descending ? "<img src=\"../img/arrowup.gif\" alt=\"descending\" class=\"arrow\">"
                           : "<img src=\"../img/arrowdown.gif\" alt=\"ascending\" class=\"arrow\">";
    } else {
        html += "&nbsp";
    }
    html += "<a href=\"#\" OnClick=\"return set_sort(" + std::to_string(column) + ");\">";
    html += kHeadings[column];
    html += "</a>";
    return html;
}

std::string CopyButton(const std::string& path) {
    return "<button type=\"button\" class=\"copy\" title=\"Copy the path to the clipboard\" data-path=\"" +
           AttributeValue(path) + "\" OnClick=\"return copy_path(this);\">Copy path</button>";
}

std::string Hidden(std::string_view name, std::string_view value) {
    return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + AttributeValue(value) + "\">\n";
}

}  // namespace

std::string SearchFormHtml(std::string_view name, const SearchFormState& state,
                           const std::vector<std::string>& stations) {
    std::string html = "<form method=\"POST\" action=\"search.html\"";
    if (!name.empty()) html += " name=\"" + std::string(name) + "\"";
    html += ">\n<table align=\"center\" border=\"0\" cellspacing=\"0\" cellpadding=\"4\" class=\"searchform\">\n";
    html += "<tr><td colspan=\"2\"><font face=\"Verdana\" size=\"2\">Enter mask for search:</font></td></tr>\n";
    html += "<tr><td><input class=\"input\" type=\"text\" name=\"mask\" size=\"50\" value=\"" +
            AttributeValue(state.mask) + "\" autofocus></td><td>";
    const std::string button =
        "<input type=\"image\" name=\"search\" src=\"../img/search.gif\" width=\"60\" height=\"21\" alt=\"Search\">";
    if (name.empty()) {
        html += button;
    } else {
        html += "<a href=\"#\" OnClick=\"document.forms." + std::string(name) + ".submit(); return false;\">" +
                button + "</a>";
    }
    html += "</td></tr>\n<tr><td colspan=\"2\"><font face=\"Verdana\" size=\"2\">";
    html += "<label><input type=\"checkbox\" name=\"is_files\" value=\"1\"" + Checked(state.files) +
            ">Files</label><br>\n";
    html += "&nbsp;&nbsp;&nbsp;<label><input type=\"checkbox\" name=\"is_filesfolders\" value=\"1\"" +
            Checked(state.filesfolders) + ">Show&nbsp;only&nbsp;folders&nbsp;that&nbsp;contain&nbsp;found&nbsp;files</label><br>\n";
    html += "<label><input type=\"checkbox\" name=\"is_folders\" value=\"1\"" + Checked(state.folders) +
            ">Folders</label><br>\n";
    html += "Search within <select name=\"stations\" class=\"input\">\n";
    const std::string chosen = state.stations;
    const bool all = chosen.empty() || chosen == "~@";
    html += Option("~@", "&nbsp;all&nbsp;scanned&nbsp;stations&nbsp;&nbsp;&nbsp;", all);
    html += Option("~#", "&nbsp;all&nbsp;availible&nbsp;for&nbsp;now&nbsp;stations&nbsp;&nbsp;&nbsp;", chosen == "~#");
    const bool all_sites = state.all_sites && chosen == kAllSitesChoice;
    if (state.all_sites) html += Option(kAllSitesChoice, "&nbsp;all&nbsp;sites&nbsp;&nbsp;&nbsp;", all_sites);
    const std::string chosen_upper = platform::ToUpperUtf8(chosen);
    for (const std::string& station : stations) {
        const bool selected = !all && !all_sites && chosen != "~#" && platform::ToUpperUtf8(station) == chosen_upper;
        html += Option(station, "&nbsp;" + HtmlText(station) + "&nbsp;&nbsp;", selected);
    }
    html += "</select></font></td></tr>\n</table>\n</form>\n";
    return html;
}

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
           // The clipboard API needs a secure context; on plain http a
           // selected text area and the copy command do the same.
           "function copy_path(button) {\n"
           "  var path = button.getAttribute('data-path');\n"
           "  var done = function () {\n"
           "    button.className = 'copy done'; button.textContent = 'Copied';\n"
           "    setTimeout(function () { button.className = 'copy'; button.textContent = 'Copy path'; }, 1500);\n"
           "  };\n"
           "  var fallback = function () {\n"
           "    var area = document.createElement('textarea');\n"
           "    area.value = path; area.setAttribute('readonly', '');\n"
           "    area.style.position = 'fixed'; area.style.top = '0'; area.style.left = '0'; area.style.opacity = '0';\n"
           "    document.body.appendChild(area); area.focus(); area.select();\n"
           "    var ok = false;\n"
           "    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }\n"
           "    document.body.removeChild(area);\n"
           "    if (ok) { done(); } else { window.prompt('Copy the path:', path); }\n"
           "  };\n"
           "  if (window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText) {\n"
           "    navigator.clipboard.writeText(path).then(done, fallback);\n"
           "  } else {\n"
           "    fallback();\n"
           "  }\n"
           "  return false;\n"
           "}\n"
           "</script>\n";
}

std::string ResultTableHtml(const SearchSpec& spec, bool descending,
                            const std::vector<SearchRow>& rows) {
    const bool file_columns = spec.files && !spec.folder_only;
    std::string html = "<table class=\"results\" cellspacing=\"0\" cellpadding=\"3\">\n<tr>";
    html += "<th rowspan=\"2\" width=\"10%\">" + Heading(0, spec, descending) + "</th>";
    html += "<th rowspan=\"2\" width=\"35%\">" + Heading(1, spec, descending) + "</th>";
    if (file_columns) {
        html += "<th rowspan=\"2\" width=\"15%\">" + Heading(2, spec, descending) + "</th>";
        html += "<th rowspan=\"2\" width=\"15%\" class=\"num\">" + Heading(3, spec, descending) + "</th>";
    }
    html += "<th colspan=\"3\" width=\"25%\">Times</th><th rowspan=\"2\">&nbsp;</th></tr>\n<tr>";
    for (int column = 4; column <= 6; ++column) {
        html += "<th class=\"num\">" + Heading(column, spec, descending) + "</th>";
    }
    html += "</tr>\n";
    for (const SearchRow& row : rows) {
        const bool folder_row = row.IsFolder() || spec.folder_only;
        html += "<tr class=\"row\"><td>" + HtmlText(row.station);
        if (!row.site.empty()) html += "<br><span class=\"site\">" + HtmlText(row.site) + "</span>";
        html += "</td>";
        html += "<td class=\"path\">" + MakeFileLink(row.station, row.folder) + "</td>";
        if (file_columns) {
            if (folder_row) {
                html += "<td>&nbsp;</td><td class=\"num\">&nbsp</td>";
            } else {
                html += "<td class=\"path\">" + MakeFileLink(row.station, row.folder, row.name) + "</td>";
                html += "<td class=\"num\">" + SizeText(row.size) + "</td>";
            }
        }
        if (spec.folder_only) {
            html += "<td class=\"num\">&nbsp</td>";
        } else {
            html += "<td class=\"num\">" + DateText(row.created) + "</td>";
        }
        html += "<td class=\"num\">" + (folder_row ? std::string("&nbsp") : DateText(row.modified)) + "</td>";
        html += "<td class=\"num\">" + DateText(row.scanned) + "</td>";
        html += "<td>" + CopyButton(folder_row ? UncPath(row.station, row.folder)
                                               : UncPath(row.station, row.folder, row.name)) +
                "</td></tr>\n";
    }
    html += "</table>\n";
    return html;
}

std::string ResultHiddenFieldsHtml(const SearchSpec& spec, const ResultPageState& state,
                                   std::string_view stations) {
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
    return html;
}

}  // namespace tovak
