#include "http/router.h"

#include <new>
#include <string_view>

#include "http/http_documents.h"

namespace tovak {

namespace {

enum class Target { kImage, kPageFile, kApplet };

struct Route {
    std::string_view path;
    Target target;
};

constexpr Route kRoutes[] = {
    {"/img/search.gif", Target::kImage},
    {"/img/arrowdown.gif", Target::kImage},
    {"/img/arrowup.gif", Target::kImage},
    {"/img/tovak1.gif", Target::kImage},
    {"/img/morvane_logo1.gif", Target::kImage},
    {"/img/Screenshot1.gif", Target::kImage},
    {"/img/Screenshot2.gif", Target::kImage},
    {"/img/Screenshot3.gif", Target::kImage},
    {"/img/Screenshot4.gif", Target::kImage},
    {"/img/Screenshot5.gif", Target::kImage},
    {"/img/Screenshot6.gif", Target::kImage},
    {"/img/tovak.ico", Target::kImage},
    {"/UpdateApplet.class", Target::kApplet},
    {"/js/tovak.js", Target::kPageFile},
    {"/css/tovak.css", Target::kPageFile},
};

// The image name of an image path: the path without "/img/".
constexpr size_t kImagePrefixLength = 5;

}  // namespace

std::unique_ptr<HttpDocument> RouteRequest(const RequestLines& request, const DocumentFactory* documents) {
    RequestWords words =
        SplitRequestLine(request.lines.empty() ? std::string_view() : request.lines[0]);
    std::string_view path = words.uri;
    path = path.substr(0, path.find('?'));
    try {
        for (const Route& route : kRoutes) {
            if (route.path != path) continue;
            switch (route.target) {
                case Target::kImage:
                    return std::make_unique<ImageDocument>(request,
                                                           path.substr(kImagePrefixLength));
                case Target::kPageFile:
                    return std::make_unique<ImageDocument>(request, path.substr(path.rfind('/') + 1));
                case Target::kApplet:
                    return std::make_unique<AppletDocument>(request);
            }
        }
        if (documents != nullptr) {
            if (auto document = documents->Create(path, request)) return document;
        }
        return std::make_unique<NotFoundDocument>(request);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace tovak
