// The routes of the web interface: for each page its path, kind, title and
// whether it needs the administrator's log-in; for the documents of programs
// (the search API, the OpenSearch description) their path and kind. The
// factory that makes them is what the composition root gives the HTTP
// server.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "http/api_document.h"
#include "http/document_factory.h"
#include "http/html_page.h"

namespace tovak {

class ServiceState;

enum class PageKind : int {
    kAdmin = 0,           // /admin.html
    kCaption = 1,         // /f_caption.html
    kFooter = 2,          // /f_footer.html
    kBlank = 3,           // /f_blank.html
    kContent = 4,         // /f_content.html
    kGeneral = 5,         // /f_general.html
    kStation = 6,         // /f_station.html
    kAllStations = 7,     // /f_allstations.html
    kHelp = 8,            // /f_help.html
    kAboutStation = 9,    // /f_aboutstation.html
    kIndex = 10,          // /index.html and /
    kSadmin = 11,         // /sadmin.html
    kSearch = 12,         // /search.html
    kLogs = 13,           // /f_logs.html
    kScan = 14,           // /f_scan.html
    kNotifications = 15,  // /f_notifications.html
    kMailServer = 16,     // /f_mailserver.html
    kSignIn = 17,         // /signin.html
};
constexpr int kPageKindCount = 18;

enum class PageAccess { kOpen, kAdministrator };

struct PageRoute {
    std::string_view path;
    PageKind kind;
    std::string_view title;  // the exact <title>; empty for the pages without one
    PageAccess access;
};
// Every page path; a kind may have several paths (/ and /index.html).
std::span<const PageRoute> PageRoutes();
// The route of a kind (its first path); null for a kind outside the table.
const PageRoute* RouteOf(PageKind kind);

enum class ApiKind : int {
    kSearch = 0,      // /api/search
    kOpenSearch = 1,  // /opensearch.xml
};
struct ApiRoute {
    std::string_view path;
    ApiKind kind;
};
std::span<const ApiRoute> ApiRoutes();

// A page of the table: BuildBody writes it through BuildPage
// (pages/page_framework.h) with the state the connection set; without a
// state the body stays empty.
class PageDocument : public HtmlPage {
public:
    PageDocument(const RequestLines& request, PageKind kind) : HtmlPage(request), kind_(kind) {}
    PageKind Kind() const { return kind_; }
    void BuildBody() override;
    bool IsSearch() const override { return kind_ == PageKind::kSearch; }
    bool InlineScriptAllowed() const override;
    // Every page but the search pages and the help.
    bool Private() const override;

private:
    PageKind kind_;
};

// A document of the search API (pages/search_api.h); without a state: 503
// with an empty body.
class ApiPageDocument : public ApiDocument {
public:
    ApiPageDocument(const RequestLines& request, ApiKind kind) : ApiDocument(request), kind_(kind) {}
    ApiKind Kind() const { return kind_; }
    void BuildBody() override;
    bool IsSearch() const override { return kind_ == ApiKind::kSearch; }

private:
    ApiKind kind_;
};

// "Open" of a found item (pages/open_page.h).
constexpr std::string_view kOpenPath = "/open";

// The pages and API documents of the two tables, and "Open".
class PageFactory : public DocumentFactory {
public:
    std::unique_ptr<HttpDocument> Create(std::string_view path, const RequestLines& request) const override;
};

}  // namespace tovak
