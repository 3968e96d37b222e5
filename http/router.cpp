#include "http/router.h"

#include <new>
#include <string_view>

#include "http/api_document.h"
#include "http/html_page.h"
#include "http/http_documents.h"

namespace tovak {

namespace {

enum class Target { kPage, kImage, kApplet, kSearchApi, kOpenSearch };

struct Route {
    std::string_view path;
    Target target;
    PageKind kind;
};

constexpr Route kRoutes[] = {
    {"/index.html", Target::kPage, PageKind::kIndex},
    {"/", Target::kPage, PageKind::kIndex},
    {"/search.html", Target::kPage, PageKind::kSearch},
    {"/admin.html", Target::kPage, PageKind::kAdmin},
    {"/sadmin.html", Target::kPage, PageKind::kSadmin},
    {"/f_caption.html", Target::kPage, PageKind::kCaption},
    {"/f_footer.html", Target::kPage, PageKind::kFooter},
    {"/f_blank.html", Target::kPage, PageKind::kBlank},
    {"/f_content.html", Target::kPage, PageKind::kContent},
    {"/f_general.html", Target::kPage, PageKind::kGeneral},
    {"/f_notifications.html", Target::kPage, PageKind::kNotifications},
    {"/f_mailserver.html", Target::kPage, PageKind::kMailServer},
    {"/f_station.html", Target::kPage, PageKind::kStation},
    {"/f_aboutstation.html", Target::kPage, PageKind::kAboutStation},
    {"/f_allstations.html", Target::kPage, PageKind::kAllStations},
    {"/f_help.html", Target::kPage, PageKind::kHelp},
    {"/f_logs.html", Target::kPage, PageKind::kLogs},
    {"/f_scan.html", Target::kPage, PageKind::kScan},
    {"/img/search.gif", Target::kImage, {}},
    {"/img/arrowdown.gif", Target::kImage, {}},
    {"/img/arrowup.gif", Target::kImage, {}},
    {"/img/tovak1.gif", Target::kImage, {}},
    {"/img/morvane_logo1.gif", Target::kImage, {}},
    {"/img/Screenshot1.gif", Target::kImage, {}},
    {"/img/Screenshot2.gif", Target::kImage, {}},
    {"/img/Screenshot3.gif", Target::kImage, {}},
    {"/img/Screenshot4.gif", Target::kImage, {}},
    {"/img/Screenshot5.gif", Target::kImage, {}},
    {"/img/Screenshot6.gif", Target::kImage, {}},
    {"/img/tovak.ico", Target::kImage, {}},
    {"/UpdateApplet.class", Target::kApplet, {}},
    {"/api/search", Target::kSearchApi, {}},
    {"/opensearch.xml", Target::kOpenSearch, {}},
};

// The image name of an image path: the path without "/img/".
constexpr size_t kImagePrefixLength = 5;

}  // namespace

std::unique_ptr<HttpDocument> RouteRequest(const RequestLines& request) {
    RequestWords words =
        SplitRequestLine(request.lines.empty() ? std::string_view() : request.lines[0]);
    std::string_view path = words.uri;
    path = path.substr(0, path.find('?'));
    try {
        for (const Route& route : kRoutes) {
            if (route.path != path) continue;
            switch (route.target) {
                case Target::kPage:
                    return std::make_unique<HtmlPage>(request, route.kind);
                case Target::kImage:
                    return std::make_unique<ImageDocument>(request,
                                                           path.substr(kImagePrefixLength));
                case Target::kApplet:
                    return std::make_unique<AppletDocument>(request);
                case Target::kSearchApi:
                    return std::make_unique<ApiDocument>(request, ApiKind::kSearch);
                case Target::kOpenSearch:
                    return std::make_unique<ApiDocument>(request, ApiKind::kOpenSearch);
            }
        }
        return std::make_unique<NotFoundDocument>(request);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace tovak
