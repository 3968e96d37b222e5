// The public search pages: index.html (the empty search form) and
// search.html (one page of results, sortable and paged, with the form
// filled in).
#include <cstdio>
#include <string>

#include "base/logs.h"
#include "base/service_state.h"
#include "cluster/cluster_sender.h"
#include "http/html_page.h"
#include "pages/page_builders.h"
#include "pages/page_escaping.h"
#include "pages/page_formats.h"
#include "pages/page_framework.h"
#include "pages/search_html.h"
#include "search/service_search.h"
#include "scanning/station_settings.h"

namespace tovak {

namespace {

constexpr size_t kMaskBuffer = 2048;
constexpr size_t kStationsBuffer = 260;
constexpr size_t kNumberBuffer = 100;

constexpr const char* kOpenSearchLink =
    "<link rel=\"search\" type=\"application/opensearchdescription+xml\" title=\"Tovak\" "
    "href=\"/opensearch.xml\">\n";

// A number field read as "%i" reads it; the default when absent or not a
// number.
int NumberField(const HtmlPage& page, const char* name, int default_value) {
    std::string text;
    if (!page.GetParam(name, &text, kNumberBuffer)) return default_value;
    int value = 0;
    return std::sscanf(text.c_str(), "%i", &value) == 1 ? value : default_value;
}

// The stations enabled for scanning, sorted, as the drop-down offers them.
std::vector<std::string> DropDownStations(ServiceState& state) {
    StationList list;
    ListStationEntries(state.main_profile, kEnabledStations, false, true, &list);
    std::vector<std::string> names;
    for (const StationEntry& entry : list.entries()) names.push_back(entry.name);
    return names;
}

// The form `find` around the logo bar of the public pages.
void WritePublicLogoBar(HtmlPage& page) {
    page.Append("<form method=\"POST\" action=\"index.html\" name=\"find\" style=\"margin: 0\">"
                "<input type=\"hidden\" name=\"log_num\" value=\"\">\n");
    WriteLogoBar(page, {{"Administration", "fsad"}, {"Help", "fhelp"}});
    page.Append("</form>\n");
}

void WritePublicEnd(HtmlPage& page) {
    WriteNavigationForm(page, NavigationForm::kFsad);
    WriteNavigationForm(page, NavigationForm::kFhelp);
    WriteDocumentEnd(page);
}

}  // namespace

void BuildIndexPage(HtmlPage& page, ServiceState& state) {
    const std::string extra = SearchStyleHtml() + kOpenSearchLink;
    WriteDocumentHead(page, {PageTitle(PageKind::kIndex), {}, true, extra});
    WriteStandardBodyTag(page);
    WritePublicLogoBar(page);
    page.Append("<br>\n");
    SearchFormState form;
    form.mask.clear();
    form.all_sites = ReadClusterConfig(state.main_profile).On();
    page.Append(SearchFormHtml({}, form, DropDownStations(state)));
    page.Append("<br><br>\n");
    WriteFooter(page);
    WritePublicEnd(page);
}

void BuildSearchPage(HtmlPage& page, ServiceState& state) {
    // The form.
    std::string mask;
    page.GetRawParam("mask", &mask, kMaskBuffer);
    std::string stations;
    page.GetRawParam("stations", &stations, kStationsBuffer);
    SearchFormState form;
    form.files = page.GetParam("is_files");
    form.folders = page.GetParam("is_folders");
    form.filesfolders = page.GetParam("is_filesfolders");
    form.stations = stations;
    const ClusterConfig cluster = ReadClusterConfig(state.main_profile);
    form.all_sites = cluster.On();
    // "all sites" while the cluster is off searches this site's stations.
    const bool all_sites = cluster.On() && stations == kAllSitesChoice;
    const int sort_column = ValidSortColumn(NumberField(page, "sort_column", 0));
    const int old_sort_column = NumberField(page, "old_sort_column", -1);
    const int p_sort = NumberField(page, "p_sort", 0);
    int direction = NumberField(page, "direction", 0);
    int page_num = NumberField(page, "page_num", 0);
    const int file_count = NumberField(page, "file_count", -1);
    if (page_num < 0) page_num = 0;

    // The order: a click on the current column's heading turns it round, a
    // click on another column starts ascending.
    if (p_sort == 1) {
        if (sort_column == old_sort_column) {
            if (direction == 0) direction = 1;
            else if (direction == 1) direction = 0;
        } else {
            direction = 0;
        }
    }

    SearchSpec spec;
    PrepareSearch(&spec, mask, form.files, form.folders, form.filesfolders,
                  NormalizeStationSelector(all_sites || stations == kAllSitesChoice ? "~@" : stations), sort_column,
                  direction == 0);
    form.mask = spec.mask;

    const std::string extra = SearchScriptsHtml() + SearchStyleHtml() + kOpenSearchLink;
    WriteDocumentHead(page, {PageTitle(PageKind::kSearch), {}, true, extra});
    WriteStandardBodyTag(page);
    WritePublicLogoBar(page);
    page.Append("<br>\n");
    page.Append(SearchFormHtml("s_f", form, DropDownStations(state)));
    page.Append("<br>\n<form method=\"POST\" action=\"search.html\" name=\"f\">\n");

    const SearchOutcome outcome =
        RunServiceSearch(state, all_sites ? SearchSites::kAllSites : SearchSites::kThisSite, spec, file_count,
                         static_cast<int64_t>(page_num) * kResultsPerPage, kResultsPerPage,
                         [&page] { return page.IsAborted(); });
    if (all_sites) {
        if (!outcome.opened) {
            const std::string message = "The search across sites failed: " + outcome.error;
            LogError("Cluster: " + message);
            page.Append("<div class=\"summary\" id=\"cluster_error\"><font face=\"Verdana\" size=\"2\">" +
                        HtmlText(message) + "</font></div>\n</form>\n");
            WritePublicEnd(page);
            return;
        }
    } else {
        // No database: the page ends after the form. A browser that left
        // gets nothing, and no count is kept.
        if (!outcome.opened || outcome.aborted) return;
    }
    const int64_t count = outcome.count;

    page.Append("<div class=\"summary\"><font face=\"Verdana\" size=\"2\"><b>Search&nbsp;results:&nbsp;");
    page.Append(std::to_string(count));
    page.Append("</b>&nbsp;entries&nbsp;found;</font></div>\n");
    if (!outcome.missing_sites.empty()) {
        std::string names;
        for (const std::string& site : outcome.missing_sites) names += (names.empty() ? "" : ", ") + site;
        page.Append("<div class=\"summary partial\" id=\"partial\"><font face=\"Verdana\" size=\"2\">partial: "
                    "no answer from " + HtmlText(names) + "</font></div>\n");
    }
    const int pages = PageCount(count, kResultsPerPage);
    if (count >= kResultsPerPage) WritePagingBar(page, page_num, pages);
    page.Append(ResultTableHtml(spec, direction != 0, outcome.rows));
    if (count >= kResultsPerPage) WritePagingBar(page, page_num, pages);
    page.Append("<br>\n");
    WriteFooter(page);
    ResultPageState carried;
    carried.sort_column = sort_column;
    carried.direction = direction;
    carried.page = page_num;
    carried.count = all_sites ? -1 : count;
    page.Append(ResultHiddenFieldsHtml(spec, carried, stations));
    page.Append("</form>\n");
    WritePublicEnd(page);
}

}  // namespace tovak
