// The HTML pages of the web interface: one document class, the page chosen
// by its PageKind.
#pragma once

#include <string_view>

#include "http/http_document.h"

namespace tovak {

enum class PageKind : int {
    kAdmin = 0,           // /admin.html
    kCaption = 1,         // /f_caption.html
    kFooter = 2,          // /f_footer.html
    kBlank = 3,           // /f_blank.html
    kContent = 4,         // /f_content.html
    kGeneral = 5,         // /f_general.html
    kStation = 6,         // /f_station.html
    kAllStations = 7,     // /f_allstations.html
    kHelp = 8,            // /f_help.html
    kAboutStation = 9,    // /f_aboutstation.html
    kIndex = 10,          // /index.html and /
    kSadmin = 11,         // /sadmin.html
    kSearch = 12,         // /search.html
    kLogs = 13,           // /f_logs.html
    kScan = 14,           // /f_scan.html
    kNotifications = 15,  // /f_notifications.html
    kMailServer = 16,     // /f_mailserver.html
};

class HtmlPage : public HttpDocument {
public:
    // Reads the request's parameters with their values in the system code
    // page.
    HtmlPage(const RequestLines& request, PageKind kind);

    PageKind Kind() const { return kind_; }
    void BuildBody() override;

    // What a page writes, appended to the body in order.
    void Append(std::string_view text) { MutableBody().Append(text); }
    void AppendInt(int value);

private:
    PageKind kind_;
};

}  // namespace tovak
