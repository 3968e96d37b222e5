#include "pages/page_routes.h"

#include "pages/open_page.h"
#include "pages/page_framework.h"
#include "pages/search_api.h"

namespace tovak {

namespace {

using enum PageAccess;

constexpr PageRoute kPageRoutes[] = {
    {"/admin.html", PageKind::kAdmin, "TOVAK - Administration", kOpen},
    {"/f_caption.html", PageKind::kCaption, "TOVAK - Administration", kOpen},
    {"/f_footer.html", PageKind::kFooter, "TOVAK - Administration", kOpen},
    {"/f_blank.html", PageKind::kBlank, "", kOpen},
    {"/f_content.html", PageKind::kContent, "TOVAK - General", kAdministrator},
    {"/f_general.html", PageKind::kGeneral, "TOVAK - General preferences", kAdministrator},
    {"/f_station.html", PageKind::kStation, "TOVAK - station preferences", kAdministrator},
    {"/f_allstations.html", PageKind::kAllStations, "TOVAK - Stations", kAdministrator},
    {"/f_help.html", PageKind::kHelp, "Tovak - Help", kOpen},
    {"/f_aboutstation.html", PageKind::kAboutStation, "", kAdministrator},
    {"/index.html", PageKind::kIndex, "Welcome to TOVAK", kOpen},
    {"/", PageKind::kIndex, "Welcome to TOVAK", kOpen},
    // The frameset's own title; the log-in form shows "Welcome to TOVAK".
    {"/sadmin.html", PageKind::kSadmin, "TOVAK - Administration", kOpen},
    {"/search.html", PageKind::kSearch, "TOVAK - Search results", kOpen},
    {"/f_logs.html", PageKind::kLogs, "TOVAK - Event log", kAdministrator},
    {"/f_scan.html", PageKind::kScan, "TOVAK - scanning in process", kAdministrator},
    {"/f_notifications.html", PageKind::kNotifications, "TOVAK - Notification preferences", kAdministrator},
    {"/f_mailserver.html", PageKind::kMailServer, "TOVAK - Mail Server preferences", kAdministrator},
    // The shareable address of a search (pages/search_address.h).
    {"/search", PageKind::kSearch, "TOVAK - Search results", kOpen},
    {"/signin.html", PageKind::kSignIn, "TOVAK - Sign in", kOpen},
};

constexpr ApiRoute kApiRoutes[] = {
    {"/api/search", ApiKind::kSearch},
    {"/opensearch.xml", ApiKind::kOpenSearch},
};

}  // namespace

std::span<const PageRoute> PageRoutes() { return kPageRoutes; }
std::span<const ApiRoute> ApiRoutes() { return kApiRoutes; }

const PageRoute* RouteOf(PageKind kind) {
    for (const PageRoute& route : kPageRoutes) {
        if (route.kind == kind) return &route;
    }
    return nullptr;
}

void PageDocument::BuildBody() {
    if (ServiceState* state = State()) BuildPage(*this, *state);
}

void ApiPageDocument::BuildBody() {
    ServiceState* state = State();
    if (state == nullptr) {
        SetStatus(503, "Service Unavailable");
        return;
    }
    BuildApiDocument(*this, *state);
}

std::unique_ptr<HttpDocument> PageFactory::Create(std::string_view path, const RequestLines& request) const {
    for (const PageRoute& route : kPageRoutes) {
        if (route.path == path) return std::make_unique<PageDocument>(request, route.kind);
    }
    for (const ApiRoute& route : kApiRoutes) {
        if (route.path == path) return std::make_unique<ApiPageDocument>(request, route.kind);
    }
    if (path == kOpenPath) return std::make_unique<OpenDocument>(request);
    return nullptr;
}

bool PageDocument::InlineScriptAllowed() const {
    // The pages written without any script of their own; the others still
    // carry inline handlers and keep them until they move to served files.
    switch (kind_) {
        case PageKind::kSadmin:
        case PageKind::kCaption:
        case PageKind::kFooter:
        case PageKind::kBlank:
        case PageKind::kSignIn:
            return false;
        default:
            return true;
    }
}

bool PageDocument::Private() const {
    return kind_ != PageKind::kIndex && kind_ != PageKind::kSearch && kind_ != PageKind::kHelp;
}

}  // namespace tovak
