// The HTML pages of the web interface: one document class, the page chosen
// by its PageKind.
//
// The pages themselves live above this layer (pages/). The service installs
// the one page builder at start with SetPageBuilder; BuildBody hands the page
// and the service state it was given to that builder. Without a builder, a
// state or with a PageKind outside 0..16 the body stays empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/http_document.h"

namespace tovak {

class ServiceState;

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
constexpr int kPageKindCount = 17;

class HtmlPage;
// Writes the whole page of page.Kind() into its body.
using PageBuilder = void (*)(HtmlPage& page, ServiceState& state);
// Installs the builder of every HTML page (null removes it). Set once at
// start, before the server answers requests; read by every client thread.
void SetPageBuilder(PageBuilder builder);

class HtmlPage : public HttpDocument {
public:
    // Reads the request's parameters with their values in the system code
    // page, and keeps the request's method and header lines.
    HtmlPage(const RequestLines& request, PageKind kind);

    PageKind Kind() const { return kind_; }
    void BuildBody() override;
    bool IsSearch() const override { return kind_ == PageKind::kSearch; }

    // What a page writes, appended to the body in order.
    void Append(std::string_view text) { MutableBody().Append(text); }
    void AppendInt(int value);

    // The method word of the request line as sent ("POST", "GET", ...).
    const std::string& Method() const { return method_; }

private:
    PageKind kind_;
    std::string method_;
};

}  // namespace tovak
