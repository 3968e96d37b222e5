// The administration area: the log-in page with its frameset (sadmin.html),
// the caption, footer and blank frames, and the navigation column
// (f_content.html) with its commands.
#include <string>

#include "base/logs.h"
#include "base/service_state.h"
#include "http/host_check.h"
#include "http/html_page.h"
#include "http/login.h"
#include "http/session.h"
#include "pages/page_builders.h"
#include "pages/page_escaping.h"
#include "pages/page_framework.h"
#include "scanning/station_settings.h"

namespace tovak {

namespace {

constexpr size_t kFieldSize = 100;

void WriteFrameset(HtmlPage& page) {
    WriteDocumentHead(page, {PageTitle(PageKind::kSadmin), {}, false, {}});
    page.Append("<frameset rows=\"70,*\" FRAMEBORDER=\"0\" BORDER=\"0\" FRAMESPACING=\"0\">\n");
    page.Append("<frame name=\"banner\" title=\"Caption\" src=\"f_caption.html\" scrolling=\"no\" noresize marginwidth=\"0\" "
                "marginheight=\"0\">\n");
    page.Append("<frameset cols=\"150,*\">\n");
    page.Append("<frame name=\"contents\" title=\"Menu\" src=\"f_content.html\" target=\"main\" scrolling=\"no\">\n");
    page.Append("<frameset rows=\"*, 61\">\n");
    page.Append("<frame name=\"main\" title=\"Work area\" src=\"f_blank.html\" scrolling=\"auto\">\n");
    page.Append("<frame name=\"footer\" title=\"Footer\" src=\"f_footer.html\" scrolling=\"no\" noresize target=\"main\">\n");
    page.Append("</frameset>\n</frameset>\n");
    page.Append("<noframes>\n<body>\n<p>This page uses frames, but your Tovak doesn't support them.</p>\n</body>\n"
                "</noframes>\n");
    page.Append("</frameset>\n</html>\n");
}

// The log-in form: a plain form that Enter submits, the name box focused,
// and, after a failed attempt, one message that does not say which of the
// two was wrong. No script: the page's policy forbids it.
void WriteLoginForm(HtmlPage& page, std::string_view message) {
    WriteDocumentHead(page, {"Welcome to TOVAK", {}, true, {}});
    page.Append("<body>\n<center>\n");
    page.Append("<form method=\"post\" action=\"sadmin.html\" name=\"fsad\">\n");
    page.Append("<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\"><tr><td height=\"70\">&nbsp;</td></tr></table>\n");
    page.Append("<font face=\"Arial\" style=\"font-size: 12pt\"><b>Welcome to Tovak Administration!</b></font><br>\n");
    page.Append("<font face=\"Arial\" style=\"font-size: 8pt\">Please enter your username and password.</font><br><br>\n");
    if (!message.empty()) {
        page.Append("<p class=\"login-message\" role=\"alert\"><font face=\"Arial\" color=\"#cc0000\" "
                    "style=\"font-size: 9pt\">");
        page.Append(HtmlText(message));
        page.Append("</font></p>\n");
    }
    page.Append("<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\"><tr><td bgcolor=\"#000000\">\n");
    page.Append("<table border=\"0\" cellspacing=\"1\" cellpadding=\"8\"><tr><td bgcolor=\"#ECE7D8\">\n");
    page.Append("<label for=\"user_name\"><font face=\"Arial\" style=\"font-size: 9pt\">Username:</font></label><br>\n");
    page.Append("<input class=\"input\" type=\"text\" id=\"user_name\" name=\"user_name\" size=\"10\" "
                "autocomplete=\"username\" autofocus><br>\n");
    page.Append("<label for=\"user_pass\"><font face=\"Arial\" style=\"font-size: 9pt\">Password:</font></label><br>\n");
    page.Append("<input class=\"input\" type=\"password\" id=\"user_pass\" name=\"user_pass\" size=\"10\" "
                "autocomplete=\"current-password\"><br><br>\n");
    page.Append("<input type=\"submit\" name=\"B1\" value=\"Login\" style=\"font-family: Arial; font-size: 8pt\">\n");
    page.Append("</td></tr></table>\n</td></tr></table><br>\n");
    page.Append("<font face=\"Arial\" style=\"font-size: 8pt\"><a href=\"f_help.html\" style=\"color: #336699\">"
                "Help</a></font>\n");
    page.Append("</form>\n</center>\n");
    WriteDocumentEnd(page);
}

// A menu entry that sets `log_num` of form ff and submits it.
std::string LogEntry(const char* label, int log_num) {
    return "<a href=\"#\" OnClick=\"document.forms.ff.log_num.value=" + std::to_string(log_num) +
           ";document.forms.ff.submit();return false;\">" + label + "</a>";
}

// The script that opens the page of `station` in the work area.
std::string OpenStationScript(const std::string& station) {
    return "document.forms.f.station.value='" + ScriptString(station) + "';document.forms.f.submit();";
}

// Carries out an "add" command for `station`: "true" enables it, "false"
// disables it, "delete" removes its section. Answers whether it was one
// of them.
bool ApplyStationCommand(Profile& profile, const std::string& add, const std::string& station) {
    const std::string section = StationSectionName(station);
    if (add == "true") {
        const bool by_mask = !profile.Read(settings::kNewStationMask).empty();
        return profile.Write(settings::kStationDirs, section, by_mask ? kDirsByMask : kDirsAll);
    }
    if (add == "false") return profile.Write(settings::kStationDirs, section, kDirsNone);
    if (add == "delete") return profile.DeleteSection(section.c_str());
    return false;
}

}  // namespace

void BuildCaptionPage(HtmlPage& page, ServiceState& state) {
    WriteDocumentHead(page, {PageTitle(PageKind::kCaption), "_top", false, {}});
    WriteStandardBodyTag(page);
    page.Append("<center>\n");
    // Log out ends the session on the server; the whole window shows the
    // log-in then. A form of its own: no script on this page.
    const std::string log_out =
        AdministratorSet(state.main_profile)
            ? "&nbsp;|&nbsp;<form method=\"post\" action=\"sadmin.html\" target=\"_top\" name=\"flogout\" "
              "style=\"display: inline; margin: 0\"><input type=\"hidden\" name=\"logout\" value=\"1\">"
              "<input type=\"submit\" value=\"Log out\" style=\"border: 0; padding: 0; background: none; "
              "color: #0066cc; text-decoration: underline; cursor: pointer; font: inherit\"></form>"
            : "";
    WriteLogoBar(page, {{"Search", "find", "index.html"}, {"Help", "fhelp", "f_help.html"}}, log_out);
    page.Append("</center>\n");
    WriteNavigationForm(page, NavigationForm::kFind);
    WriteNavigationForm(page, NavigationForm::kFhelp);
    WriteDocumentEnd(page);
}

void BuildFooterPage(HtmlPage& page, ServiceState&) {
    WriteDocumentHead(page, {PageTitle(PageKind::kFooter), "main", false, {}});
    WriteStandardBodyTag(page);
    page.Append("<div align=\"right\"><table border=\"0\" cellspacing=\"0\" cellpadding=\"2\"><tr>\n");
    page.Append("<td valign=\"middle\"><font face=\"Verdana\" size=\"1\"><a href=\"f_help.html\" target=\"_blank\">"
                "Tovak &mdash; file search for your LAN</a></font></td>\n");
    page.Append("<td><a href=\"f_help.html\" target=\"_blank\"><img src=\"../img/morvane_logo1.gif\" width=\"39\" "
                "height=\"32\" border=\"0\" alt=\"Morvane\"></a></td>\n");
    page.Append("</tr></table></div>\n");
    WriteDocumentEnd(page);
}

void BuildBlankPage(HtmlPage& page, ServiceState&) {
    WriteDocumentHead(page, {});
    page.Append("<body>\n");
    WriteDocumentEnd(page);
}

}  // namespace tovak

namespace tovak {

void BuildSadminPage(HtmlPage& page, ServiceState& state) {
    Profile& profile = state.main_profile;
    if (!profile.SectionExists(kGeneralSection)) profile.Write(settings::kAdminUser, "");
    const std::string user = profile.Read(settings::kAdminUser);
    Session* session = page.GetSession();
    // Credentials and the log-out come from a form's body only: a name and
    // password in the address would stay in histories, proxies and logs.
    const bool post = page.Method() == "POST";

    // With HTTPS on, the log-in over plain HTTP moves there (unless
    // sslredirect=0): the password never crosses the LAN in the clear.
    if (!page.SecureTransport() && state.secure_port.load() > 0 && profile.ReadInt(settings::kSslRedirect) == 1) {
        std::string host;
        page.HeaderValue("Host", &host);
        host = HostOfHeader(host);
        if (host.empty()) host = "localhost";
        const std::string location = "https://" + host + ":" + std::to_string(state.secure_port.load()) + "/sadmin.html";
        page.SetRedirect(location);
        WriteDocumentHead(page, {"Welcome to TOVAK", {}, false, {}});
        page.Append("<body><p>The administration is on <a href=\"" + AttributeValue(location) + "\">" +
                    HtmlText(location) + "</a>.</p>\n");
        WriteDocumentEnd(page);
        return;
    }

    if (post && page.GetParam("logout") && CommandAllowed(page)) {
        LogOut(session, page.PeerAddress());
        if (user.empty()) {
            WriteFrameset(page);
        } else {
            WriteLoginForm(page, {});
        }
        return;
    }
    std::string user_name;
    std::string user_pass;
    if (user.empty()) {
        WriteFrameset(page);
    } else if (!post || !page.GetParam("user_name", &user_name, kFieldSize)) {
        if (AdminAccessAllowed(session, profile)) {
            WriteFrameset(page);
        } else {
            WriteLoginForm(page, {});
        }
    } else {
        page.GetParam("user_pass", &user_pass, kFieldSize);
        const LogInResult result = LogIn(session, profile, user_name, user_pass, page.PeerAddress());
        switch (result.outcome) {
            case LogInResult::Outcome::kLoggedIn:
                page.ReplaceSessionCookie(result.new_session_id);
                WriteFrameset(page);
                break;
            case LogInResult::Outcome::kWrong:
                WriteLoginForm(page, "The user name or password is wrong.");
                break;
            case LogInResult::Outcome::kWait:
                WriteLoginForm(page, "Too many failed log-ins: try again in " +
                                         std::to_string(result.wait_seconds) + " seconds.");
                break;
        }
    }
}

void BuildContentPage(HtmlPage& page, ServiceState& state) {
    if (!CheckAdminAccess(page, state)) return;
    Profile& profile = state.main_profile;

    StartRequestedWork(page, state);
    // Station names are kept in UTF-8: the field is read as sent.
    std::string add;
    std::string station;
    bool opened_station = false;
    if (page.GetParam("add", &add, kFieldSize)) {
        page.GetRawParam("station", &station, kFieldSize);
        if (CommandAllowed(page) && IsStationNameForCommand(station)) {
            opened_station = ApplyStationCommand(profile, add, station) && add == "true";
        }
    }

    WriteDocumentHead(page, {PageTitle(PageKind::kContent), "main", true, {}});
    WriteStandardBodyTag(page);
    page.Append("<form method=\"post\" name=\"wf\" action=\"f_content.html\" target=\"contents\">\n");
    page.Append("<table width=\"130\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\"><tr><td bgcolor=\"#000000\">\n");
    page.Append("<table width=\"100%\" border=\"0\" cellspacing=\"1\" cellpadding=\"4\"><tr><td bgcolor=\"#ECE7D8\">\n");
    page.Append("<font face=\"Verdana\" size=\"1\">\n");
    page.Append("<b>SETTINGS:</b><br>\n");
    page.Append("&nbsp;&nbsp;" + SubmitLink("fgen", "GENERAL") + "<br>\n");
    page.Append("&nbsp;&nbsp;" + SubmitLink("fnotif", "NOTIFICATIONS") + "<br>\n");
    page.Append("&nbsp;&nbsp;" + SubmitLink("fmail", "MAIL&nbsp;SERVER") + "<br><br>\n");
    page.Append("<b>LOGS:</b><br>\n");
    page.Append("&nbsp;&nbsp;" + LogEntry("SERVICE", 3) + "<br>\n");
    page.Append("&nbsp;&nbsp;" + LogEntry("MAILS", 4) + "<br>\n");
    page.Append("&nbsp;&nbsp;" + LogEntry("ACCESS", 0) + "<br>\n");
    page.Append("&nbsp;&nbsp;" + LogEntry("SCAN", 1) + "<br>\n");
    page.Append("&nbsp;&nbsp;" + LogEntry("ERROR", 2) + "<br><br>\n");
    page.Append("<b>" + SubmitLink("fall", "STATIONS:") + "</b><br>\n");
    StationList stations;
    ListStationEntries(profile, kEnabledStations, false, true, &stations);
    for (const StationEntry& entry : stations.entries()) {
        page.Append("&nbsp;&nbsp;<a href=\"#\" OnClick=\"");
        page.Append(AttributeValue(OpenStationScript(entry.name)));
        page.Append("return false;\">");
        page.Append(HtmlText(entry.name));
        page.Append("</a><br>\n");
    }
    page.Append("</font>\n</td></tr></table>\n</td></tr></table>\n");
    if (!AdministratorSet(profile)) {
        page.Append("<p class=\"no-admin\"><font face=\"Verdana\" size=\"1\">No administrator is set: "
                    "settings can be changed only on this computer. Set a user name and password on "
                    "the GENERAL page.</font></p>\n");
    }
    page.Append("<input type=\"hidden\" name=\"RESCAN\" value=\"0\">\n");
    page.Append("<input type=\"hidden\" name=\"REENUMERATE\" value=\"0\">\n");
    page.Append("<input type=\"hidden\" name=\"station\" value=\"\">\n");
    page.Append("<input type=\"hidden\" name=\"add\" value=\"\">\n");
    page.Append("</form>\n");
    WriteNavigationForm(page, NavigationForm::kF);
    if (opened_station) {
        page.Append("<script language=\"JavaScript\">");
        page.Append(OpenStationScript(StationSectionName(station)));
        page.Append("</script>\n");
    }
    WriteNavigationForm(page, NavigationForm::kFf);
    WriteNavigationForm(page, NavigationForm::kFall);
    WriteNavigationForm(page, NavigationForm::kFgen);
    WriteNavigationForm(page, NavigationForm::kFnotif);
    WriteNavigationForm(page, NavigationForm::kFmail);
    WriteNavigationForm(page, NavigationForm::kFscanRescan);
    WriteNavigationForm(page, NavigationForm::kFscanReenumerate);
    WriteDocumentEnd(page);
}

}  // namespace tovak
