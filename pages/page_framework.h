// What every page of the web interface shares: the one dispatch from a
// PageKind to its builder, the page titles and the administrator access rule
// of the route table (pages/page_routes.h),
// the document skeleton (head, body tag, end), the logo bar and footer of
// the public pages, the hidden navigation forms, and the command gate that
// decides whether a state-changing field may be acted on.
//
// A page builder is a function `void BuildXxxPage(HtmlPage&, ServiceState&)`
// declared in pages/page_builders.h, defined in pages/<family>_page.cpp,
// listed in BuildPage's dispatch and routed in pages/page_routes.cpp. It writes the whole document, escaping
// every outside text for its place (pages/page_escaping.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/html_page.h"
#include "pages/page_routes.h"

namespace tovak {

class ServiceState;

// Writes the page of page.Kind() (PageDocument::BuildBody); a kind without a
// page writes nothing. A page whose route needs the administrator gets the
// LoginRedirectPage instead while the access rule refuses.
void BuildPage(PageDocument& page, ServiceState& state);

// The exact <title> of a page kind; empty for the kinds without one.
std::string_view PageTitle(PageKind kind);
// Whether the route of the kind needs the administrator's log-in.
bool NeedsAdministrator(PageKind kind);

// The access rule, checked before a protected page reads any field: true
// when the session holds "login" or GENERAL/user is empty. Otherwise the
// page's body becomes the LoginRedirectPage, and the caller writes nothing
// more and acts on nothing.
bool CheckAdminAccess(HtmlPage& page, ServiceState& state);
// The page that sends the whole window to sadmin.html by a POST.
void WriteLoginRedirectPage(HtmlPage& page);

// The head of a document: "<html>", "<head>", the title (when not empty),
// the two icon links, a <base target> (when not empty), the style of class
// "input" (when asked), then `extra` as written (scripts and style rules of
// the page, already escaped), "</head>".
struct PageHead {
    std::string_view title;
    std::string_view base_target;
    bool input_style = false;
    std::string_view extra;
    // The pages' script file (/js/tovak.js): results as you type, Copy
    // path, the page's own address. Only the search pages load it.
    bool page_script = false;
};
void WriteDocumentHead(HtmlPage& page, const PageHead& head);
// The body tag of the visible pages (white, margins 5, link colours).
void WriteStandardBodyTag(HtmlPage& page);
// "</body>" and "</html>".
void WriteDocumentEnd(HtmlPage& page);

// "document.forms.NAME.submit();return false;" for an OnClick.
std::string SubmitScript(std::string_view form);
// <a href="#" OnClick="SubmitScript(form)">label</a>; `label_html` is
// written as given (escape it first).
std::string SubmitLink(std::string_view form, std::string_view label_html);

// The logo bar: the product logo at the left, the links at the right, each
// submitting its hidden form.
struct BarLink {
    std::string_view label;  // plain text
    std::string_view form;   // the form the link submits
    // When set, a plain link to this address instead (no script: the pages
    // whose policy forbids inline script).
    std::string_view href = {};
};
// `trailing_html` (written as given) follows the links in the same cell.
void WriteLogoBar(HtmlPage& page, const std::vector<BarLink>& links, std::string_view trailing_html = {});
// The footer of the public pages: the maker's notice and its link.
void WriteFooter(HtmlPage& page);

// The hidden navigation forms: every navigation is a POST of one of them.
enum class NavigationForm {
    kFind,              // index.html
    kFsad,              // sadmin.html
    kFhelp,             // f_help.html
    kFf,                // f_logs.html, target main, log_num = value
    kFall,              // f_allstations.html
    kFgen,              // f_general.html
    kFnotif,            // f_notifications.html
    kFmail,             // f_mailserver.html
    kFscanRescan,       // f_scan.html with RESCAN = "0"
    kFscanReenumerate,  // f_scan.html with REENUMERATE = "0"
    kF,                 // f_station.html, target main, station = value
    kFabout,            // f_aboutstation.html, target main, station = value
    kWf,                // f_content.html, target contents: RESCAN, REENUMERATE, station, add
};
// Writes the form whole; `value` fills the form's one variable field (see
// above), escaped here.
void WriteNavigationForm(HtmlPage& page, NavigationForm form, std::string_view value = {});

// The command gate: a state-changing field is acted on only in a POST that
// comes from our own pages: when the browser sends Origin (else Referer), it
// must name the same host and port as the Host header. A request with
// neither header (a script, curl) passes.
bool CommandAllowed(const HtmlPage& page);
// The same without the administration's rule: a POST whose Origin (else
// Referer), when the browser sends one, names this server (the sign-in of
// the search pages, which everyone on the LAN may use).
bool PostFromOurPages(const HtmlPage& page);
// Whether the text field `name` holds exactly `value` and the command gate
// lets it act.
bool CommandRequested(const HtmlPage& page, std::string_view name, std::string_view value);
// The scan (RESCAN=1: every enabled station) and the enumeration
// (REENUMERATE=1) that the hidden fields of the content, logs and settings
// pages ask for, each started when nothing runs.
void StartRequestedWork(const HtmlPage& page, ServiceState& state);
// Whether a page command may take `name` as a station: not empty, not
// blanks only, and not the settings section "GENERAL" in any case.
bool IsStationNameForCommand(std::string_view name);

// A text held in the system code page (accounts, settings, system messages,
// host names) as the UTF-8 of the pages.
std::string PageTextFromSystem(const std::string& text);

}  // namespace tovak
