#include "http/router.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/api_document.h"
#include "http/html_page.h"
#include "http/http_documents.h"
#include "pages/page_routes.h"

namespace tovak {
namespace {

RequestLines Request(const std::string& method, const std::string& uri) {
    return {{method + " " + uri + " HTTP/1.1", "Host: tovak:2000"}, {}};
}

// What a path routes to: "page N", "image NAME", "applet" or "404".
std::string Describe(const HttpDocument* document) {
    if (document == nullptr) return "none";
    if (auto page = dynamic_cast<const PageDocument*>(document)) {
        return "page " + std::to_string(static_cast<int>(page->Kind()));
    }
    if (auto image = dynamic_cast<const ImageDocument*>(document)) {
        return "image " + image->ImageName();
    }
    if (dynamic_cast<const AppletDocument*>(document)) return "applet";
    if (auto api = dynamic_cast<const ApiPageDocument*>(document)) {
        return "api " + std::to_string(static_cast<int>(api->Kind()));
    }
    if (dynamic_cast<const NotFoundDocument*>(document)) return "404";
    return "other";
}

const PageFactory kPages;

std::string Route(const std::string& uri, const std::string& method = "GET") {
    return Describe(RouteRequest(Request(method, uri), &kPages).get());
}

TEST(RouteRequest, EveryPathOfTheTable) {
    struct Case {
        const char* uri;
        const char* expected;
    } cases[] = {
        {"/index.html", "page 10"},
        {"/", "page 10"},
        {"/search.html", "page 12"},
        {"/api/search", "api 0"},
        {"/opensearch.xml", "api 1"},
        {"/admin.html", "page 0"},
        {"/sadmin.html", "page 11"},
        {"/f_caption.html", "page 1"},
        {"/f_footer.html", "page 2"},
        {"/f_blank.html", "page 3"},
        {"/f_content.html", "page 4"},
        {"/f_general.html", "page 5"},
        {"/f_notifications.html", "page 15"},
        {"/f_mailserver.html", "page 16"},
        {"/f_station.html", "page 6"},
        {"/f_aboutstation.html", "page 9"},
        {"/f_allstations.html", "page 7"},
        {"/f_help.html", "page 8"},
        {"/f_logs.html", "page 13"},
        {"/f_scan.html", "page 14"},
        {"/img/search.gif", "image search.gif"},
        {"/img/arrowdown.gif", "image arrowdown.gif"},
        {"/img/arrowup.gif", "image arrowup.gif"},
        {"/img/tovak1.gif", "image tovak1.gif"},
        {"/img/morvane_logo1.gif", "image morvane_logo1.gif"},
        {"/img/Screenshot1.gif", "image Screenshot1.gif"},
        {"/img/Screenshot2.gif", "image Screenshot2.gif"},
        {"/img/Screenshot3.gif", "image Screenshot3.gif"},
        {"/img/Screenshot4.gif", "image Screenshot4.gif"},
        {"/img/Screenshot5.gif", "image Screenshot5.gif"},
        {"/img/Screenshot6.gif", "image Screenshot6.gif"},
        {"/img/tovak.ico", "image tovak.ico"},
        {"/UpdateApplet.class", "applet"},
    };
    for (const Case& c : cases) EXPECT_EQ(Route(c.uri), c.expected) << c.uri;
}

TEST(RouteRequest, PathsCompareWithCaseAndExactly) {
    const char* misses[] = {
        "/Index.html",      "/INDEX.HTML",         "/IMG/SEARCH.GIF", "/img/screenshot1.gif",
        "/img/Screenshot7.gif", "/updateapplet.class", "/index.html/", "/index.htm",
        "index.html",       "//",                  "/img/",           "/img/other.gif",
        "",                 "http://tovak:2000/index.html",
    };
    for (const char* uri : misses) EXPECT_EQ(Route(uri), "404") << uri;
}

TEST(RouteRequest, QueryIsCutForRoutingAndBecomesTheParameters) {
    std::unique_ptr<HttpDocument> page = RouteRequest(Request("GET", "/index.html?mask=a%2Ab&x=1"), &kPages);
    EXPECT_EQ(Describe(page.get()), "page 10");
    std::string mask;
    EXPECT_TRUE(page->GetRawParam("mask", &mask, 100));
    EXPECT_EQ(mask, "a*b");
    EXPECT_TRUE(page->GetParam("x", &mask, 100));  // pages have text values
    EXPECT_EQ(mask, "1");

    EXPECT_EQ(Route("/img/search.gif?v=2"), "image search.gif");
    EXPECT_EQ(Route("/?"), "page 10");
    EXPECT_EQ(Route("/Index.html?x=1"), "404");
    EXPECT_EQ(Route("/search.html", "POST"), "page 12");
}

TEST(RouteRequest, WithoutRequestLineGivesTheNotFoundDocument) {
    EXPECT_EQ(Describe(RouteRequest(RequestLines{}, &kPages).get()), "404");
}

}  // namespace
}  // namespace tovak
