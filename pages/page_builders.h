// The builders of the pages, one per page; BuildPage (page_framework.cpp)
// dispatches to them by PageKind. Each writes its whole document.
#pragma once

#include <string>

namespace tovak {

class HtmlPage;
class ServiceState;

// Login and the administration frames (admin_frames_page.cpp).
void BuildCaptionPage(HtmlPage& page, ServiceState& state);  // f_caption.html
void BuildFooterPage(HtmlPage& page, ServiceState& state);   // f_footer.html
void BuildBlankPage(HtmlPage& page, ServiceState& state);    // f_blank.html
void BuildSadminPage(HtmlPage& page, ServiceState& state);   // sadmin.html
void BuildContentPage(HtmlPage& page, ServiceState& state);  // f_content.html

// The public search pages (search_page.cpp).
void BuildIndexPage(HtmlPage& page, ServiceState& state);   // index.html and /
void BuildSearchPage(HtmlPage& page, ServiceState& state);  // search.html

// Signing in with a network account (sign_in_page.cpp).
void BuildSignInPage(HtmlPage& page, ServiceState& state);  // signin.html
// The address of the sign-in for a link of `page`: "signin.html", or its
// HTTPS address when the page came over plain HTTP, HTTPS is on and the
// sign-in is not offered over HTTP.
std::string SignInAddress(const HtmlPage& page, ServiceState& state);

// Logs and help.
void BuildLogsPage(HtmlPage& page, ServiceState& state);  // f_logs.html
void BuildHelpPage(HtmlPage& page, ServiceState& state);  // f_help.html

// Scan progress (scan_page.cpp), stations (station_pages.cpp) and settings
// (settings_pages.cpp).
void BuildScanPage(HtmlPage& page, ServiceState& state);           // f_scan.html
void BuildAllStationsPage(HtmlPage& page, ServiceState& state);    // f_allstations.html
void BuildStationPage(HtmlPage& page, ServiceState& state);        // f_station.html
void BuildAboutStationPage(HtmlPage& page, ServiceState& state);   // f_aboutstation.html
void BuildAdminPage(HtmlPage& page, ServiceState& state);          // admin.html
void BuildGeneralPage(HtmlPage& page, ServiceState& state);        // f_general.html
void BuildNotificationsPage(HtmlPage& page, ServiceState& state);  // f_notifications.html
void BuildMailServerPage(HtmlPage& page, ServiceState& state);     // f_mailserver.html

}  // namespace tovak
