// The scan progress page (f_scan.html): starts a scan, a re-enumeration or
// a station search, adds the station a search found, and shows the
// progress lines the worker writes, reloading itself while work runs.
#include <string>

#include "base/service_state.h"
#include "cluster/cluster_sender.h"
#include "http/html_page.h"
#include "http/session.h"
#include "pages/admin_forms.h"
#include "pages/page_builders.h"
#include "pages/page_escaping.h"
#include "pages/page_formats.h"
#include "pages/page_framework.h"
#include "platform/error.h"
#include "platform/text.h"
#include "scanning/station_settings.h"

namespace tovak {

namespace {

constexpr size_t kCommandSize = 100;
constexpr size_t kNameSize = 260;
constexpr const char* kRefreshMarker = "~#NEENTOREFRESHSTATIONCONTENT#~";

void WriteCell(HtmlPage& page, const std::string& text, const char* width, bool span) {
    page.Append("<td");
    if (span) page.Append(" colspan=\"2\"");
    if (width != nullptr) {
        page.Append(" width=\"");
        page.Append(width);
        page.Append("\"");
    }
    page.Append("><font face=\"Verdana\" size=\"1\" color=\"");
    page.Append(LineColour(text, false));
    page.Append("\">");
    page.Append(ProgressHtml(text));
    page.Append("&nbsp;</font></td>");
}

// The cluster's line: how the last send of the database went, and the
// button that sends it again.
void WriteClusterSendState(HtmlPage& page, ServiceState& state) {
    if (state.cluster_sender == nullptr || !ReadClusterConfig(state.main_profile).On()) return;
    const ClusterSender::Status status = state.cluster_sender->CurrentStatus();
    std::string text;
    if (status.sending) {
        text = "Sending the database to the cluster...";
    } else if (!status.tried) {
        text = "The database is sent to the cluster after each scan.";
    } else if (status.last_sent) {
        text = "The database was sent to the cluster (" + std::to_string(status.rows) + " items).";
    } else {
        text = "The database could not be sent to the cluster: " + status.error;
    }
    page.Append("<p><font face=\"Verdana\" size=\"2\" id=\"cluster_state\">");
    page.Append(HtmlText(text));
    page.Append(" <a href=\"#\" id=\"cluster_send\" OnClick=\"document.forms.fscan.CLUSTERSEND.value=1;"
                "document.forms.fscan.submit();return false;\">Send&nbsp;to&nbsp;the&nbsp;cluster&nbsp;now</a>"
                "</font></p>\n");
}

// What the page's command fields ask: a scan, a cluster send, a
// re-enumeration or a station search, each started only when nothing runs.
// True when work runs afterwards.
bool StartRequestedCommands(HtmlPage& page, ServiceState& state, Session* session) {
    bool running = state.scan_state == 1;
    if (CommandRequested(page, "RESCAN", "1")) {
        PageWorkRequest request;
        page.GetRawParam("station", &request.station, kNameSize);
        request.requesting_host = page.PeerName();
        request.requesting_address = page.PeerAddress();
        // A station command never takes the settings section or a blank name.
        if (request.station.empty() || IsStationNameForCommand(request.station)) StartPageWork(state, request);
        running = running || state.scan_state == 1;
    }
    if (CommandRequested(page, "CLUSTERSEND", "1") && state.cluster_sender != nullptr) {
        state.cluster_sender->RequestSend();
    }
    if (CommandRequested(page, "REENUMERATE", "1")) {
        PageWorkRequest request;
        request.kind = PageWorkRequest::Kind::kEnumeration;
        StartPageWork(state, request);
        running = running || state.scan_state == 1;
    }
    if (CommandRequested(page, "SEARCHSTATION", "1")) {
        PageWorkRequest request;
        request.kind = PageWorkRequest::Kind::kStationSearch;
        page.GetRawParam("newstation", &request.search_name, kNameSize);
        page.GetParam("username", &request.search_user, kNameSize);
        page.GetParam("password", &request.search_password, kNameSize);
        request.search_name = platform::ToUpperUtf8(request.search_name);
        if (IsStationNameForCommand(request.search_name) && StartPageWork(state, request) && session != nullptr) {
            // The password is kept for the add step only; it is never shown.
            SetStationSlots(*session, {request.search_name, request.search_user, request.search_password});
        }
        running = running || state.scan_state == 1;
    }
    return running;
}

// What the "add the found station" command did.
enum class AddedStation { kNotAsked, kRefused, kAdded };

AddedStation AddFoundStation(HtmlPage& page, ServiceState& state, const StationSlots& slots) {
    if (!CommandRequested(page, "ADDSTATION", "1") || !IsStationNameForCommand(slots.name)) {
        return AddedStation::kNotAsked;
    }
    const int added = AddStationSection(state.main_profile, slots.name, slots.account, slots.password, false, true,
                                        0, nullptr);
    return added == 1 ? AddedStation::kAdded : AddedStation::kRefused;
}

// The page itself: the progress lines, the line about the searched station,
// the cluster's line and the forms; while work runs it reloads itself.
void WriteScanStatus(HtmlPage& page, ServiceState& state, bool running, const StationSlots& slots,
                     AddedStation added) {
    Profile& profile = state.main_profile;
    if (running) {
        state.progress.AnimateLast(state.progress_base_position.load(),
                                   static_cast<long long>(state.scan_items.load() - state.progress_base_items.load()));
    }
    const bool refresh_navigation = state.progress.TakeStatusMarker(kRefreshMarker);

    const uint32_t search_result = state.station_search_result.load();
    const bool known_station = !slots.name.empty() && StationSectionExists(profile, slots.name);
    std::string head_script;
    if (!slots.name.empty() && search_result == 0 && !running && !known_station) {
        head_script =
            "<script language=\"JavaScript\">\n"
            "function AddStation(scanname) {\n"
            "  document.forms.fscan.ADDSTATION.value = \"1\";\n"
            "  document.forms.fscan.submit();\n"
            "  return false;\n"
            "}\n"
            "</script>\n";
    }
    WriteDocumentHead(page, {PageTitle(PageKind::kScan), {}, true, head_script});
    if (running) {
        // A function, not a string: the policy of the pages allows no eval.
        page.Append("<body onload=\"setTimeout(function () { document.forms.fscan.RESCAN.value=0;"
                    "document.forms.fscan.submit(); }, 5000)\">\n");
    } else {
        page.Append("<body>\n");
    }
    page.Append("<form method=\"post\" name=\"fscan\" action=\"f_scan.html\">\n");
    page.Append("<font face=\"Verdana\" size=\"2\"><b>Scan process status:</b></font>\n");
    page.Append("<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"1\">\n");
    for (const ProgressEntry& entry : state.progress.Entries()) {
        page.Append("<tr>");
        if (entry.text.compare(0, 16, "scanning process") == 0) {
            WriteCell(page, entry.text, nullptr, true);
        } else {
            WriteCell(page, entry.text, "30%", false);
            WriteCell(page, entry.status, "70%", false);
        }
        page.Append("</tr>\n");
    }
    page.Append("</table>\n");

    if (!running && !slots.name.empty()) {
        const std::string shown = PageTextFromSystem(slots.name);
        page.Append("<font face=\"Verdana\" size=\"1\">");
        if (search_result == 0 && known_station) {
            page.Append("&nbsp;station&nbsp;&quot;<a href=\"#\" OnClick=\"document.forms.f.station.value='");
            page.Append(ScriptStringInAttribute(slots.name));
            page.Append("';document.forms.f.submit();return false;\">");
            page.Append(HtmlText(shown));
            page.Append("</a>&quot;&nbsp;is&nbsp;already&nbsp;present&nbsp;within&nbsp;enumerated&nbsp;stations&nbsp;"
                        "list");
        } else if (search_result == 0) {
            page.Append("<a href=\"#\" OnClick=\"return AddStation('");
            page.Append(ScriptStringInAttribute(slots.name));
            page.Append("');\">Add&nbsp;new&nbsp;found&nbsp;station&nbsp;&quot;");
            page.Append(HtmlText(platform::ToUpperUtf8(shown)));
            page.Append("&quot;&nbsp;to&nbsp;the&nbsp;enumerated&nbsp;stations&nbsp;list</a>");
        } else if (search_result == platform::kErrorAccessDenied ||
                   search_result == platform::kErrorLogonTypeNotGranted) {
            page.Append("&nbsp;You&nbsp;can&nbsp;try&nbsp;to&nbsp;enumerate&nbsp;shared&nbsp;resources&nbsp;with&nbsp;"
                        "another&nbsp;new&nbsp;account ");
            page.Append("<input class=\"input\" type=\"text\" name=\"username\" size=\"14\" value=\"\"> ");
            page.Append("<input class=\"input\" type=\"password\" name=\"password\" size=\"15\" value=\"\"> ");
            page.Append("<a href=\"#\" OnClick=\"document.forms.fscan.SEARCHSTATION.value=1;"
                        "document.forms.fscan.newstation.value='");
            page.Append(ScriptStringInAttribute(slots.name));
            page.Append("';document.forms.fscan.submit();return false;\">Try&nbsp;again</a>");
        }
        page.Append("</font>\n");
    }
    WriteClusterSendState(page, state);
    page.Append(HiddenField("RESCAN", "0"));
    page.Append(HiddenField("CLUSTERSEND", "0"));
    page.Append(HiddenField("REENUMERATE", "0"));
    page.Append(HiddenField("SEARCHSTATION", "0"));
    page.Append(HiddenField("station", ""));
    page.Append(HiddenField("newstation", ""));
    page.Append(HiddenField("ADDSTATION", "0"));
    page.Append("</form>\n");

    if (added == AddedStation::kAdded) {
        WriteNavigationForm(page, NavigationForm::kF);
        WriteNavigationForm(page, NavigationForm::kFall);
        WriteNavigationForm(page, NavigationForm::kWf);
        page.Append("<script language=\"JavaScript\">\ndocument.forms.wf.submit();\ndocument.forms.f.station.value='");
        page.Append(ScriptString(StationSectionName(slots.name)));
        page.Append("';\ndocument.forms.f.submit();\n</script>\n");
    } else {
        WriteNavigationForm(page, NavigationForm::kWf);
        if (refresh_navigation) page.Append("<script language=\"JavaScript\">document.forms.wf.submit();</script>\n");
        WriteNavigationForm(page, NavigationForm::kF);
    }
    WriteDocumentEnd(page);
}

}  // namespace

void BuildScanPage(HtmlPage& page, ServiceState& state) {
    if (!CheckAdminAccess(page, state)) return;
    Session* session = page.GetSession();
    const bool running = StartRequestedCommands(page, state, session);
    StationSlots slots;
    if (session != nullptr) slots = GetStationSlots(*session);

    const AddedStation added = AddFoundStation(page, state, slots);
    if (added == AddedStation::kRefused) {
        // Already there: the stations list shows it.
        WriteDocumentHead(page, {PageTitle(PageKind::kScan), {}, false, {}});
        page.Append("<body>\n");
        WriteNavigationForm(page, NavigationForm::kFall);
        page.Append("<script language=\"JavaScript\">document.forms.fall.submit();</script>\n");
        WriteDocumentEnd(page);
        return;
    }
    WriteScanStatus(page, state, running, slots, added);
}

}  // namespace tovak
