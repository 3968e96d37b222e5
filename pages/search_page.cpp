// The public search pages: index.html (the empty search form) and
// search.html (one page of results, sortable and paged, with the form
// filled in).
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "base/logs.h"
#include "base/service_state.h"
#include "cluster/cluster_sender.h"
#include "database/database_folder.h"
#include "database/file_database.h"
#include "http/html_page.h"
#include "http/login.h"
#include "http/network_sign_in.h"
#include "pages/page_builders.h"
#include "pages/page_escaping.h"
#include "pages/page_formats.h"
#include "pages/page_framework.h"
#include "pages/search_address.h"
#include "pages/search_html.h"
#include "pages/search_links.h"
#include "platform/text.h"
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

// The station names the live database holds, in upper case; *opened says
// whether it could be opened.
std::set<std::string> DatabaseStationNames(const std::string& folder, bool* opened) {
    std::set<std::string> names;
    FileDatabase::BeginRead();
    {
        FileDatabase database(folder);
        *opened = database.OpenForSearch();
        if (*opened) {
            std::string station;
            for (bool more = database.GetFirstStation(&station); more; more = database.GetNextStation(&station)) {
                names.insert(platform::ToUpperUtf8(station));
            }
        }
    }
    FileDatabase::EndRead();
    return names;
}

// The stations enabled for scanning, sorted, as the drop-down offers them,
// each marked when the database holds no record of it.
std::vector<StationChoice> DropDownStations(ServiceState& state, const std::set<std::string>& in_database) {
    StationList list;
    ListStationEntries(state.main_profile, kEnabledStations, false, true, &list);
    std::vector<StationChoice> choices;
    for (const StationEntry& entry : list.entries()) {
        choices.push_back({entry.name, in_database.count(platform::ToUpperUtf8(entry.name)) > 0});
    }
    return choices;
}

// The form `find` around the logo bar of the public pages, with the
// sign-in (or the account signed in, whose page signs out).
void WritePublicLogoBar(HtmlPage& page, ServiceState& state) {
    page.Append("<form method=\"POST\" action=\"index.html\" name=\"find\" style=\"margin: 0\">"
                "<input type=\"hidden\" name=\"log_num\" value=\"\">\n");
    const std::string sign_in = SignInAddress(page, state);
    const std::optional<NetworkAccount> account =
        page.GetSession() != nullptr ? SignedInAccount(*page.GetSession()) : std::nullopt;
    const std::string label = account ? "Signed in as " + account->Name() : std::string("Sign in");
    WriteLogoBar(page, {{label, "", sign_in}, {"Administration", "fsad"}, {"Help", "fhelp"}});
    page.Append("</form>\n");
}

void WritePublicEnd(HtmlPage& page) {
    WriteNavigationForm(page, NavigationForm::kFsad);
    WriteNavigationForm(page, NavigationForm::kFhelp);
    WriteDocumentEnd(page);
}

std::string DatabaseFolder(ServiceState& state) {
    std::string folder;
    ResolveDatabaseFolder(state.main_profile, state.program_folder, &folder);
    return folder;
}

constexpr const char* kNoDatabaseMessage =
    "<div class=\"message warning\" role=\"status\"><h2>The file database is not ready</h2>\n"
    "<p>No scan has finished yet (or the database folder cannot be read), so there is nothing to search. "
    "Try again when the first scan is done; the administrator starts one from Administration, "
    "STATIONS, &quot;Start scanning now&quot;.</p></div>\n";

// What to try when a search found nothing: the language in one line, and
// what the last scan could not read.
void WriteNothingFoundMessage(HtmlPage& page, ServiceState& state, const SearchSpec& spec,
                              const std::set<std::string>& in_database) {
    page.Append("<div class=\"message\" role=\"status\">\n");
    if (!spec.files && !spec.folders) {
        page.Append("<h2>Nothing can be found: neither Files nor Folders is ticked</h2>\n"
                    "<p>Tick <b>Files</b>, <b>Folders</b> or both, and search again.</p>\n</div>\n");
        return;
    }
    page.Append("<h2>No file or folder matches <code>");
    page.Append(HtmlText(spec.mask));
    page.Append("</code></h2>\n");
    if (spec.stations.scope == StationScope::kOne &&
        in_database.count(platform::ToUpperUtf8(spec.stations.name)) == 0) {
        page.Append("<p>The station <b>");
        page.Append(HtmlText(spec.stations.name));
        page.Append("</b> has no records yet: it has not been scanned, or no scan could read it.</p>\n");
    }
    page.Append("<p>Try fewer words or a part of a name. Words are found anywhere in a name and all must be "
                "there; <code>,</code> or <code>;</code> separate alternatives, <code>~</code> before a word "
                "excludes it, <code>*</code> and <code>?</code> are wildcards, <code>\\\\station</code> and "
                "<code>folder\\</code> restrict the place. <a href=\"f_help.html#search\">Help</a> "
                "explains the whole language.</p>\n");
    StationList list;
    ListStationEntries(state.main_profile, kEnabledStations, true, true, &list);
    std::string unread;
    for (const StationEntry& entry : list.entries()) {
        for (const ShareEntry& share : entry.shares) {
            if (!share.failed) continue;
            unread += "<li>" + HtmlText(UncPath(entry.name, share.share)) + ": " + HtmlText(share.status) + "</li>\n";
        }
    }
    if (!unread.empty()) {
        page.Append("<p>The last scan could not read these shared folders, so their files are not in the "
                    "database:</p>\n<ul>\n");
        page.Append(unread);
        page.Append("</ul>\n");
    }
    page.Append("</div>\n");
}

}  // namespace

void BuildIndexPage(HtmlPage& page, ServiceState& state) {
    const std::string extra = SearchStyleHtml() + kOpenSearchLink;
    WriteDocumentHead(page, {PageTitle(PageKind::kIndex), {}, true, extra, true});
    WriteStandardBodyTag(page);
    WritePublicLogoBar(page, state);
    page.Append("<main>\n<h1 class=\"sr-only\">Search the files of the network</h1>\n<br>\n");
    bool opened = false;
    const std::set<std::string> in_database = DatabaseStationNames(DatabaseFolder(state), &opened);
    if (!opened) page.Append(kNoDatabaseMessage);
    SearchFormState form;
    form.mask.clear();
    form.all_sites = ReadClusterConfig(state.main_profile).On();
    page.Append(SearchFormHtml({}, form, DropDownStations(state, in_database)));
    page.Append("</main>\n<br><br>\n");
    WriteFooter(page);
    WritePublicEnd(page);
}

void BuildSearchPage(HtmlPage& page, ServiceState& state) {
    // The form: the designed fields of search.html, or the shareable
    // address /search?q=...
    const bool by_address = page.Path() == "/search";
    std::string mask;
    std::string stations;
    SearchFormState form;
    int sort_column = 0;
    int direction = 0;
    int page_num = 0;
    int file_count = -1;
    if (by_address) {
        const SearchAddress address = ReadSearchAddress(page.Parameters());
        mask = address.mask;
        stations = address.stations;
        form.files = address.files;
        form.folders = address.folders;
        form.filesfolders = address.folder_only;
        sort_column = address.sort_column;
        direction = address.descending ? 1 : 0;
        page_num = address.page > 0x7FFFFFFF / kResultsPerPage ? 0 : static_cast<int>(address.page);
        form.filters = address.filters;
    } else {
        form.filters = ReadSearchFilters(page.Parameters());
        page.GetRawParam("mask", &mask, kMaskBuffer);
        page.GetRawParam("stations", &stations, kStationsBuffer);
        form.files = page.GetParam("is_files");
        form.folders = page.GetParam("is_folders");
        form.filesfolders = page.GetParam("is_filesfolders");
        sort_column = ValidSortColumn(NumberField(page, "sort_column", 0));
        const int old_sort_column = NumberField(page, "old_sort_column", -1);
        const int p_sort = NumberField(page, "p_sort", 0);
        direction = NumberField(page, "direction", 0);
        page_num = NumberField(page, "page_num", 0);
        file_count = NumberField(page, "file_count", -1);
        // The order: a click on the current column's heading turns it
        // round, a click on another column starts ascending.
        if (p_sort == 1) {
            if (sort_column == old_sort_column) {
                if (direction == 0) direction = 1;
                else if (direction == 1) direction = 0;
            } else {
                direction = 0;
            }
        }
    }
    if (page_num < 0) page_num = 0;
    form.stations = stations;
    const ClusterConfig cluster = ReadClusterConfig(state.main_profile);
    form.all_sites = cluster.On();
    // "all sites" while the cluster is off searches this site's stations.
    const bool all_sites = cluster.On() && stations == kAllSitesChoice;

    SearchSpec spec;
    PrepareSearch(&spec, mask, form.files, form.folders, form.filesfolders,
                  NormalizeStationSelector(all_sites || stations == kAllSitesChoice ? "~@" : stations), sort_column,
                  direction == 0);
    spec.hidden = SharesHiddenFrom(state, page.GetSession());
    ApplySearchFilters(form.filters, &spec);
    form.mask = spec.mask;

    // The address of this page and of its other orders and pages.
    SearchAddress address;
    address.mask = spec.mask;
    address.files = spec.files;
    address.folders = spec.folders;
    address.folder_only = form.filesfolders;
    address.stations = stations;
    address.sort_column = sort_column;
    address.descending = direction != 0;
    address.page = page_num;
    address.filters = form.filters;
    const auto sort_address = [&address](int column) {
        SearchAddress other = address;
        other.descending = column == address.sort_column ? !address.descending : false;
        other.sort_column = column;
        return SearchAddressUrl(other);
    };

    std::string title(PageTitle(PageKind::kSearch));
    if (!spec.matches_everything) title = spec.mask + " - " + title;
    const std::string extra = SearchScriptsHtml() + SearchStyleHtml() + kOpenSearchLink;
    WriteDocumentHead(page, {title, {}, true, extra, true});
    WriteStandardBodyTag(page);
    WritePublicLogoBar(page, state);
    page.Append("<main>\n<h1 class=\"sr-only\">Search results</h1>\n<br>\n");
    bool opened = false;
    const std::set<std::string> in_database = DatabaseStationNames(DatabaseFolder(state), &opened);
    page.Append(SearchFormHtml("s_f", form, DropDownStations(state, in_database)));
    page.Append("<br>\n<form method=\"POST\" action=\"search.html\" name=\"f\">\n");

    const SearchOutcome outcome =
        RunServiceSearch(state, all_sites ? SearchSites::kAllSites : SearchSites::kThisSite, spec,
                         // A count the form carries may be one made before a
                         // sign-out: a trimmed search counts afresh.
                         spec.hidden.Empty() ? file_count : -1,
                         static_cast<int64_t>(page_num) * kResultsPerPage, kResultsPerPage,
                         [&page] { return page.IsAborted(); });
    if (outcome.aborted) return;  // a browser that left gets nothing
    if (all_sites && !outcome.opened) {
        const std::string message = "The search across sites failed: " + outcome.error;
        LogError("Cluster: " + message);
        page.Append("<div class=\"summary\" id=\"cluster_error\"><font face=\"Verdana\" size=\"2\">" +
                    HtmlText(message) + "</font></div>\n</form>\n</main>\n");
        WritePublicEnd(page);
        return;
    }
    if (!outcome.opened) {
        // No database yet: say so, and end the page properly.
        page.Append(kNoDatabaseMessage);
        page.Append("</form>\n</main>\n<br>\n");
        WriteFooter(page);
        WritePublicEnd(page);
        return;
    }
    const int64_t count = outcome.count;

    page.Append("<div class=\"summary\" role=\"status\"><font face=\"Verdana\" size=\"2\"><b>Search&nbsp;results:&nbsp;");
    page.Append(std::to_string(count));
    page.Append("</b>&nbsp;entries&nbsp;found;</font> <a id=\"address\" class=\"address\" href=\"");
    page.Append(AttributeValue(SearchAddressUrl(address)));
    page.Append("\">Link to this search</a></div>\n");
    if (!outcome.missing_sites.empty()) {
        std::string names;
        for (const std::string& site : outcome.missing_sites) names += (names.empty() ? "" : ", ") + site;
        page.Append("<div class=\"summary partial\" id=\"partial\"><font face=\"Verdana\" size=\"2\">partial: "
                    "no answer from " + HtmlText(names) + "</font></div>\n");
    }
    const std::vector<std::u16string> unread = spec.query.MalformedWords();
    if (!unread.empty()) {
        page.Append("<div class=\"message warning\" role=\"status\"><p>These filter words could not be read, so "
                    "they find nothing:");
        for (const std::u16string& word : unread) page.Append(" <code>" + HtmlText(platform::WideToUtf8(word)) + "</code>");
        page.Append(". Sizes are written <code>size:&gt;10mb</code>, <code>size:&lt;100kb</code> or "
                    "<code>size:1mb-5mb</code>; dates <code>modified:2024-03-15</code>, "
                    "<code>modified:&gt;2025-06-01</code> or <code>modified:thisweek</code>; kinds "
                    "<code>ext:pdf|docx</code>.</p></div>\n");
    } else if (count == 0) {
        WriteNothingFoundMessage(page, state, spec, in_database);
    }
    const int pages = PageCount(count, kResultsPerPage);
    const auto page_address = [&address](int target) {
        SearchAddress other = address;
        other.page = target;
        return SearchAddressUrl(other);
    };
    if (count >= kResultsPerPage) WritePagingBar(page, page_num, pages, page_address);
    if (count > 0) {
        page.Append("<nav class=\"sortbar\" aria-label=\"Sort the results\">Sort by:");
        const bool file_columns = spec.files && !spec.folder_only;
        for (int column = 0; column < kSortColumnCount; ++column) {
            if (!file_columns && (column == 2 || column == 3)) continue;
            static const char* const kLabels[] = {"Computer", "Directory", "Name", "Size", "Created", "Modified", "Scanned"};
            page.Append(" <a href=\"");
            page.Append(AttributeValue(sort_address(column)));
            page.Append("\">");
            page.Append(kLabels[column]);
            if (column == sort_column) page.Append(direction != 0 ? " &uarr;" : " &darr;");
            page.Append("</a>");
        }
        page.Append("</nav>\n");
    }
    const bool offer_open = page.GetSession() != nullptr && SignedInAccount(*page.GetSession()).has_value();
    page.Append(ResultTableHtml(spec, direction != 0, outcome.rows, sort_address, offer_open));
    if (count >= kResultsPerPage) WritePagingBar(page, page_num, pages, page_address);
    ResultPageState carried;
    carried.sort_column = sort_column;
    carried.direction = direction;
    carried.page = page_num;
    carried.count = all_sites ? -1 : count;
    page.Append(ResultHiddenFieldsHtml(spec, carried, stations, form.filters));
    // Form f closes inside the main part, and the footer (which has no
    // field) follows both.
    page.Append("</form>\n</main>\n<br>\n");
    WriteFooter(page);
    WritePublicEnd(page);
}

}  // namespace tovak
