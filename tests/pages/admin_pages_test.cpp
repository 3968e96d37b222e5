// The station, settings and scan pages built as the server builds them, on a
// folder network in a temporary program folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "base/settings_schema.h"
#include "base/admin_password.h"
#include "http/login.h"
#include "http/login_throttle.h"
#include "pages/admin_forms.h"
#include "platform/text.h"
#include "pages/page_escaping.h"
#include "scanning/folder_network.h"
#include "scanning/scan_process.h"
#include "scanning/station_settings.h"
#include "tests/pages/page_test_support.h"

namespace tovak::testing {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Unescape(std::string text) {
    static const std::pair<const char*, const char*> kRefs[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}, {"&#34;", "\""}};
    for (const auto& [ref, plain] : kRefs) {
        for (size_t at; (at = text.find(ref)) != std::string::npos;) text.replace(at, std::strlen(ref), plain);
    }
    for (size_t at; (at = text.find("&amp;")) != std::string::npos;) text.replace(at, 5, "&");
    return text;
}

std::string Attribute(const std::string& tag, const std::string& name) {
    std::smatch match;
    if (std::regex_search(tag, match, std::regex("\\b" + name + "=\"([^\"]*)\"", std::regex::icase))) {
        return match[1];
    }
    return {};
}

// What a browser posts for form `form` of the page as it stands: text,
// hidden and password boxes, checked boxes and radio buttons, selected
// options, text areas with CR LF line breaks.
std::vector<std::pair<std::string, std::string>> FormFields(const std::string& html, const std::string& form) {
    const size_t start = html.find("name=\"" + form + "\"");
    const size_t end = html.find("</form>", start);
    const std::string body = html.substr(start, end - start);
    std::vector<std::pair<std::string, std::string>> fields;
    const std::regex element("<(input|textarea|select)\\b([^>]*)>", std::regex::icase);
    for (auto it = std::sregex_iterator(body.begin(), body.end(), element); it != std::sregex_iterator(); ++it) {
        const std::string kind = (*it)[1];
        const std::string tag = (*it)[2];
        const std::string name = Attribute(tag, "name");
        if (name.empty()) continue;
        const size_t after = it->position() + it->length();
        if (kind == "textarea") {
            std::string text = Unescape(body.substr(after, body.find("</textarea>", after) - after));
            std::string crlf;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf += '\r';
                crlf += text[i];
            }
            fields.push_back({name, crlf});
        } else if (kind == "select") {
            const std::string options = body.substr(after, body.find("</select>", after) - after);
            std::smatch match;
            if (std::regex_search(options, match, std::regex("value=\"([^\"]*)\" selected"))) {
                fields.push_back({name, match[1]});
            }
        } else {
            const std::string type = Attribute(tag, "type");
            const bool checked = std::regex_search(tag, std::regex("\\bchecked\\b"));
            if (type == "button") continue;
            if ((type == "checkbox" || type == "radio") && !checked) continue;
            std::string value = Unescape(Attribute(tag, "value"));
            if (type == "checkbox" && tag.find("value=") == std::string::npos) value = "on";
            fields.push_back({name, value});
        }
    }
    return fields;
}

std::string Body(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += UrlComponentEncoded(name) + "=" + UrlComponentEncoded(value);
    }
    return body;
}

void Set(std::vector<std::pair<std::string, std::string>>& fields, const std::string& name, const std::string& value) {
    for (auto& field : fields) {
        if (field.first == name) {
            field.second = value;
            return;
        }
    }
    fields.push_back({name, value});
}

class AdminPagesTest : public PageFixture, public ::testing::Test {
protected:
    AdminPagesTest() {
        net_ = std::filesystem::path(folder_.path()) / "net";
        std::filesystem::create_directories(net_ / "WORKGROUP" / "PC1" / "docs");
        std::filesystem::create_directories(net_ / "WORKGROUP" / "PC1" / "music");
        state_.network = std::make_unique<FolderNetwork>(net_.string());
    }
    std::string BuildFrom(PageKind kind, const RequestLines& request, const std::string& client_host) {
        PageDocument page(request, kind);
        page.SetSession(session_);
        page.SetPeer("CLIENT", "127.0.0.1");
        page.SetClientHost(client_host);
        page.SetServiceState(&state_);
        BuildPage(page, state_);
        return BodyText(page);
    }
    std::string Ini() { return ReadFile(state_.main_profile.Path()); }
    std::filesystem::path net_;
};

TEST(AdminFormsTest, NumbersOutsideTheirRangeTakeTheFallback) {
    struct Case {
        const char* text;
        int lo, hi, fallback, expected;
    } cases[] = {{"7", 0, 23, 0, 7},     {"25", 0, 23, 0, 0},  {"61", 0, 59, 0, 0},  {"-1", 0, 6, 0, 0},
                 {"6", 0, 6, 0, 6},      {"12abc", 0, 23, 0, 12}, {"abc", 0, 23, 0, 0}, {"09", 0, 59, 0, 9},
                 {"99999999999999", 0, 65535, -1, -1}, {"", 1, 65535, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(ClampedNumber(c.text, c.lo, c.hi, c.fallback), c.expected) << c.text;
}

TEST(AdminFormsTest, RecipientLinesBecomeOneMarkerEachAndComeBack) {
    EXPECT_EQ(RecipientsForStore("a@x\r\nb@y"), "a@x%0D%0Ab@y");
    EXPECT_EQ(RecipientsForStore("a@x\nb@y\rc@z"), "a@x%0D%0Ab@y%0D%0Ac@z");
    EXPECT_EQ(RecipientsForShow("a@x%0D%0Ab@y"), "a@x\r\nb@y");
    // A second save of what was shown adds nothing.
    EXPECT_EQ(RecipientsForStore(RecipientsForShow("a@x%0D%0Ab@y")), "a@x%0D%0Ab@y");
}

TEST(AdminFormsTest, OnlyComputerNamesAreTakenAsTheRequestingStation) {
    const std::pair<const char*, bool> cases[] = {
        {"PC1", true},         {"MÜLLER-PC", true},   {"pc_2", true},      {"GENERAL", false}, {"general", false},
        {"LOCALHOST", false},  {"127.0.0.1", false},  {"::1", false},      {"MY PC", false},   {"", false},
        {"1234", false},       {"A<B", false},        {"TOOLONGNAME12345", false}};
    for (const auto& [name, expected] : cases) EXPECT_EQ(IsComputerNameForStation(name), expected) << name;
}

TEST(ProgressListTest, AnimationGrowsTheLastStatusAndShowsTheItemCount) {
    ProgressList list;
    list.Append("", "first");
    EXPECT_FALSE(list.AnimateLast(0, 0));  // one line: nothing to animate
    list.Append("", "&nbsp;&nbsp;\\\\PC1\\docs");
    EXPECT_TRUE(list.AnimateLast(5, 12));
    EXPECT_TRUE(list.AnimateLast(5, 40));
    EXPECT_EQ(list.Entries().back().status, "..");
    EXPECT_EQ(list.Entries().back().text, "&nbsp [40]");
    list.SetLastStatus("complete successfully");
    EXPECT_FALSE(list.AnimateLast(0, 0));
    // The status never exceeds 1023 bytes; a base beyond the text is ignored.
    list.Append(std::string(1023, '.'), "x");
    EXPECT_TRUE(list.AnimateLast(500, 1));
    EXPECT_EQ(list.Entries().back().status.size(), 1023u);
    EXPECT_EQ(list.Entries().back().text, "x");
}

TEST(ProgressListTest, TheRefreshMarkerIsTakenOnce) {
    ProgressList list;
    list.Append("added~#NEENTOREFRESHSTATIONCONTENT#~", "PC1");
    EXPECT_TRUE(list.TakeStatusMarker("~#NEENTOREFRESHSTATIONCONTENT#~"));
    EXPECT_EQ(list.Entries()[0].status, "added");
    EXPECT_FALSE(list.TakeStatusMarker("~#NEENTOREFRESHSTATIONCONTENT#~"));
}

TEST_F(AdminPagesTest, ScanPageEscapesNetworkNamesAndKeepsIndentation) {
    state_.progress.Append("scanning process started", " ");
    state_.progress.Append("<img src=x onerror=alert(1)>", "&nbsp;&nbsp;&nbsp;<script>bad()</script>");
    const std::string html = Build(PageKind::kScan, Post("/f_scan.html", "RESCAN=0"));
    EXPECT_EQ(html.find("<img src=x"), std::string::npos);
    EXPECT_EQ(html.find("<script>bad"), std::string::npos);
    EXPECT_NE(html.find("&nbsp;&nbsp;&nbsp;&lt;script&gt;bad()"), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
}

TEST_F(AdminPagesTest, ScanCommandStartsOnlyWhenIdleAndItsRequestIsKept) {
    const std::string html = Build(PageKind::kScan, Post("/f_scan.html", "RESCAN=1&station=PC1"));
    EXPECT_EQ(state_.scan_state.load(), 1);
    EXPECT_TRUE(state_.scan_request_event.IsSet());  // latched until the worker takes it
    EXPECT_EQ(state_.requested_station, "PC1");
    EXPECT_EQ(state_.scan_trigger.load(), 1);
    EXPECT_NE(html.find("setTimeout(function () { document.forms.fscan.RESCAN.value=0;document.forms.fscan.submit(); }, 5000)"),
              std::string::npos);
    // A second command while it runs changes nothing.
    state_.progress.Append("", "worker line");
    Build(PageKind::kScan, Post("/f_scan.html", "RESCAN=1&station="));
    EXPECT_EQ(state_.requested_station, "PC1");
    EXPECT_EQ(state_.progress.Size(), 2u);
    EXPECT_EQ(state_.progress.Entries().back().status, ".");  // one dot per view
    // The settings section is never a station to rescan; a command from another site is ignored.
    state_.scan_state = 0;
    Build(PageKind::kScan, Post("/f_scan.html", "RESCAN=1&station=general"));
    EXPECT_EQ(state_.scan_state.load(), 0);
    Build(PageKind::kScan, Post("/f_scan.html", "RESCAN=1", {"Host: tovak:2000", "Origin: http://evil:80"}));
    EXPECT_EQ(state_.scan_state.load(), 0);
}

// Every page that starts work goes through the one start helper: the first
// command starts it and its request stays set for the worker; a command while
// work runs neither restarts it nor wipes the worker's progress lines.
TEST_F(AdminPagesTest, EveryPageStartsWorkOnlyWhenIdleAndKeepsTheRequest) {
    const std::pair<PageKind, const char*> pages[] = {{PageKind::kContent, "/f_content.html"},
                                                      {PageKind::kLogs, "/f_logs.html"},
                                                      {PageKind::kGeneral, "/f_general.html"},
                                                      {PageKind::kScan, "/f_scan.html"}};
    for (const auto& [kind, path] : pages) {
        state_.scan_state = 0;
        state_.scan_request_event.Reset();
        state_.enumerate_request_event.Reset();
        state_.progress.Clear();
        Build(kind, Post(path, "RESCAN=1"));
        EXPECT_EQ(state_.scan_state.load(), 1) << path;
        EXPECT_TRUE(state_.scan_request_event.IsSet()) << path;
        ASSERT_EQ(state_.progress.Size(), 1u) << path;
        state_.progress.Append("", "worker line");
        Build(kind, Post(path, "REENUMERATE=1"));
        Build(kind, Post(path, "RESCAN=1"));
        EXPECT_FALSE(state_.enumerate_request_event.IsSet()) << path;
        ASSERT_EQ(state_.progress.Size(), 2u) << path;
        EXPECT_EQ(state_.progress.Entries()[1].text, "worker line") << path;
    }
    state_.scan_state = 0;
}

TEST_F(AdminPagesTest, StationSearchOffersTheAccountBoxesAfterAccessDenied) {
    Build(PageKind::kScan, Post("/f_scan.html", "SEARCHSTATION=1&newstation=pc9&username=u&password=secret1"));
    EXPECT_EQ(state_.station_search_name, "PC9");
    EXPECT_TRUE(state_.station_search_request_event.IsSet());
    EXPECT_EQ(state_.progress.Entries().at(0).text, "searching station \"PC9\"");
    state_.scan_state = 0;
    state_.station_search_result = 5;
    const std::string html = Build(PageKind::kScan, Post("/f_scan.html", "RESCAN=0"));
    EXPECT_NE(html.find("Try&nbsp;again"), std::string::npos);
    EXPECT_NE(html.find("name=\"username\" size=\"14\" value=\"\""), std::string::npos);
    EXPECT_EQ(html.find("secret1"), std::string::npos);
    state_.station_search_result = 0;
    EXPECT_NE(Build(PageKind::kScan, Post("/f_scan.html", "RESCAN=0")).find("Add&nbsp;new&nbsp;found&nbsp;station"),
              std::string::npos);
    Build(PageKind::kScan, Post("/f_scan.html", "ADDSTATION=1"));
    EXPECT_TRUE(StationSectionExists(state_.main_profile, "PC9"));
    // Adding it again sends the work area to the station list.
    EXPECT_NE(Build(PageKind::kScan, Post("/f_scan.html", "ADDSTATION=1")).find("document.forms.fall.submit()"),
              std::string::npos);
}

TEST_F(AdminPagesTest, StationPageStoresAListOfEnumeratedSharesAndRefusesGeneral) {
    Build(PageKind::kStation, Post("/f_station.html", "station=pc1&scan_type=2&selmusic=ON&name=J%C3%BCrgen&pass=&bymask=&proc=1"));
    EXPECT_EQ(state_.main_profile.GetString("PC1", "dirs", ""), "music");
    // The account is kept in the system code page, as every account is.
    EXPECT_EQ(state_.main_profile.GetString("PC1", "user", ""), platform::Utf8ToSystem("Jürgen"));
    EXPECT_EQ(state_.main_profile.GetString("PC1", "name", ""), "pc1");
    const std::string html = Build(PageKind::kStation, Post("/f_station.html", "station=PC1"));
    EXPECT_NE(html.find("name=\"selmusic\" value=\"ON\" checked"), std::string::npos);
    EXPECT_NE(html.find("name=\"seldocs\" value=\"ON\" OnClick"), std::string::npos);
    // No box checked with the list button gives "none".
    Build(PageKind::kStation, Post("/f_station.html", "station=PC1&scan_type=2&name=&pass=&bymask=&proc=1"));
    EXPECT_EQ(state_.main_profile.GetString("PC1", "dirs", ""), "none");
    const std::string before = Ini();
    Build(PageKind::kStation, Post("/f_station.html", "station=GENERAL&scan_type=0&name=x&pass=y&bymask=&proc=1"));
    Build(PageKind::kAllStations, Post("/f_allstations.html", "station=general&action=2"));
    EXPECT_EQ(Ini(), before);
}

// The station page's visibility lists show each share's visibility, default
// or chosen, and save the administrator's choices ("private_shares",
// "public_shares", keeping stored choices the page does not show) and the
// station's rule; the stations list shows the visibility of each share.
TEST_F(AdminPagesTest, StationPageChoosesVisibilityAboveTheDefaultAndTheListShowsIt) {
    state_.main_profile.WriteString("PC1", "private_shares", "music,Gone");
    state_.main_profile.WriteString("PC1", "account_shares", "docs");
    const std::string shown = Build(PageKind::kStation, Post("/f_station.html", "station=PC1"));
    EXPECT_NE(shown.find("name=\"vismusic\" aria-label=\"Visibility of music\"><option value=\"\">Default (public)"
                         "</option><option value=\"private\" selected>Private</option>"),
              std::string::npos);
    EXPECT_NE(shown.find("name=\"visdocs\" aria-label=\"Visibility of docs\"><option value=\"\" selected>Default "
                         "(private)</option>"),
              std::string::npos);
    EXPECT_NE(shown.find("<option value=\"\" selected>as on the whole LAN (private when only the station&#39;s "
                         "account can read them)</option>"),
              std::string::npos);

    Build(PageKind::kStation, Post("/f_station.html", "station=pc1&scan_type=0&visdocs=public&vismusic=&visnowhere=private"
                                                      "&share_visibility=private&name=&pass=&bymask=&proc=1"));
    EXPECT_EQ(state_.main_profile.GetString("PC1", "private_shares", ""), "Gone");
    EXPECT_EQ(state_.main_profile.GetString("PC1", "public_shares", ""), "docs");
    EXPECT_EQ(state_.main_profile.GetString("PC1", "share_visibility", ""), "private");
    state_.main_profile.WriteString("PC1", "scan_data", "docs~#3~#2009~#1~#OK~@music~#4~#2009~#1~#OK");
    std::string list = Build(PageKind::kAllStations, Post("/f_allstations.html", ""));
    EXPECT_NE(list.find("docs (public)&nbsp;"), std::string::npos);
    EXPECT_NE(list.find("music (private by default)&nbsp;"), std::string::npos);

    // Back to the LAN's rule: music, which guests can read, is public again.
    Build(PageKind::kStation,
          Post("/f_station.html", "station=pc1&scan_type=0&share_visibility=&name=&pass=&bymask=&proc=1"));
    EXPECT_EQ(state_.main_profile.GetString("PC1", "share_visibility", "absent"), "");
    EXPECT_EQ(state_.main_profile.GetString("PC1", "public_shares", ""), "docs");
    list = Build(PageKind::kAllStations, Post("/f_allstations.html", ""));
    EXPECT_NE(list.find("music (public by default)&nbsp;"), std::string::npos);
}

TEST_F(AdminPagesTest, StationDeleteAsksInThePageBeforeTheSectionGoes) {
    Build(PageKind::kStation, Post("/f_station.html", "station=pc1&scan_type=0&name=&pass=&bymask=&proc=1"));
    ASSERT_TRUE(StationSectionExists(state_.main_profile, "PC1"));
    // Delete no longer posts the command itself: it asks.
    std::string html = Build(PageKind::kStation, Post("/f_station.html", "station=PC1"));
    EXPECT_NE(html.find("<input type=\"submit\" name=\"ask_delete\" value=\"Delete\">"), std::string::npos);
    EXPECT_EQ(html.find("fall.action.value='2'"), std::string::npos);
    EXPECT_EQ(html.find("Delete the station"), std::string::npos);
    html = Build(PageKind::kStation, Post("/f_station.html", "station=PC1&ask_delete=Delete&proc=0"));
    EXPECT_NE(html.find("<b>Delete the station PC1?</b>"), std::string::npos);
    EXPECT_NE(html.find("<button type=\"submit\" form=\"fdelete\" autofocus>Delete station</button>"),
              std::string::npos);
    EXPECT_TRUE(StationSectionExists(state_.main_profile, "PC1"));
    // The confirmed form is the designed command of the station list.
    const size_t form = html.find("name=\"fdelete\" id=\"fdelete\" action=\"f_allstations.html\"");
    ASSERT_NE(form, std::string::npos);
    EXPECT_NE(html.find("name=\"action\" value=\"2\"", form), std::string::npos);
    Build(PageKind::kAllStations, Post("/f_allstations.html", "log_num=&station=PC1&action=2"));
    EXPECT_FALSE(StationSectionExists(state_.main_profile, "PC1"));
}

TEST_F(AdminPagesTest, AdminPageActsOnlyForAComputerNameAndItsOwnShares) {
    // An account that PC1's server lets open its administrative share.
    std::ofstream(net_ / "WORKGROUP" / "PC1" / ".tovak-users.ADMIN$") << "root:toor\n";
    const std::string account = "&admin_account=root&admin_pass=toor";
    const std::string post = "scan_type=2&selC%24=ON&seldocs=ON&name=&pass=&proc=1" + account;
    const std::string before = Ini();
    for (const char* host : {"GENERAL", "general", "127.0.0.1", "MY PC"}) {
        const std::string html = BuildFrom(PageKind::kAdmin, Post("/admin.html", post), host);
        EXPECT_EQ(Ini(), before) << host;
        EXPECT_EQ(html.find("name=\"f\""), std::string::npos) << host;
    }
    state_.main_profile.WriteString("PC1", "user", "office\\backup");
    EXPECT_EQ(BuildFrom(PageKind::kAdmin, Post("/admin.html", ""), "pc1").find("backup"),
              std::string::npos);  // the stored account is not shown
    const std::string html = BuildFrom(PageKind::kAdmin, Post("/admin.html", post), "pc1");
    EXPECT_EQ(state_.main_profile.GetString("PC1", "dirs", "x"), "docs");  // C$ is not one of its shares
    EXPECT_EQ(html.find("backup"), std::string::npos);
    EXPECT_EQ(html.find("toor"), std::string::npos);
    // The empty account box keeps the account it does not show.
    EXPECT_EQ(state_.main_profile.GetString("PC1", "user", ""), "office\\backup");
    EXPECT_NE(html.find("name=\"seldocs\" value=\"ON\" checked"), std::string::npos);
    // Nothing checked with the list button stores an empty list.
    BuildFrom(PageKind::kAdmin, Post("/admin.html", "scan_type=2&name=&pass=&proc=1" + account), "PC1");
    EXPECT_EQ(state_.main_profile.GetString("PC1", "dirs", "x"), "");
    // A GET or another site's form changes nothing.
    BuildFrom(PageKind::kAdmin, Get("/admin.html?scan_type=0&proc=1" + account), "PC1");
    EXPECT_EQ(state_.main_profile.GetString("PC1", "dirs", "x"), "");
}

// The looked-up name of the computer no longer authorises a change: it
// takes an account the station's server lets open its administrative share
// or every share the change touches, or the administrator's log-in; the
// looked-up name only preselects the station.
TEST_F(AdminPagesTest, AdminPageChangesAStationOnlyForAnAccountItsServerAllows) {
    LogInAttempts().Clear();
    const std::filesystem::path pc1 = net_ / "WORKGROUP" / "PC1";
    std::ofstream(pc1 / ".tovak-users.docs") << "bob:builder\n";
    std::ofstream(pc1 / ".tovak-users.music") << "carol:sing\n";
    std::ofstream(pc1 / ".tovak-users.ADMIN$") << "root:toor\n";
    std::filesystem::create_directories(net_ / "WORKGROUP" / "PC2" / "games");
    std::ofstream(net_ / "WORKGROUP" / "PC2" / ".tovak-users.ADMIN$") << "admin2:other\n";
    state_.main_profile.WriteString("PC1", "dirs", "docs;music");
    const auto save = [&](const std::string& form, const char* host = "pc1") {
        const std::string account = form.find("name=") == std::string::npos ? "name=&pass=&" : "";
        return BuildFrom(PageKind::kAdmin, Post("/admin.html", account + "proc=1&" + form), host);
    };
    const auto dirs = [&](const char* station) { return state_.main_profile.GetString(station, "dirs", "(none)"); };
    struct Case {
        const char* form;
        const char* message;  // empty: saved
        const char* dirs;     // PC1's dirs afterwards
    };
    const Case cases[] = {
        // No account, a wrong one, one that opens no touched share.
        {"scan_type=2&seldocs=ON", "Give an account that may open", "docs;music"},
        {"scan_type=2&seldocs=ON&admin_account=carol&admin_pass=wrong", "The account name or password is wrong.",
         "docs;music"},
        {"scan_type=2&seldocs=ON&admin_account=bob&admin_pass=builder", "This account may not change the settings of PC1",
         "docs;music"},
        // Music is carol's share: she may turn it off, not store a scan account.
        {"scan_type=2&seldocs=ON&admin_account=carol&admin_pass=sing", "", "docs"},
        {"scan_type=2&seldocs=ON&name=intruder&pass=x&admin_account=carol&admin_pass=sing",
         "This account may not change", "docs"},
        // The administrative share's account may change everything.
        {"scan_type=0&name=office%5Cscanner&pass=x&admin_account=root&admin_pass=toor", "", "all"},
    };
    for (const Case& c : cases) {
        const std::string html = save(c.form);
        if (*c.message != '\0') {
            EXPECT_NE(html.find(c.message), std::string::npos) << c.form;
        } else {
            EXPECT_NE(html.find("The settings of PC1 were saved."), std::string::npos) << c.form;
        }
        EXPECT_EQ(dirs("PC1"), c.dirs) << c.form;
        EXPECT_EQ(html.find("builder"), std::string::npos);
    }
    EXPECT_EQ(state_.main_profile.GetString("PC1", "user", ""), "office\\scanner");
    // The form names the station; the looked-up name only preselects it,
    // and PC1's account may not change PC2.
    EXPECT_NE(BuildFrom(PageKind::kAdmin, Get("/admin.html"), "pc1").find("name=\"station\" size=\"20\" maxlength=\"99\" value=\"PC1\""),
              std::string::npos);
    const std::string other = save("station=PC2&scan_type=1&admin_account=root&admin_pass=toor");
    EXPECT_NE(other.find("The account name or password is wrong."), std::string::npos) << other;
    EXPECT_EQ(dirs("PC2"), "(none)");
    // A computer whose name looks up as nothing usable may still name one.
    EXPECT_NE(BuildFrom(PageKind::kAdmin, Get("/admin.html"), "127.0.0.1").find("name=\"fstation\""), std::string::npos);
    // The administrator needs no station account.
    Configure("user", "admin");
    Configure("password", "pw");
    ASSERT_EQ(LogIn(session_.get(), state_.main_profile, "admin", "pw", "127.0.0.1").outcome,
              LogInResult::Outcome::kLoggedIn);
    const std::string admin = save("station=pc2&scan_type=1", "MY PC");
    EXPECT_NE(admin.find("You are logged in as the administrator."), std::string::npos);
    EXPECT_EQ(dirs("PC2"), "none");
}

// Opening each settings page and pressing Save leaves Tovak.ini byte for byte.
TEST_F(AdminPagesTest, SaveWithoutEditingLeavesTheFileUnchanged) {
    std::ofstream(state_.main_profile.Path(), std::ios::binary | std::ios::trunc)
        << "[GENERAL]\r\nuser=John Smith\r\npassword=\r\nserverport=2123\r\nnetwork=folder:/x\r\n"
           "exts=\"*.doc <a> & 'b'\"\r\nbymask=Müller & \"Söhne\"\r\nScheduleType=1\r\nScheduleH=7\r\n"
           "ScheduleM=5\r\nnofications_scan_recipients=a@x%0D%0Ab@y\r\nnofications_scan_enable=on\r\n"
           "mail_address=me@x\r\nmail_hostname=smtp host\r\nmail_port=25\r\nmail_prefix=<Tovak> & \"co\"\r\n"
           "statistic=12\r\n[PC1]\r\ndirs=all\r\n";
    SetSessionValue(*session_, kLoginVariable, AccountStamp(state_.main_profile));  // the administrator has logged in
    const std::string before = Ini();
    const std::pair<PageKind, const char*> pages[] = {{PageKind::kGeneral, "fgen"},
                                                      {PageKind::kNotifications, "fnotif"},
                                                      {PageKind::kMailServer, "fmail"}};
    for (const auto& [kind, form] : pages) {
        const std::string path = kind == PageKind::kGeneral ? "/f_general.html"
                                 : kind == PageKind::kNotifications ? "/f_notifications.html"
                                                                     : "/f_mailserver.html";
        const std::string shown = Build(kind, Post(path, ""));
        auto fields = FormFields(shown, form);
        Set(fields, "SAVE", "1");
        const std::string after = Build(kind, Post(path, Body(fields)));
        EXPECT_EQ(Ini(), before) << form;
        EXPECT_EQ(after.find("not saved"), std::string::npos) << form;
        EXPECT_EQ(FormFields(after, form), FormFields(shown, form)) << form;
    }
    const std::string general = Build(PageKind::kGeneral, Post("/f_general.html", ""));
    EXPECT_NE(general.find("value=\"John Smith\""), std::string::npos);
    EXPECT_NE(general.find("value=\"Müller &amp; &quot;Söhne&quot;\""), std::string::npos);
}

TEST_F(AdminPagesTest, GeneralSaveClampsTheScheduleAndAppliesTheSwitches) {
    const std::string shown = Build(PageKind::kGeneral, Post("/f_general.html", ""));
    auto fields = FormFields(shown, "fgen");
    Set(fields, "scan_type", "1");
    Set(fields, "1h", "25");
    Set(fields, "1m", "61");
    fields.erase(std::remove_if(fields.begin(), fields.end(), [](auto& f) { return f.first == "log_scan"; }),
                 fields.end());
    Set(fields, "logpassword", "pw");
    Set(fields, "SAVE", "1");
    const std::string after = Build(PageKind::kGeneral, Post("/f_general.html", Body(fields)));
    EXPECT_EQ(state_.main_profile.GetInt(kGeneralSection, "ScheduleType", -1), 1);
    EXPECT_EQ(state_.main_profile.GetInt(kGeneralSection, "ScheduleH", 0), 0);
    EXPECT_EQ(state_.main_profile.GetInt(kGeneralSection, "ScheduleM", 0), 0);
    EXPECT_EQ(state_.schedule.ScheduleType, 1);
    EXPECT_EQ(state_.main_profile.GetInt(kGeneralSection, "logscan", -1), 0);
    EXPECT_FALSE(Switches().scan.load());
    EXPECT_NE(after.find("name=\"1h\" size=\"2\" value=\"00\""), std::string::npos);
    EXPECT_EQ(after.find("value=\"pw\""), std::string::npos);  // passwords are never shown
    EXPECT_TRUE(VerifyAdminPassword(state_.main_profile, "pw"));
    EXPECT_EQ(state_.main_profile.GetString(kGeneralSection, "password", "").rfind(Profile::kHashedMark, 0), 0u);
    // An empty password box keeps the stored password; a name of 20 bytes is refused.
    Set(fields, "logpassword", "");
    Set(fields, "logname", "abcdefghijklmnopqrst");
    const std::string refused = Build(PageKind::kGeneral, Post("/f_general.html", Body(fields)));
    EXPECT_NE(refused.find("not saved"), std::string::npos);
    EXPECT_TRUE(VerifyAdminPassword(state_.main_profile, "pw"));
    EXPECT_EQ(state_.main_profile.GetString(kGeneralSection, "user", "x"), "");
    Switches().scan = true;
}

// The cluster's settings: saved from the General page, the password box
// empty when shown and kept when left empty, a bad front address refused.
// The LAN's rule for shares without a choice: shown selected, saved, and a
// value that names no rule stored as the default rule.
TEST_F(AdminPagesTest, GeneralSaveStoresTheLansVisibilityRule) {
    auto fields = FormFields(Build(PageKind::kGeneral, Post("/f_general.html", "")), "fgen");
    EXPECT_NE(std::find(fields.begin(), fields.end(), std::make_pair(std::string("share_visibility"), std::string("account"))),
              fields.end());
    Set(fields, "share_visibility", "public");
    Set(fields, "SAVE", "1");
    const std::string after = Build(PageKind::kGeneral, Post("/f_general.html", Body(fields)));
    EXPECT_EQ(state_.main_profile.Read(settings::kShareVisibility), "public");
    EXPECT_NE(after.find("<option value=\"public\" selected>public</option>"), std::string::npos);
    Set(fields, "share_visibility", "everyone");
    Build(PageKind::kGeneral, Post("/f_general.html", Body(fields)));
    EXPECT_EQ(state_.main_profile.Read(settings::kShareVisibility), "account");
}

TEST_F(AdminPagesTest, GeneralSaveKeepsTheClusterSettingsAndRefusesABadAddress) {
    const std::string shown = Build(PageKind::kGeneral, Post("/f_general.html", ""));
    auto fields = FormFields(shown, "fgen");
    Set(fields, "cluster_url", "http://10.0.0.5:8123/");
    Set(fields, "cluster_name", "offices");
    Set(fields, "cluster_site", "Büro \"Nord\"");
    Set(fields, "cluster_user", "tovak");
    Set(fields, "cluster_password", "cl-pw");
    Set(fields, "SAVE", "1");
    const std::string after = Build(PageKind::kGeneral, Post("/f_general.html", Body(fields)));
    EXPECT_EQ(after.find("not saved"), std::string::npos);
    EXPECT_EQ(state_.main_profile.Read(settings::kClusterUrl), "http://10.0.0.5:8123/");
    EXPECT_EQ(state_.main_profile.Read(settings::kClusterName), "offices");
    EXPECT_EQ(state_.main_profile.Read(settings::kClusterPassword), "cl-pw");
    EXPECT_EQ(Ini().find("cl-pw"), std::string::npos);  // protected at rest
    EXPECT_NE(after.find("name=\"cluster_site\" size=\"20\" value=\"Büro &quot;Nord&quot;\""), std::string::npos);
    EXPECT_NE(after.find("name=\"cluster_password\" size=\"20\" maxlength=\"255\" value=\"\""), std::string::npos);

    Set(fields, "cluster_password", "");
    Set(fields, "cluster_url", "https://10.0.0.5/");
    const std::string refused = Build(PageKind::kGeneral, Post("/f_general.html", Body(fields)));
    EXPECT_NE(refused.find("Cluster address: only http:// addresses are supported"), std::string::npos);
    EXPECT_EQ(state_.main_profile.Read(settings::kClusterUrl), "http://10.0.0.5:8123/");
    Set(fields, "cluster_url", "");
    Build(PageKind::kGeneral, Post("/f_general.html", Body(fields)));
    EXPECT_EQ(state_.main_profile.Read(settings::kClusterUrl), "");  // off
    EXPECT_EQ(state_.main_profile.Read(settings::kClusterPassword), "cl-pw");
}

// A weekly day outside Monday..Sunday (0..6) is stored as 0, on both schedules.
TEST_F(AdminPagesTest, ScheduleDaysOutsideTheWeekAreStoredAsTheFirstDay) {
    const std::pair<const char*, int> days[] = {{"3", 3}, {"6", 6}, {"7", 0}, {"-1", 0}, {"99", 0}, {"x", 0}};
    for (const auto& [posted, stored] : days) {
        auto general = FormFields(Build(PageKind::kGeneral, Post("/f_general.html", "")), "fgen");
        Set(general, "scan_type", "2");
        Set(general, "2h", "4");
        Set(general, "schday", posted);
        Set(general, "SAVE", "1");
        Build(PageKind::kGeneral, Post("/f_general.html", Body(general)));
        EXPECT_EQ(state_.main_profile.GetInt(kGeneralSection, "ScheduleDay", -1), stored) << posted;
        EXPECT_EQ(state_.schedule.ScheduleDay, stored) << posted;
        EXPECT_EQ(state_.main_profile.GetInt(kGeneralSection, "ScheduleH", -1), 4) << posted;

        auto notifications =
            FormFields(Build(PageKind::kNotifications, Post("/f_notifications.html", "")), "fnotif");
        Set(notifications, "err_scan_type", "2");
        Set(notifications, "err_schday", posted);
        Set(notifications, "SAVE", "1");
        Build(PageKind::kNotifications, Post("/f_notifications.html", Body(notifications)));
        EXPECT_EQ(state_.main_profile.GetInt(kGeneralSection, "nofications_err_ScheduleDay", -1), stored) << posted;
        EXPECT_EQ(state_.schedule.nofications_err_ScheduleDay, stored) << posted;
    }
}

// The cache size must be 0..1024 Mb; the read-only database path box is never written.
TEST_F(AdminPagesTest, GeneralSaveRefusesACacheOutOfRangeAndNeverWritesThePathBox) {
    auto fields = FormFields(Build(PageKind::kGeneral, Post("/f_general.html", "")), "fgen");
    Set(fields, "SAVE", "1");
    Set(fields, "path", "/elsewhere/");
    for (const char* cache : {"1025", "-1", "lots", "99999999999"}) {
        Set(fields, "cache", cache);
        Set(fields, "ext", "*.changed");
        const std::string before = Ini();
        const std::string html = Build(PageKind::kGeneral, Post("/f_general.html", Body(fields)));
        EXPECT_NE(html.find("Index files cache must be a whole number from 0 to 1024 Mb"), std::string::npos) << cache;
        EXPECT_EQ(Ini(), before) << cache;
    }
    Set(fields, "cache", "1024");
    Build(PageKind::kGeneral, Post("/f_general.html", Body(fields)));
    EXPECT_EQ(state_.main_profile.ReadInt(settings::kIndexFilesCache, -1), 1024);
    EXPECT_EQ(state_.main_profile.GetString(kGeneralSection, "exts", ""), "*.changed");
    EXPECT_EQ(state_.main_profile.GetString(kGeneralSection, "pathDB", "unset"), "unset");
}

// The side-by-side numbers: shown as the scan uses them (the default, or the
// nearest bound of a stored value outside), saved within their bounds, a value
// outside refused with the bounds named and nothing written.
TEST_F(AdminPagesTest, GeneralPageEditsTheStationsAndListingsScannedAtOnceWithinTheirBounds) {
    auto value_of = [](const std::vector<std::pair<std::string, std::string>>& fields, const std::string& name) {
        for (const auto& [field, value] : fields) {
            if (field == name) return value;
        }
        return std::string("(missing)");
    };
    auto fields = FormFields(Build(PageKind::kGeneral, Post("/f_general.html", "")), "fgen");
    EXPECT_EQ(value_of(fields, "scan_workers"), std::string(settings::kScanWorkers.fallback));
    EXPECT_EQ(value_of(fields, "scan_listings"), std::string(settings::kScanListingsPerStation.fallback));
    Set(fields, "SAVE", "1");
    Set(fields, "scan_workers", "1");
    Set(fields, "scan_listings", "16");
    Build(PageKind::kGeneral, Post("/f_general.html", Body(fields)));
    EXPECT_EQ(state_.main_profile.GetInt(kGeneralSection, "ScanWorkers", -1), 1);
    EXPECT_EQ(state_.main_profile.GetInt(kGeneralSection, "ScanListingsPerStation", -1), 16);

    const std::map<std::string, std::string> message = {
        {"scan_workers", "Stations scanned at once must be a whole number from 1 to 64"},
        {"scan_listings", "Folder listings per station must be a whole number from 1 to 16"}};
    const std::pair<const char*, const char*> refused[] = {{"scan_workers", "0"},   {"scan_workers", "65"},
                                                           {"scan_workers", ""},    {"scan_listings", "17"},
                                                           {"scan_listings", "-3"}, {"scan_listings", "4x"}};
    for (const auto& [field, value] : refused) {
        auto posted = fields;
        Set(posted, field, value);
        const std::string before = Ini();
        const std::string html = Build(PageKind::kGeneral, Post("/f_general.html", Body(posted)));
        EXPECT_NE(html.find(message.at(field)), std::string::npos) << field << "=" << value;
        EXPECT_EQ(Ini(), before) << field << "=" << value;
    }

    state_.main_profile.WriteString(kGeneralSection, "ScanWorkers", "500");
    fields = FormFields(Build(PageKind::kGeneral, Post("/f_general.html", "")), "fgen");
    EXPECT_EQ(value_of(fields, "scan_workers"), "64");
}

// The cache size saved on the page is the one the scan opens the index files
// with: the scan finds it under the key it reads and leaves it as saved (a
// missing key it would take as unset and write back as 0).
TEST_F(AdminPagesTest, TheScanUsesTheIndexCacheSavedOnTheGeneralPage) {
    std::filesystem::create_directories(std::filesystem::path(folder_.path()) / "DB Files");
    state_.main_profile.WriteString("PC1", "dirs", "all");
    std::ofstream(net_ / "WORKGROUP" / "PC1" / "docs" / "a.txt") << "a";
    auto fields = FormFields(Build(PageKind::kGeneral, Post("/f_general.html", "")), "fgen");
    EXPECT_EQ(std::count_if(fields.begin(), fields.end(), [](auto& f) { return f.first == "cache" && f.second == "0"; }), 1);
    Set(fields, "cache", "2");
    Set(fields, "SAVE", "1");
    Build(PageKind::kGeneral, Post("/f_general.html", Body(fields)));
    const char* design_key = "index files cache (Mb, recommend 0, 1 or 2)";
    EXPECT_EQ(state_.main_profile.GetString(kGeneralSection, design_key, "(missing)"), "2");

    ASSERT_EQ(ScanStations(state_, nullptr), kScanOk);
    EXPECT_EQ(state_.main_profile.GetString(kGeneralSection, design_key, "(missing)"), "2");
    EXPECT_EQ(state_.main_profile.GetString("PC1", "totalnumberofscaneditems", ""), "1");
    // The page shows what the scan uses.
    const std::string shown = Build(PageKind::kGeneral, Post("/f_general.html", ""));
    EXPECT_NE(shown.find("name=\"cache\" size=\"20\" value=\"2\""), std::string::npos);
}

// Account names and passwords live in the system code page: a value it cannot
// hold is refused with a message, never stored as question marks (under
// code page 1252 a Cyrillic password would otherwise become "??????").
TEST_F(AdminPagesTest, ValuesTheSystemCodePageCannotHoldAreRefused) {
    const std::string cyrillic = "пароль";
    if (PageTextFromSystem(platform::Utf8ToSystem(cyrillic)) == cyrillic) {
        GTEST_SKIP() << "this system's code page holds every character";
    }
    Configure("password", "old");
    auto fields = FormFields(Build(PageKind::kGeneral, Post("/f_general.html", "")), "fgen");
    Set(fields, "SAVE", "1");
    Set(fields, "logpassword", cyrillic);
    const std::string before = Ini();
    const std::string html = Build(PageKind::kGeneral, Post("/f_general.html", Body(fields)));
    EXPECT_NE(html.find("holds characters this system cannot store, not saved"), std::string::npos);
    EXPECT_EQ(Ini(), before);
    const std::string station = Build(
        PageKind::kStation, Post("/f_station.html", "station=PC1&scan_type=0&name=%D0%98%D0%B2%D0%B0%D0%BD&pass=&proc=1"));
    EXPECT_NE(station.find("cannot store"), std::string::npos);
    EXPECT_EQ(Ini(), before);
}

// Long station names are cut on a character boundary to 259 bytes, and the
// same long name posted again finds that section, never a second one.
TEST_F(AdminPagesTest, LongStationNamesAreCutOnceOnACharacterBoundary) {
    std::string name(250, 'A');
    for (int i = 0; i < 10; ++i) name += "Ü";  // 270 bytes; byte 259 falls inside a letter
    const std::string posted = "station=" + UrlComponentEncoded(name);
    Build(PageKind::kStation, Post("/f_station.html", posted + "&scan_type=0&name=&pass=&bymask=&proc=1"));
    Build(PageKind::kStation, Post("/f_station.html", posted + "&scan_type=1&name=&pass=&bymask=&proc=1"));
    const std::vector<std::string> stations = StationNames(state_.main_profile);
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0].size(), 258u);
    EXPECT_EQ(stations[0], StationSectionName(name.substr(0, 258)));
    EXPECT_EQ(state_.main_profile.GetString(stations[0].c_str(), "dirs", ""), "none");
    // The list deletes it under the same posted name.
    Build(PageKind::kAllStations, Post("/f_allstations.html", posted + "&action=2"));
    EXPECT_TRUE(StationNames(state_.main_profile).empty());
}

TEST_F(AdminPagesTest, AFormCutBeforeItsCommandFieldIsNotSaved) {
    const std::string before = Ini();
    const std::string html = Build(PageKind::kGeneral, Post("/f_general.html", "path=x&cache=5&ext=.doc"));
    EXPECT_NE(html.find("form too long, not saved"), std::string::npos);
    EXPECT_EQ(Ini(), before);
}

TEST_F(AdminPagesTest, ApplyMaskWritesEveryStationAndNothingElse) {
    state_.main_profile.WriteString("PC1", "dirs", "all");
    state_.main_profile.WriteString("PC2", "dirs", "none");
    Build(PageKind::kGeneral, Post("/f_general.html", "bymask=*.doc&cache=9&APPLYMASK=1"));
    EXPECT_EQ(state_.main_profile.GetString("PC1", "bymask", ""), "*.doc");
    EXPECT_EQ(state_.main_profile.GetString("PC2", "bymask", ""), "*.doc");
    EXPECT_EQ(state_.main_profile.GetString(kGeneralSection, "bymask", ""), "*.doc");
    EXPECT_EQ(state_.main_profile.GetString(kGeneralSection, "index files cache", "none"), "none");
}

TEST_F(AdminPagesTest, MailPortOutOfRangeIsRefusedAndPasswordKept) {
    Configure("mail_password", "old");
    const std::string html =
        Build(PageKind::kMailServer,
              Post("/f_mailserver.html", "address=a&prefix=p&hostname=h&port=70000&username=u&password=&SAVE=1"));
    EXPECT_NE(html.find("SMTP Port must be a number"), std::string::npos);
    EXPECT_EQ(state_.main_profile.GetString(kGeneralSection, "mail_hostname", ""), "");
    Build(PageKind::kMailServer,
          Post("/f_mailserver.html", "address=a&prefix=p&hostname=h&port=2525&username=u&password=&SAVE=1"));
    EXPECT_EQ(state_.main_profile.GetString(kGeneralSection, "mail_port", ""), "2525");
    EXPECT_EQ(state_.main_profile.GetString(kGeneralSection, "mail_password", ""), "old");
    EXPECT_NE(Build(PageKind::kMailServer, Post("/f_mailserver.html", "")).find("Send a Test Email"),
              std::string::npos);
}

}  // namespace
}  // namespace tovak::testing
