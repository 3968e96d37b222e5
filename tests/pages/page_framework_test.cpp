#include "pages/page_framework.h"

#include <gtest/gtest.h>

#include <set>

#include <string>

#include "http/login.h"
#include "pages/page_containers.h"
#include "tests/pages/page_test_support.h"

namespace tovak {
namespace {

class PageFrameworkTest : public ::testing::Test, public testing::PageFixture {};

const std::string kLoginRedirect =
    "\n<html>\n<head>\n<title>TOVAK - Administration</title>\n"
    "<link rel=\"SHORTCUT ICON\" href=\"../img/tovak.ico\" type=\"image/ico\">\n"
    "<link rel=\"icon\" href=\"../img/tovak.ico\" type=\"image/ico\">\n"
    "<base target=\"_top\">\n</head>\n\n<body>\n\n"
    "<form method=\"POST\" action=\"sadmin.html\" name=\"fsad\"></form>\n"
    "<script language=\"JavaScript\">document.forms.fsad.submit();</script>\n"
    "</body>\n</html>\n";

TEST_F(PageFrameworkTest, AccessRuleOpenWithoutAdministratorElseLoginRedirect) {
    for (int k = 0; k < kPageKindCount; ++k) {
        const PageKind kind = static_cast<PageKind>(k);
        const bool admin = k == 4 || k == 5 || k == 6 || k == 7 || k == 9 || (k >= 13 && k <= 16);
        EXPECT_EQ(NeedsAdministrator(kind), admin) << k;
    }

    Configure("user", "");
    PageDocument open(Post("/f_logs.html", "log_num=1"), PageKind::kLogs);
    open.SetSession(session_);
    EXPECT_TRUE(CheckAdminAccess(open, state_));
    EXPECT_EQ(BodyText(open), "");

    Configure("user", "admin");
    Configure("password", "pw");
    PageDocument closed(Post("/f_content.html", "RESCAN=1&add=delete&station=X"), PageKind::kContent);
    closed.SetSession(session_);
    EXPECT_FALSE(CheckAdminAccess(closed, state_));
    EXPECT_EQ(BodyText(closed), kLoginRedirect);

    ASSERT_EQ(LogIn(session_.get(), state_.main_profile, "admin", "pw", "127.0.0.1").outcome,
              LogInResult::Outcome::kLoggedIn);
    PageDocument allowed(Post("/f_content.html", ""), PageKind::kContent);
    allowed.SetSession(session_);
    EXPECT_TRUE(CheckAdminAccess(allowed, state_));
}

// Every page kind has a route, each path routes once, and a protected page
// built without the log-in is the redirect whatever its builder would write.
TEST_F(PageFrameworkTest, EveryKindHasARouteAndProtectedPagesNeedTheLogIn) {
    std::set<std::string_view> paths;
    for (const PageRoute& route : PageRoutes()) EXPECT_TRUE(paths.insert(route.path).second) << route.path;
    for (const ApiRoute& route : ApiRoutes()) EXPECT_TRUE(paths.insert(route.path).second) << route.path;
    for (int k = 0; k < kPageKindCount; ++k) EXPECT_NE(RouteOf(static_cast<PageKind>(k)), nullptr) << k;
    EXPECT_EQ(RouteOf(static_cast<PageKind>(kPageKindCount)), nullptr);

    Configure("user", "admin");
    Configure("password", "pw");
    for (const PageRoute& route : PageRoutes()) {
        if (route.access != PageAccess::kAdministrator) continue;
        PageDocument page(Get(std::string(route.path)), route.kind);
        page.SetSession(session_);
        page.SetServiceState(&state_);
        page.BuildBody();
        EXPECT_EQ(BodyText(page), kLoginRedirect) << route.path;
    }
    // Without a state nothing is built.
    PageDocument stateless(Get("/f_help.html"), PageKind::kHelp);
    stateless.BuildBody();
    EXPECT_EQ(BodyText(stateless), "");
}

TEST_F(PageFrameworkTest, TitlesOfThePageTable) {
    const char* titles[kPageKindCount] = {
        "TOVAK - Administration", "TOVAK - Administration", "TOVAK - Administration", "",
        "TOVAK - General", "TOVAK - General preferences", "TOVAK - station preferences",
        "TOVAK - Stations", "Tovak - Help", "", "Welcome to TOVAK", "TOVAK - Administration",
        "TOVAK - Search results", "TOVAK - Event log", "TOVAK - scanning in process",
        "TOVAK - Notification preferences", "TOVAK - Mail Server preferences", "TOVAK - Sign in"};
    for (int k = 0; k < kPageKindCount; ++k) EXPECT_EQ(PageTitle(static_cast<PageKind>(k)), titles[k]) << k;
    EXPECT_EQ(PageTitle(static_cast<PageKind>(kPageKindCount)), "");
}

TEST_F(PageFrameworkTest, CommandGateActsOnlyOnPostsFromOurOwnPagesUnderOurOwnNames) {
    AllowedHosts().SetExtraHosts("search.example.org; Other.Example.");
    AllowedHosts().SetPorts({2000, 2443});
    const struct {
        const char* method;
        std::vector<std::string> headers;
        bool allowed;
    } cases[] = {
        {"POST", {"Host: tovak:2000", "Origin: http://tovak:2000"}, true},
        {"POST", {"Host: TOVAK:2000", "Origin: http://Tovak.:2000"}, true},
        {"POST", {"Host: tovak:2443", "Origin: https://tovak:2443"}, true},
        {"POST", {"Host: localhost:2000", "Origin: http://localhost:2000"}, true},
        {"POST", {"Host: 127.0.0.1:2000", "Origin: http://127.0.0.1:2000"}, true},
        {"POST", {"Host: 192.168.1.10:2000", "Origin: http://192.168.1.10:2000"}, true},
        {"POST", {"Host: search.example.org:2000", "Origin: http://search.example.org:2000"}, true},
        {"POST", {"Origin: http://other.example:2000"}, true},
        {"POST", {"Host: tovak:2000", "Referer: http://tovak:2000/f_content.html?x=1"}, true},
        {"POST", {"Host: tovak:2000"}, true},  // scripts and curl send neither
        {"POST", {}, true},
        // A rebound name: Host and Origin agree, but neither is ours.
        {"POST", {"Host: attacker.example:2000", "Origin: http://attacker.example:2000"}, false},
        {"POST", {"Host: tovak:2000", "Origin: http://evil.example"}, false},
        {"POST", {"Host: tovak:2000", "Origin: http://tovak:2001"}, false},  // another program's port
        {"POST", {"Host: tovak:2000", "Origin: http://tovak"}, false},
        {"POST", {"Host: tovak:2000", "Origin: null"}, false},
        {"POST", {"Host: tovak:2000", "Origin: http://192.168.1.11:2000"}, false},
        {"POST", {"Host: tovak:2000", "Referer: http://evil.example/tovak:2000/"}, false},
        {"POST", {"Host: tovak:2000", "Referer: http://tovak:2000@evil.example/"}, false},
        {"POST", {"Host: tovak:2000", "Referer: ftp://tovak:2000/"}, false},
        // Origin decides when both are sent.
        {"POST", {"Host: tovak:2000", "Origin: http://evil.example", "Referer: http://tovak:2000/"}, false},
        {"GET", {"Host: tovak:2000"}, false},
        {"GET", {"Host: tovak:2000", "Origin: http://tovak:2000"}, false},
        {"post", {"Host: tovak:2000"}, false},
    };
    for (const auto& c : cases) {
        RequestLines request;
        request.lines.push_back(std::string(c.method) + " /f_content.html HTTP/1.1");
        for (const std::string& header : c.headers) request.lines.push_back(header);
        request.lines.push_back("Content-Length: 8");
        request.body = "RESCAN=1";
        PageDocument page(request, PageKind::kContent);
        std::string describe = c.method;
        for (const std::string& header : c.headers) describe += " | " + header;
        EXPECT_EQ(CommandAllowed(page), c.allowed) << describe;
        EXPECT_EQ(CommandRequested(page, "RESCAN", "1"), c.allowed && c.method == std::string("POST")) << describe;
        EXPECT_FALSE(CommandRequested(page, "RESCAN", "0"));
    }
}

TEST_F(PageFrameworkTest, WithoutAnAdministratorOnlyThisComputerMayCommand) {
    const struct {
        const char* user;
        const char* peer;
        bool allowed;
    } cases[] = {
        {"", "127.0.0.1", true},
        {"", "127.0.1.1", true},
        {"", "192.168.1.10", true},   // the computer's own LAN address
        {"", "192.168.1.50", false},  // another computer of the LAN
        {"admin", "192.168.1.50", true},
    };
    for (const auto& c : cases) {
        Configure("user", c.user);
        PageDocument page(Post("/f_content.html", "RESCAN=1"), PageKind::kContent);
        page.SetPeer("", c.peer);
        page.SetServiceState(&state_);
        EXPECT_EQ(CommandAllowed(page), c.allowed) << "user [" << c.user << "] from " << c.peer;
    }
}

TEST_F(PageFrameworkTest, GeneralAndEmptyNamesAreNoStations) {
    for (const char* name : {"", " ", "\t", "GENERAL", "general", "General", " GENERAL "}) {
        EXPECT_FALSE(IsStationNameForCommand(name)) << "[" << name << "]";
    }
    for (const char* name : {"STATION1", "GENERAL2", "M\xC3\x9CLLER-PC", "GEN ERAL"}) {
        EXPECT_TRUE(IsStationNameForCommand(name)) << name;
    }
}

TEST_F(PageFrameworkTest, NavigationFormsCarryTheirFields) {
    PageDocument page(Get("/"), PageKind::kBlank);
    WriteNavigationForm(page, NavigationForm::kFf, "2");
    WriteNavigationForm(page, NavigationForm::kF, "\"><script>x</script>");
    WriteNavigationForm(page, NavigationForm::kWf);
    WriteNavigationForm(page, NavigationForm::kFscanReenumerate);
    const std::string body = BodyText(page);
    EXPECT_NE(body.find("<form method=\"post\" name=\"ff\" action=\"f_logs.html\" target=\"main\">\n"
                        "<input type=\"hidden\" name=\"log_num\" value=\"2\">\n</form>"),
              std::string::npos);
    EXPECT_NE(body.find("name=\"station\" value=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\""), std::string::npos);
    EXPECT_EQ(body.find("<script>"), std::string::npos);
    EXPECT_NE(body.find("<form method=\"post\" name=\"wf\" action=\"f_content.html\" target=\"contents\">\n"
                        "<input type=\"hidden\" name=\"RESCAN\" value=\"0\">\n"
                        "<input type=\"hidden\" name=\"REENUMERATE\" value=\"0\">\n"
                        "<input type=\"hidden\" name=\"station\" value=\"\">\n"
                        "<input type=\"hidden\" name=\"add\" value=\"\">\n</form>"),
              std::string::npos);
    EXPECT_NE(body.find("name=\"fscan\" action=\"f_scan.html\">\n<input type=\"hidden\" name=\"REENUMERATE\""),
              std::string::npos);
}

TEST(PageContainersTest, LogLineListCutsLongLines) {
    LogLineList lines;
    lines.Append(std::string(2000, 'x'));
    lines.Append("short\n");
    EXPECT_EQ(lines.Size(), 2u);
    EXPECT_EQ(lines.At(0).size(), 1023u);
    EXPECT_EQ(lines.At(1), "short\n");
}

}  // namespace
}  // namespace tovak
