#include "pages/page_framework.h"

#include "base/service_state.h"
#include "base/text_helpers.h"
#include "http/host_check.h"
#include "http/login.h"
#include "pages/page_builders.h"
#include "pages/page_escaping.h"
#include "platform/text.h"

namespace tovak {

namespace {

// Where the product logo and the maker's notice lead: the service has no
// web site of its own, so both open the help page of this server in a new
// window (docs/pages.md).
constexpr const char* kProductLink = "f_help.html";
constexpr const char* kMakerNotice = "Tovak &mdash; file search for your LAN";

// What every document's head carries besides its own lines: the width of a
// phone's screen, both colour schemes, the shared style sheet.
constexpr const char* kCommonHead =
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta name=\"color-scheme\" content=\"light dark\">\n"
    "<link rel=\"stylesheet\" href=\"/css/tovak.css\">\n";

void AppendIconLinks(HtmlPage& page) {
    page.Append("<link rel=\"SHORTCUT ICON\" href=\"../img/tovak.ico\" type=\"image/ico\">\n");
    page.Append("<link rel=\"icon\" href=\"../img/tovak.ico\" type=\"image/ico\">\n");
}

void AppendHidden(HtmlPage& page, std::string_view name, std::string_view value) {
    page.Append("<input type=\"hidden\" name=\"");
    page.Append(name);
    page.Append("\" value=\"");
    page.Append(AttributeValue(value));
    page.Append("\">\n");
}

}  // namespace

void BuildPage(PageDocument& page, ServiceState& state) {
    if (NeedsAdministrator(page.Kind()) && !CheckAdminAccess(page, state)) return;
    switch (page.Kind()) {
        // Administration frames.
        case PageKind::kCaption: BuildCaptionPage(page, state); break;
        case PageKind::kFooter: BuildFooterPage(page, state); break;
        case PageKind::kBlank: BuildBlankPage(page, state); break;
        case PageKind::kSadmin: BuildSadminPage(page, state); break;
        case PageKind::kContent: BuildContentPage(page, state); break;
        // Search.
        case PageKind::kIndex: BuildIndexPage(page, state); break;
        case PageKind::kSearch: BuildSearchPage(page, state); break;
        case PageKind::kSignIn: BuildSignInPage(page, state); break;
        // Logs and help.
        case PageKind::kLogs: BuildLogsPage(page, state); break;
        case PageKind::kHelp: BuildHelpPage(page, state); break;
        case PageKind::kScan: BuildScanPage(page, state); break;
        case PageKind::kAllStations: BuildAllStationsPage(page, state); break;
        case PageKind::kStation: BuildStationPage(page, state); break;
        case PageKind::kAboutStation: BuildAboutStationPage(page, state); break;
        case PageKind::kAdmin: BuildAdminPage(page, state); break;
        case PageKind::kGeneral: BuildGeneralPage(page, state); break;
        case PageKind::kNotifications: BuildNotificationsPage(page, state); break;
        case PageKind::kMailServer: BuildMailServerPage(page, state); break;
        default: break;
    }
}

std::string_view PageTitle(PageKind kind) {
    const PageRoute* route = RouteOf(kind);
    return route != nullptr ? route->title : std::string_view();
}

bool NeedsAdministrator(PageKind kind) {
    const PageRoute* route = RouteOf(kind);
    return route != nullptr && route->access == PageAccess::kAdministrator;
}

bool CheckAdminAccess(HtmlPage& page, ServiceState& state) {
    if (AdminAccessAllowed(page.GetSession(), state.main_profile)) return true;
    WriteLoginRedirectPage(page);
    return false;
}

void WriteLoginRedirectPage(HtmlPage& page) {
    page.Append("\n");
    page.Append("<html>\n");
    page.Append("<head>\n");
    page.Append("<title>TOVAK - Administration</title>\n");
    AppendIconLinks(page);
    page.Append("<base target=\"_top\">\n");
    page.Append("</head>\n");
    page.Append("\n");
    page.Append("<body>\n");
    page.Append("\n");
    page.Append("<form method=\"POST\" action=\"sadmin.html\" name=\"fsad\"></form>\n");
    page.Append("<script language=\"JavaScript\">document.forms.fsad.submit();</script>\n");
    page.Append("</body>\n");
    page.Append("</html>\n");
}

void WriteDocumentHead(HtmlPage& page, const PageHead& head) {
    page.Append("<html lang=\"en\">\n<head>\n");
    page.Append(kCommonHead);
    if (head.page_script) page.Append("<script src=\"/js/tovak.js\" defer></script>\n");
    if (!head.title.empty()) {
        page.Append("<title>");
        page.Append(HtmlText(head.title));
        page.Append("</title>\n");
    }
    AppendIconLinks(page);
    if (!head.base_target.empty()) {
        page.Append("<base target=\"");
        page.Append(AttributeValue(head.base_target));
        page.Append("\">\n");
    }
    if (head.input_style) {
        page.Append("<style type=\"text/css\">\n.input { border: 1px #909090 solid; }\n</style>\n");
    }
    page.Append(head.extra);
    page.Append("</head>\n");
}

void WriteStandardBodyTag(HtmlPage& page) {
    page.Append(
        "<body bgcolor=\"#ffffff\" topmargin=\"5\" leftmargin=\"5\" rightmargin=\"5\" bottommargin=\"5\" "
        "marginwidth=\"5\" marginheight=\"5\" link=\"0066cc\" alink=\"009cff\" vlink=\"336699\">\n");
}

void WriteDocumentEnd(HtmlPage& page) { page.Append("</body>\n</html>\n"); }

std::string SubmitScript(std::string_view form) {
    return "document.forms." + std::string(form) + ".submit();return false;";
}

std::string SubmitLink(std::string_view form, std::string_view label_html) {
    return "<a href=\"#\" OnClick=\"" + SubmitScript(form) + "\">" + std::string(label_html) + "</a>";
}

void WriteLogoBar(HtmlPage& page, const std::vector<BarLink>& links, std::string_view trailing_html) {
    page.Append("<header>\n");
    page.Append("<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\"><tr><td bgcolor=\"#000000\">\n");
    page.Append("<table width=\"100%\" border=\"0\" cellspacing=\"1\" cellpadding=\"3\" class=\"logobar\"><tr>\n");
    page.Append("<td bgcolor=\"#ECE7D8\" width=\"330\"><a href=\"");
    page.Append(kProductLink);
    page.Append("\" target=\"_blank\"><img src=\"../img/tovak1.gif\" width=\"330\" height=\"51\" border=\"0\" "
                "alt=\"TOVAK\"></a></td>\n");
    page.Append("<td bgcolor=\"#ECE7D8\" align=\"right\" valign=\"bottom\"><font face=\"Verdana\" size=\"2\">");
    bool first = true;
    for (const BarLink& link : links) {
        if (!first) page.Append("&nbsp;|&nbsp;");
        first = false;
        if (link.href.empty()) {
            page.Append(SubmitLink(link.form, HtmlTextNoBreak(link.label)));
        } else {
            page.Append("<a href=\"" + AttributeValue(link.href) + "\">" + HtmlTextNoBreak(link.label) + "</a>");
        }
    }
    page.Append(trailing_html);
    page.Append("&nbsp;</font></td>\n</tr></table>\n</td></tr></table>\n</header>\n");
}

void WriteFooter(HtmlPage& page) {
    page.Append("<footer>\n<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\"><tr><td bgcolor=\"#000000\">\n");
    page.Append("<table width=\"100%\" border=\"0\" cellspacing=\"1\" cellpadding=\"3\"><tr>\n");
    page.Append("<td bgcolor=\"#ECE7D8\" align=\"right\"><font face=\"Verdana\" size=\"1\">");
    page.Append(kMakerNotice);
    page.Append("&nbsp;&middot;&nbsp;<a href=\"");
    page.Append(kProductLink);
    page.Append("\" target=\"_blank\">Help</a></font></td>\n</tr></table>\n</td></tr></table>\n</footer>\n");
}

void WriteNavigationForm(HtmlPage& page, NavigationForm form, std::string_view value) {
    struct FormInfo {
        const char* name;
        const char* action;
        const char* target;  // empty: the window or frame of the page
    };
    static const FormInfo kForms[] = {
        {"find", "index.html", ""},       {"fsad", "sadmin.html", ""},
        {"fhelp", "f_help.html", ""},     {"ff", "f_logs.html", "main"},
        {"fall", "f_allstations.html", ""}, {"fgen", "f_general.html", ""},
        {"fnotif", "f_notifications.html", ""}, {"fmail", "f_mailserver.html", ""},
        {"fscan", "f_scan.html", ""},     {"fscan", "f_scan.html", ""},
        {"f", "f_station.html", "main"},  {"fabout", "f_aboutstation.html", "main"},
        {"wf", "f_content.html", "contents"},
    };
    const FormInfo& info = kForms[static_cast<int>(form)];
    page.Append("<form method=\"post\" name=\"");
    page.Append(info.name);
    page.Append("\" action=\"");
    page.Append(info.action);
    page.Append("\"");
    if (info.target[0] != '\0') {
        page.Append(" target=\"");
        page.Append(info.target);
        page.Append("\"");
    }
    page.Append(">\n");
    switch (form) {
        case NavigationForm::kFf: AppendHidden(page, "log_num", value); break;
        case NavigationForm::kFscanRescan: AppendHidden(page, "RESCAN", "0"); break;
        case NavigationForm::kFscanReenumerate: AppendHidden(page, "REENUMERATE", "0"); break;
        case NavigationForm::kF:
        case NavigationForm::kFabout: AppendHidden(page, "station", value); break;
        case NavigationForm::kWf:
            AppendHidden(page, "RESCAN", "0");
            AppendHidden(page, "REENUMERATE", "0");
            AppendHidden(page, "station", "");
            AppendHidden(page, "add", "");
            break;
        default: AppendHidden(page, "log_num", ""); break;
    }
    page.Append("</form>\n");
}

bool CommandAllowed(const HtmlPage& page) {
    if (page.Method() != "POST") return false;
    // Without an administrator anybody may open the administration pages:
    // until a name and password are set, only a browser on this computer
    // may change anything.
    if (page.State() != nullptr && !AdministratorSet(page.State()->main_profile) &&
        !AllowedHosts().IsComputerAddress(page.PeerAddress())) {
        return false;
    }
    return PostFromOurPages(page);
}

bool PostFromOurPages(const HtmlPage& page) {
    if (page.Method() != "POST") return false;
    // A browser names the page that sent the form; it must be one of ours,
    // under a name of this server (not merely the name the request used,
    // which a rebound name also gives).
    std::string source;
    if (!page.HeaderValue("Origin", &source) && !page.HeaderValue("Referer", &source)) return true;
    return AllowedHosts().AllowsSource(source);
}

bool CommandRequested(const HtmlPage& page, std::string_view name, std::string_view value) {
    std::string field;
    if (!page.GetParam(name, &field, 100)) return false;
    return field == value && CommandAllowed(page);
}

void StartRequestedWork(const HtmlPage& page, ServiceState& state) {
    if (CommandRequested(page, "RESCAN", "1")) {
        PageWorkRequest request;
        request.requesting_host = page.PeerName();
        request.requesting_address = page.PeerAddress();
        StartPageWork(state, request);
    }
    if (CommandRequested(page, "REENUMERATE", "1")) {
        PageWorkRequest request;
        request.kind = PageWorkRequest::Kind::kEnumeration;
        StartPageWork(state, request);
    }
}

bool IsStationNameForCommand(std::string_view name) {
    const std::string_view trimmed = TrimBlanks(name);
    return !trimmed.empty() && !SameAsciiNoCase(trimmed, kGeneralSection);
}

std::string PageTextFromSystem(const std::string& text) { return platform::SystemToUtf8(text); }

}  // namespace tovak
