#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "http/login.h"
#include "http/login_throttle.h"
#include "scanning/station_settings.h"
#include "tests/pages/page_test_support.h"

namespace tovak {
namespace {

class AdminFramesPageTest : public ::testing::Test, public testing::PageFixture {
protected:
    std::string IniText() {
        std::ifstream in(state_.main_profile.Path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool LoggedIn() { return GetSessionValue(*session_, kLoginVariable, nullptr); }
    void AddStation(const char* name, const char* dirs) {
        state_.main_profile.WriteString(name, "dirs", dirs);
    }
};

bool IsFrameset(const std::string& body) {
    return body.find("<title>TOVAK - Administration</title>") != std::string::npos &&
           body.find("<frameset rows=\"70,*\" FRAMEBORDER=\"0\" BORDER=\"0\" FRAMESPACING=\"0\">") != std::string::npos &&
           body.find("<frame name=\"contents\" title=\"Menu\" src=\"f_content.html\" target=\"main\"") != std::string::npos &&
           body.find("This page uses frames, but your Tovak doesn't support them.") != std::string::npos;
}
bool IsLoginForm(const std::string& body) {
    return body.find("<title>Welcome to TOVAK</title>") != std::string::npos &&
           body.find("Welcome to Tovak Administration!") != std::string::npos &&
           body.find("name=\"user_name\"") != std::string::npos && body.find("<frameset") == std::string::npos;
}

TEST_F(AdminFramesPageTest, OpenAdministrationAnswersTheFramesetToAnyone) {
    ASSERT_TRUE(state_.main_profile.DeleteSection(kGeneralSection));
    EXPECT_TRUE(IsFrameset(Build(PageKind::kSadmin, Get("/sadmin.html"))));
    EXPECT_TRUE(state_.main_profile.SectionExists(kGeneralSection));  // made again
}

TEST_F(AdminFramesPageTest, LogInWrongThenRight) {
    LogInAttempts().Clear();
    Configure("user", "admin");
    Configure("password", "S3cret pw");
    const char* wrong = "The user name or password is wrong.";
    const struct {
        const char* body;
        bool frameset;
        bool message;
    } steps[] = {
        {"", false, false},                                    // no fields, no login
        {"user_name=admin", false, true},                      // password missing
        {"user_name=admin&user_pass=s3cret+pw", false, true},  // case matters
        {"user_name=Admin&user_pass=S3cret+pw", false, true},  // the same message for the name
        {"user_name=admin&user_pass=S3cret+pw", true, false},
        {"", true, false},  // the session holds the login now
    };
    for (const auto& step : steps) {
        const std::string body = Build(PageKind::kSadmin, Post("/sadmin.html", step.body));
        EXPECT_EQ(IsFrameset(body), step.frameset) << step.body;
        EXPECT_EQ(IsLoginForm(body), !step.frameset) << step.body;
        EXPECT_EQ(body.find(wrong) != std::string::npos, step.message) << step.body;
        EXPECT_EQ(LoggedIn(), step.frameset) << step.body;
    }
}

TEST_F(AdminFramesPageTest, TheLogInFormSubmitsWithEnterFocusesTheNameAndNeedsNoScript) {
    Configure("user", "admin");
    const std::string form = Build(PageKind::kSadmin, Get("/sadmin.html"));
    ASSERT_TRUE(IsLoginForm(form));
    EXPECT_NE(form.find("<input type=\"submit\" name=\"B1\" value=\"Login\""), std::string::npos);
    EXPECT_NE(form.find("name=\"user_name\" size=\"10\" autocomplete=\"username\" autofocus>"), std::string::npos);
    for (const char* script : {"<script", "OnClick", "onclick", "javascript:"}) {
        EXPECT_EQ(form.find(script), std::string::npos) << script;
    }
}

TEST_F(AdminFramesPageTest, CredentialsInTheAddressAreNotTaken) {
    LogInAttempts().Clear();
    Configure("user", "admin");
    Configure("password", "pw");
    EXPECT_TRUE(IsLoginForm(Build(PageKind::kSadmin, Get("/sadmin.html?user_name=admin&user_pass=pw"))));
    EXPECT_FALSE(LoggedIn());
    EXPECT_TRUE(IsFrameset(Build(PageKind::kSadmin, Post("/sadmin.html", "user_name=admin&user_pass=pw"))));
}

TEST_F(AdminFramesPageTest, LogOutInTheCaptionEndsTheSessionOnTheServer) {
    LogInAttempts().Clear();
    EXPECT_EQ(Build(PageKind::kCaption, Get("/f_caption.html")).find("Log out"), std::string::npos);
    Configure("user", "admin");
    Configure("password", "pw");
    ASSERT_TRUE(IsFrameset(Build(PageKind::kSadmin, Post("/sadmin.html", "user_name=admin&user_pass=pw"))));
    const std::string caption = Build(PageKind::kCaption, Get("/f_caption.html"));
    EXPECT_NE(caption.find("<input type=\"hidden\" name=\"logout\" value=\"1\"><input type=\"submit\" "
                           "value=\"Log out\""),
              std::string::npos);
    EXPECT_NE(caption.find("action=\"sadmin.html\" target=\"_top\""), std::string::npos);
    // A log-out sent by another site does nothing.
    Build(PageKind::kSadmin, Post("/sadmin.html", "logout=1", {"Host: tovak:2000", "Origin: http://evil.example"}));
    EXPECT_TRUE(LoggedIn());
    EXPECT_TRUE(IsLoginForm(Build(PageKind::kSadmin, Post("/sadmin.html", "logout=1"))));
    EXPECT_FALSE(LoggedIn());
    std::string id = session_->Id();
    EXPECT_TRUE(sessions_.FindOrCreate(&id).created);
}

TEST_F(AdminFramesPageTest, CaptionFooterAndBlankFrames) {
    const std::string caption = Build(PageKind::kCaption, Get("/f_caption.html"));
    EXPECT_NE(caption.find("<base target=\"_top\">"), std::string::npos);
    EXPECT_NE(caption.find(">Search</a>"), std::string::npos);
    EXPECT_NE(caption.find("name=\"find\" action=\"index.html\""), std::string::npos);
    EXPECT_NE(caption.find("name=\"fhelp\" action=\"f_help.html\""), std::string::npos);
    const std::string footer = Build(PageKind::kFooter, Get("/f_footer.html"));
    EXPECT_NE(footer.find("<base target=\"main\">"), std::string::npos);
    EXPECT_NE(footer.find("morvane_logo1.gif\" width=\"39\" height=\"32\""), std::string::npos);
    const std::string blank = Build(PageKind::kBlank, Get("/f_blank.html"));
    EXPECT_EQ(blank.find("<title>"), std::string::npos);
    EXPECT_NE(blank.find("<body>\n</body>"), std::string::npos);
}

TEST_F(AdminFramesPageTest, MenuListsTheEnabledStationsSorted) {
    AddStation("RECEPTION", "all");
    AddStation("ARCHIVE", "none");
    AddStation("FILESERVER", "bymask");
    const std::string body = Build(PageKind::kContent, Get("/f_content.html"));
    EXPECT_NE(body.find("<title>TOVAK - General</title>"), std::string::npos);
    const size_t fileserver = body.find(">FILESERVER</a>");
    const size_t reception = body.find(">RECEPTION</a>");
    ASSERT_NE(fileserver, std::string::npos);
    ASSERT_NE(reception, std::string::npos);
    EXPECT_LT(fileserver, reception);
    EXPECT_EQ(body.find("ARCHIVE"), std::string::npos);
    EXPECT_NE(body.find("document.forms.f.station.value=&#39;RECEPTION&#39;;document.forms.f.submit();"),
              std::string::npos);
    for (const char* entry : {">GENERAL</a>", ">NOTIFICATIONS</a>", ">MAIL&nbsp;SERVER</a>", ">SERVICE</a>",
                              ">MAILS</a>", ">ACCESS</a>", ">SCAN</a>", ">ERROR</a>", ">STATIONS:</a>"}) {
        EXPECT_NE(body.find(entry), std::string::npos) << entry;
    }
    EXPECT_NE(body.find("document.forms.ff.log_num.value=2;"), std::string::npos);
}

TEST_F(AdminFramesPageTest, TheMenuSaysWhileNoAdministratorIsSetThatOnlyThisComputerMayChangeSettings) {
    const char* note = "No administrator is set: settings can be changed only on this computer.";
    EXPECT_NE(Build(PageKind::kContent, Get("/f_content.html")).find(note), std::string::npos);
    Configure("user", "admin");
    ASSERT_EQ(LogIn(session_.get(), state_.main_profile, "admin", "", "127.0.0.1").outcome,
              LogInResult::Outcome::kLoggedIn);
    EXPECT_EQ(Build(PageKind::kContent, Get("/f_content.html")).find(note), std::string::npos);
}

TEST_F(AdminFramesPageTest, StationCommandsWriteTheConfiguration) {
    AddStation("RECEPTION", "all");
    Build(PageKind::kContent, Post("/f_content.html", "add=false&station=RECEPTION"));
    EXPECT_EQ(state_.main_profile.GetString("RECEPTION", "dirs", ""), "none");

    Build(PageKind::kContent, Post("/f_content.html", "add=true&station=RECEPTION"));
    EXPECT_EQ(state_.main_profile.GetString("RECEPTION", "dirs", ""), "all");

    Configure("bymask", "Doc*");
    const std::string opened = Build(PageKind::kContent, Post("/f_content.html", "add=true&station=reception"));
    EXPECT_EQ(state_.main_profile.GetString("RECEPTION", "dirs", ""), "bymask");
    EXPECT_NE(opened.find("<script language=\"JavaScript\">document.forms.f.station.value='RECEPTION';"
                          "document.forms.f.submit();</script>"),
              std::string::npos);

    const std::string deleted = Build(PageKind::kContent, Post("/f_content.html", "add=delete&station=RECEPTION"));
    EXPECT_FALSE(state_.main_profile.SectionExists("RECEPTION"));
    EXPECT_EQ(deleted.find(">RECEPTION</a>"), std::string::npos);  // gone from the menu at once
}

TEST_F(AdminFramesPageTest, CommandsThatMustChangeNothing) {
    AddStation("RECEPTION", "all");
    Configure("bymask", "");
    const std::string before = IniText();
    const std::vector<std::string> cross_site = {"Host: tovak:2000", "Origin: http://evil.example"};
    const std::vector<std::string> cross_referer = {"Host: tovak:2000", "Referer: http://evil.example/x.html"};
    const RequestLines requests[] = {
        Post("/f_content.html", "add=delete&station=GENERAL"),
        Post("/f_content.html", "add=delete&station=general"),
        Post("/f_content.html", "add=delete&station=+General+"),
        Post("/f_content.html", "add=true&station="),
        Post("/f_content.html", "add=true"),
        Get("/f_content.html?add=delete&station=RECEPTION"),
        Get("/f_content.html?add=false&station=RECEPTION", {"Host: tovak:2000", "Origin: http://tovak:2000"}),
        Post("/f_content.html", "add=delete&station=RECEPTION", cross_site),
        Post("/f_content.html", "add=false&station=RECEPTION", cross_referer),
        Post("/f_content.html", "RESCAN=1&REENUMERATE=1", cross_site),
        Get("/f_content.html?RESCAN=1&REENUMERATE=1"),
    };
    for (const RequestLines& request : requests) {
        const std::string body = Build(PageKind::kContent, request);
        EXPECT_NE(body.find(">RECEPTION</a>"), std::string::npos) << request.lines[0];
        EXPECT_EQ(IniText(), before) << request.lines[0] << " " << request.body.value_or("");
        EXPECT_EQ(state_.scan_state.load(), 0) << request.lines[0];
        EXPECT_FALSE(state_.scan_request_event.IsSet());
        EXPECT_FALSE(state_.enumerate_request_event.IsSet());
    }
}

TEST_F(AdminFramesPageTest, ProtectedMenuActsOnNothingBeforeLogin) {
    AddStation("RECEPTION", "all");
    Configure("user", "admin");
    const std::string before = IniText();
    const std::string body = Build(PageKind::kContent, Post("/f_content.html", "add=delete&station=RECEPTION&RESCAN=1"));
    EXPECT_NE(body.find("document.forms.fsad.submit();"), std::string::npos);
    EXPECT_EQ(body.find("RECEPTION"), std::string::npos);
    EXPECT_EQ(IniText(), before);
    EXPECT_EQ(state_.scan_state.load(), 0);
}

TEST_F(AdminFramesPageTest, RescanStartsOnceWhileNothingRuns) {
    Build(PageKind::kContent, Post("/f_content.html", "RESCAN=1"));
    EXPECT_EQ(state_.scan_state.load(), 1);
    EXPECT_TRUE(state_.request_flag.load());
    EXPECT_TRUE(state_.scan_request_event.IsSet());  // kept until the worker takes it
    EXPECT_EQ(state_.scan_trigger.load(), 0);
    ASSERT_EQ(state_.progress.Size(), 1u);
    EXPECT_EQ(state_.progress.Entries()[0].status, "scanning process started");
    EXPECT_EQ(state_.requesting_address, "127.0.0.1");

    // While it runs a second command starts nothing.
    state_.progress.Append("", "walking");
    Build(PageKind::kContent, Post("/f_content.html", "REENUMERATE=1"));
    EXPECT_FALSE(state_.enumerate_request_event.IsSet());
    EXPECT_EQ(state_.progress.Size(), 2u);

    state_.scan_state = -1;  // the scan ended with a failure: a new one may start
    state_.scan_request_event.Reset();
    Build(PageKind::kContent, Post("/f_content.html", "REENUMERATE=1"));
    EXPECT_EQ(state_.scan_state.load(), 1);
    EXPECT_TRUE(state_.enumerate_request_event.IsSet());
    EXPECT_EQ(state_.progress.Size(), 0u);
}

TEST_F(AdminFramesPageTest, HostileStationNamesStayText) {
    const char* names[] = {"X\"><script>alert(1)</script>", "Y');alert(1);//", "Z' onmouseover='alert(1)"};
    for (const char* name : names) AddStation(name, "all");
    const std::string body = Build(PageKind::kContent, Get("/f_content.html"));
    EXPECT_EQ(body.find("<script>alert"), std::string::npos);
    EXPECT_EQ(body.find("');alert"), std::string::npos);
    EXPECT_EQ(body.find("' onmouseover"), std::string::npos);
    EXPECT_NE(body.find(">X&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;</a>"), std::string::npos);
}

}  // namespace
}  // namespace tovak
