// The JSON search API and the OpenSearch description.
#include <string>

#include "base/logs.h"
#include "base/service_state.h"
#include "cluster/cluster_sender.h"
#include "http/api_document.h"
#include "http/login.h"
#include "http/network_sign_in.h"
#include "pages/page_routes.h"
#include "pages/page_escaping.h"
#include "pages/search_api.h"
#include "platform/text.h"
#include "search/service_search.h"

namespace tovak {

namespace {

// A Host header that can stand in a URL as it is: a name or address with
// an optional port.
bool IsPlainHost(std::string_view host) {
    // Quotes, slashes, blanks, ampersands and angle brackets fail the test below. The square
    // brackets and the colon let an IPv6 literal with a port pass, such as [::1]:8080.
    if (host.empty() || host.size() > 255) return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
        if (!ok) return false;
    }
    return true;
}

void BuildSearchApi(ApiDocument& document, ServiceState& state) {
    ApiSearchRequest request;
    std::string error;
    if (!ParseApiSearch(document.Parameters(), &request, &error)) {
        document.SetStatus(400, "Bad Request");
        document.Append(ApiErrorJson(error));
        return;
    }
    SearchSpec spec;
    PrepareSearch(&spec, request.mask, request.files, request.folders, request.folder_only, request.stations,
                  request.sort_column, !request.descending);
    spec.hidden = SharesHiddenFrom(state, document.GetSession());
    ApplySearchFilters(request.filters, &spec);
    const std::vector<std::u16string> unread = spec.query.MalformedWords();
    if (!unread.empty()) {
        document.SetStatus(400, "Bad Request");
        document.Append(ApiErrorJson("filter word not understood: " + platform::WideToUtf8(unread.front())));
        return;
    }
    if (request.all_sites) {
        const ClusterConfig cluster = ReadClusterConfig(state.main_profile);
        if (!cluster.On()) {
            document.SetStatus(400, "Bad Request");
            document.Append(ApiErrorJson("scope=all needs the cluster (cluster_url is not set)"));
            return;
        }
        const SearchOutcome outcome = RunServiceSearch(state, SearchSites::kAllSites, spec, -1,
                                                       request.page * request.per_page, request.per_page, {});
        if (!outcome.opened) {
            LogError("Cluster: The search across sites failed: " + outcome.error);
            document.SetStatus(503, "Service Unavailable");
            document.Append(ApiErrorJson("the search across sites failed: " + outcome.error));
            return;
        }
        document.Append(ApiSearchJson(outcome.count, request.page, outcome.rows, &outcome.missing_sites));
        return;
    }
    const SearchOutcome outcome =
        RunServiceSearch(state, SearchSites::kThisSite, spec, -1, request.page * request.per_page, request.per_page,
                         [&document] { return document.IsAborted(); });
    if (outcome.aborted) return;  // the client left: nothing is sent
    if (!outcome.opened) {
        document.SetStatus(503, "Service Unavailable");
        document.Append(ApiErrorJson("the file database cannot be opened"));
        return;
    }
    document.Append(ApiSearchJson(outcome.count, request.page, outcome.rows));
}

void BuildOpenSearch(ApiDocument& document) {
    std::string host;
    // A missing or refused Host header falls back to localhost, so the URLs below are absolute in
    // either case.
    if (!document.HeaderValue("Host", &host) || !IsPlainHost(host)) host = "localhost";
    const std::string base = "http://" + AttributeValue(host);
    document.SetContentType("application/opensearchdescription+xml; charset=UTF-8");
    document.Append(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">\n"
        "  <ShortName>Tovak</ShortName>\n"
        "  <Description>Files and folders of the LAN indexed by Tovak</Description>\n"
        "  <InputEncoding>UTF-8</InputEncoding>\n"
        "  <Image height=\"16\" width=\"16\" type=\"image/x-icon\">" + base + "/img/tovak.ico</Image>\n"
        "  <Url type=\"text/html\" method=\"get\" template=\"" + base +
        "/search.html?mask={searchTerms}&amp;is_files=1&amp;is_folders=1&amp;stations=~@\"/>\n"
        "  <Url type=\"application/json\" method=\"get\" template=\"" + base +
        "/api/search?q={searchTerms}\"/>\n"
        "  <Url type=\"application/opensearchdescription+xml\" rel=\"self\" template=\"" + base +
        "/opensearch.xml\"/>\n"
        "</OpenSearchDescription>\n");
}

}  // namespace

void BuildApiDocument(ApiPageDocument& document, ServiceState& state) {
    switch (document.Kind()) {
        case ApiKind::kSearch: BuildSearchApi(document, state); break;
        case ApiKind::kOpenSearch: BuildOpenSearch(document); break;
    }
}

}  // namespace tovak
