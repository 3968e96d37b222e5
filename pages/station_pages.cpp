// The station pages: the station list (f_allstations.html), the settings of
// one station (f_station.html), its read-only details (f_aboutstation.html)
// and the open page where a computer chooses its own shares (admin.html).
#include <string>
#include <vector>

#include "base/ini_file.h"
#include "base/logs.h"
#include "base/service_state.h"
#include "base/text_helpers.h"
#include "database/records.h"
#include "database/search_query.h"
#include "http/html_page.h"
#include "http/login.h"
#include "http/login_throttle.h"
#include "http/network_sign_in.h"
#include "pages/admin_forms.h"
#include "pages/page_builders.h"
#include "pages/page_escaping.h"
#include "pages/page_framework.h"
#include "platform/network.h"
#include "platform/text.h"
#include "scanning/network_enumeration.h"
#include "scanning/station_settings.h"
#include "search/share_visibility.h"

namespace tovak {

namespace {

// User name and password are limited to one byte less than this, which is the maxlength 99 of
// their boxes on the station page and on admin.html.
constexpr size_t kFieldSize = 100;
constexpr size_t kNameSize = 260;
// The mask box of the station page has the matching maxlength of 259.
constexpr size_t kMaskSize = 260;
constexpr size_t kMaxListEntries = 1024;
// Bounds the grey rows for stored shares that the station does not report at the moment; further
// ones are left out of the table.
constexpr size_t kMaxUnlistedRows = 100;

// Station names are read as sent (UTF-8) and cut to 259 bytes on a
// character boundary, never into a second, shortened section name.
std::string StationField(const HtmlPage& page) {
    std::string name;
    // Reads a few bytes more than are kept, so that the shortening is done by CutText on a
    // character boundary and not by the reader in the middle of a UTF-8 sequence.
    page.GetRawParam("station", &name, kNameSize + 8);
    return CutText(name, kNameSize - 1);
}

// The section name of an existing station in the spelling the file holds,
// or the name upper-cased when there is none.
std::string StationShownName(Profile& profile, const std::string& station) {
    // Looking the name up first gives commands, links and section access one spelling, the one in
    // the file, however the request wrote it. The fallback is the form a new section will get.
    for (const std::string& name : StationNames(profile)) {
        if (IniNamesEqual(name, station)) return name;
    }
    return StationSectionName(station);
}

// The station a page's form names: usable only when it may be a station at
// all (not GENERAL, not empty), then in the file's spelling and with the
// name of its section.
struct PostedStation {
    // While this is false the name is empty and the section is built from an empty name, so
    // callers must test it before they list shares or write to the section.
    bool usable = false;
    std::string name;
    std::string section;
};

PostedStation PostedStationOf(const HtmlPage& page, Profile& profile) {
    PostedStation posted;
    const std::string field = StationField(page);
    // The posted text itself is tested, before any lookup, so a name that may not be a station
    // never gets as far as the list of sections.
    posted.usable = IsStationNameForCommand(field);
    if (posted.usable) posted.name = StationShownName(profile, field);
    posted.section = StationSectionName(posted.name);
    return posted;
}

// The error and the shares come from the same call and do not exclude each other: a caller may
// show the message and still list the shares that were found. An error of 0 means success.
struct ShareEnumeration {
    std::vector<std::string> shares;
    uint32_t error = 0;
};

// The station's shares, listed live with the station's stored account.
ShareEnumeration EnumerateShares(ServiceState& state, const std::string& station) {
    ShareEnumeration result;
    platform::NetResource resource = StationResource(station);
    const std::string station_path = "\\\\" + station;
    ResourceList list;
    // Asks the station over the network while the page is being built, so the answer waits for it.
    // Callers therefore do this once per request and pass the result on.
    result.error = EnumerateResources(state, &resource, list, &station_path, EnumerationMode::kCollectShares, 0,
                                      nullptr, nullptr);
    for (const std::string& path : list.Names()) {
        // Only the part after the last backslash is kept, so \\PC1\Music becomes Music. This short
        // form is what the dirs list holds and what the check boxes are named after.
        const size_t slash = path.rfind('\\');
        result.shares.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    return result;
}

std::vector<std::string> SplitList(const std::string& dirs, size_t limit) {
    std::vector<std::string> entries;
    size_t start = 0;
    // For "A;;B" this gives A and B, as empty entries are skipped. After a closing semicolon
    // `start` equals the length, which substr still accepts; the loop condition keeps it from
    // going further, where substr would throw. Entries beyond `limit` are ignored.
    while (start <= dirs.size() && entries.size() < limit) {
        const size_t end = dirs.find(';', start);
        const std::string entry = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!entry.empty()) entries.push_back(entry);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return entries;
}

// The dirs key holds either one of three reserved words or a list of share names joined by
// semicolons. Only a list may go to SplitList; a reserved word would otherwise be taken for a
// share of that name.
bool IsListPolicy(const std::string& dirs) {
    return !dirs.empty() && dirs != kDirsNone && dirs != kDirsAll && dirs != kDirsByMask;
}

bool Contains(const std::vector<std::string>& list, const std::string& value) {
    for (const std::string& entry : list) {
        // An exact comparison, so share names that differ only in upper and lower case count as
        // different.
        if (entry == value) return true;
    }
    return false;
}

// The counterpart of SplitList. No entries give an empty text, which is not one of the policy
// words.
std::string Join(const std::vector<std::string>& entries) {
    std::string joined;
    for (const std::string& entry : entries) {
        if (!joined.empty()) joined += ';';
        joined += entry;
    }
    return joined;
}

// Shared by the station page and admin.html; both need a form named f. The functions act on every
// check box in that form, so a box added there for another purpose would be ticked and cleared
// with the shares and would change what isAllChecks and isAllClear report.
const char* kCheckScripts =
    "<script language=\"JavaScript\">\n"
    "function clearChecks() {\n"
    "  var e = document.forms.f.elements;\n"
    "  for (var i = 0; i < e.length; i++) if (e[i].type == 'checkbox') e[i].checked = false;\n"
    "  return false;\n"
    "}\n"
    "function setAllChecks() {\n"
    "  var e = document.forms.f.elements;\n"
    "  for (var i = 0; i < e.length; i++) if (e[i].type == 'checkbox') e[i].checked = true;\n"
    "  return false;\n"
    "}\n"
    "function setOneCheck() {\n"
    "  var e = document.forms.f.elements; var first = true;\n"
    "  for (var i = 0; i < e.length; i++) if (e[i].type == 'checkbox') { e[i].checked = first; first = false; }\n"
    "  return false;\n"
    "}\n"
    "function isAllChecks() {\n"
    "  var e = document.forms.f.elements;\n"
    "  for (var i = 0; i < e.length; i++) if (e[i].type == 'checkbox' && !e[i].checked) return false;\n"
    "  return true;\n"
    "}\n"
    "function isAllClear() {\n"
    "  var e = document.forms.f.elements;\n"
    "  for (var i = 0; i < e.length; i++) if (e[i].type == 'checkbox' && e[i].checked) return false;\n"
    "  return true;\n"
    "}\n"
    "</script>\n";

const char* kHeadingCell = "<td bgcolor=\"#ECE7D8\"><font face=\"Verdana\" size=\"1\"><b>";
const char* kHeadingCellEnd = "</b></font></td>";

void HeadingRow(HtmlPage& page, const std::vector<const char*>& headings) {
    page.Append("<tr>");
    for (const char* heading : headings) {
        page.Append(kHeadingCell);
        page.Append(heading);
        page.Append(kHeadingCellEnd);
    }
    page.Append("</tr>\n");
}

// The first argument is markup, so callers escape text with HtmlText first. The closing &nbsp;
// keeps an empty cell from collapsing in browsers that do not paint empty cells.
std::string Cell(const std::string& html, const char* align = nullptr, const char* colour = nullptr) {
    std::string cell = "<td bgcolor=\"#FFFFFF\"";
    if (align != nullptr) cell += std::string(" align=\"") + align + "\"";
    cell += "><font face=\"Verdana\" size=\"1\"";
    if (colour != nullptr) cell += std::string(" color=\"") + colour + "\"";
    return cell + ">" + html + "&nbsp;</font></td>";
}

// The record cells of one share: items, start, elapsed, status.
std::string RecordCells(const ShareEntry& record, const char* grey) {
    // The four cells stand in the order of the headings Scanned items, Scanned at, Expended time
    // and Scan notes. A given grey also replaces the red of a failed scan, which is wanted for
    // rows of shares that are not there now.
    return Cell(HtmlText(record.items), "right", grey) + Cell(HtmlText(record.start), nullptr, grey) +
           Cell(HtmlText(record.elapsed), "right", grey) +
           Cell(HtmlText(record.status), nullptr, grey != nullptr ? grey : (record.failed ? "#820000" : "#000000"));
}

// The script that sends the work area to the scan page while work runs.
void WriteToScanPage(HtmlPage& page) {
    // The fscan form must already be in the document. RESCAN is set to 0 so that this visit only
    // shows the running work and does not ask for another scan.
    page.Append("<script language=\"JavaScript\">document.forms.fscan.RESCAN.value=\"0\";"
                "document.forms.fscan.submit();</script>\n");
}

// Needs the wf form, which WriteNavigationForm writes with kWf, earlier in the document. The pages
// add it only after a change was stored.
const char* kSubmitWf = "<script language=\"JavaScript\">document.forms.wf.submit();</script>\n";

}  // namespace

void BuildAllStationsPage(HtmlPage& page, ServiceState& state) {
    if (!CheckAdminAccess(page, state)) return;
    Profile& profile = state.main_profile;
    bool running = state.scan_state == 1;
    bool changed = false;

    const std::string station = StationField(page);
    std::string action;
    page.GetParam("action", &action, kFieldSize);
    if (CommandAllowed(page) && IsStationNameForCommand(station) && StationSectionExists(profile, station)) {
        const std::string section = StationShownName(profile, station);
        if (action == "1") changed = profile.Write(settings::kStationDirs, section, kDirsNone);
        if (action == "2") changed = profile.DeleteSection(section.c_str());
    }
    std::string view;
    if (page.GetParam("show_selected_only", &view, kFieldSize) && CommandAllowed(page)) {
        const int mode = view == "1" ? 1 : view == "2" ? 2 : 0;
        if (profile.ReadInt(settings::kStationsViewMode) != mode) {
            profile.WriteInt(settings::kStationsViewMode, mode);
        }
    }
    int mode = profile.ReadInt(settings::kStationsViewMode);
    if (mode < 0 || mode > 2) mode = 0;

    if (CommandRequested(page, "RESCAN", "1") || CommandRequested(page, "REENUMERATE", "1")) {
        running = true;
    } else if (CommandRequested(page, "SAVE", "1") && IsStationNameForCommand(station) &&
               StationSectionExists(profile, station)) {
        profile.Write(settings::kStationDirs, StationShownName(profile, station), kDirsNone);
    }

    const char* script =
        "<script language=\"JavaScript\">\n"
        "function Station(scanname) {\n"
        "  var e = document.forms.fall.elements;\n"
        "  for (var i = 0; i < e.length; i++) {\n"
        "    if (e[i].type != 'checkbox' || e[i].name != scanname) continue;\n"
        "    document.forms.wf.station.value = scanname;\n"
        "    if (e[i].checked) { document.forms.wf.add.value = 'true'; document.forms.wf.submit(); return true; }\n"
        "    document.forms.wf.add.value = 'false'; document.forms.wf.submit();\n"
        "    document.forms.fall.station.value = scanname; document.forms.fall.submit(); return false;\n"
        "  }\n"
        "  return false;\n"
        "}\n"
        "function Rescan() { document.forms.fscan.RESCAN.value = '1'; document.forms.fscan.submit(); return false; }\n"
        "function ReEnumerate() { document.forms.fscan.REENUMERATE.value = '1'; document.forms.fscan.submit(); "
        "return false; }\n"
        "function SearchNewStation() {\n"
        "  document.forms.fscan.newstation.value = document.forms.fall.newstation.value;\n"
        "  document.forms.fscan.SEARCHSTATION.value = '1'; document.forms.fscan.submit(); return false;\n"
        "}\n"
        "</script>\n";
    WriteDocumentHead(page, {PageTitle(PageKind::kAllStations), "main", true, script});
    WriteStandardBodyTag(page);
    page.Append("<form method=\"post\" name=\"fall\" action=\"f_allstations.html\">\n");
    if (!running) {
        page.Append("<font face=\"Verdana\" size=\"2\"><b><u>Local Network Stations Management</u></b></font>\n");
        page.Append("<div align=\"right\"><font face=\"Verdana\" size=\"1\"><b>"
                    "<a href=\"#\" OnClick=\"return Rescan();\">Start scanning now</a>&nbsp;&nbsp;"
                    "<a href=\"#\" OnClick=\"return ReEnumerate();\">Re-Enumerate local Network</a></b></font></div>\n");
        page.Append("<font face=\"Verdana\" size=\"1\">Looking for new station: <label>Computer name: "
                    "<input class=\"input\" type=\"text\" name=\"newstation\" size=\"16\"></label> "
                    "<a href=\"#\" OnClick=\"return SearchNewStation();\">Search</a><br>\n");
        page.Append("View options:");
        const char* labels[] = {"Show all enumerated stations", "Show selected stations only",
                                "Show unselected stations only"};
        for (int i = 0; i < 3; ++i) {
            page.Append(" <label><input type=\"radio\" name=\"show_selected_only\" value=\"" + std::to_string(i) + "\"" +
                        (i == mode ? " checked" : "") + " OnClick=\"document.forms.fall.submit();\">" + labels[i] +
                        "</label>");
        }
        page.Append("</font>\n");
        page.Append("<table width=\"100%\" border=\"0\" cellspacing=\"1\" cellpadding=\"2\" bgcolor=\"#999999\">\n");
        HeadingRow(page, {"Enable", "Stations", "Added at", "Scanned foldes", "Scanned items", "Scanned at",
                          "Expended time", "Scan notes"});
        StationList stations;
        ListStationEntries(profile, mode, true, true, &stations);
        const std::vector<StationVisibility> visibility = ReadShareVisibility(profile);
        const auto visibility_of = [&](const std::string& station, const std::string& share) {
            for (const StationVisibility& known : visibility) {
                if (platform::ToUpperUtf8(known.station) == platform::ToUpperUtf8(station)) return known.Of(share);
            }
            return StationVisibility{}.Of(share);
        };
        for (const StationEntry& entry : stations.entries()) {
            const std::string rows = std::to_string(entry.shares.empty() ? 1 : entry.shares.size());
            const std::string span = entry.shares.size() > 1 ? " rowspan=\"" + rows + "\"" : "";
            page.Append("<tr><td bgcolor=\"#FFFFFF\"" + span + "><input type=\"checkbox\" name=\"" +
                        AttributeValue(entry.name) + "\" value=\"ON\"" + (entry.enabled ? " checked" : "") +
                        " aria-label=\"Enable " + AttributeValue(entry.name) + "\"" +
                        " OnClick=\"return Station('" + ScriptStringInAttribute(entry.name) + "');\"></td>");
            page.Append("<td bgcolor=\"#FFFFFF\"" + span +
                        "><font face=\"Verdana\" size=\"1\"><a href=\"#\" OnClick=\"document.forms.f.station.value='" +
                        ScriptStringInAttribute(entry.name) + "';document.forms.f.submit();return false;\">" +
                        HtmlText(entry.name) + "</a></font></td>");
            page.Append("<td bgcolor=\"#FFFFFF\"" + span + "><font face=\"Verdana\" size=\"1\">" +
                        HtmlText(entry.added_at) + "&nbsp;</font></td>");
            if (entry.shares.empty()) {
                page.Append(Cell("") + Cell("") + Cell("") + Cell("") + Cell("") + "</tr>\n");
                continue;
            }
            for (size_t i = 0; i < entry.shares.size(); ++i) {
                if (i > 0) page.Append("<tr>");
                const std::string& share = entry.shares[i].share;
                const std::string shown = VisibilityText(visibility_of(entry.name, share));
                page.Append(Cell(HtmlText(share) + " (" + shown + ")") + RecordCells(entry.shares[i], nullptr) +
                            "</tr>\n");
            }
        }
        page.Append("</table>\n");
        for (const char* name : {"RESCAN", "REENUMERATE", "SEARCHSTATION", "SAVE", "station", "show_selected_only",
                                 "action"}) {
            // show_selected_only is sent by the radio buttons themselves.
            if (std::string(name) != "show_selected_only") page.Append(HiddenField(name, "0"));
        }
    }
    page.Append("</form>\n");
    WriteNavigationForm(page, NavigationForm::kF);
    WriteNavigationForm(page, NavigationForm::kFabout);
    WriteNavigationForm(page, NavigationForm::kWf);
    page.Append("<form method=\"post\" name=\"fscan\" action=\"f_scan.html\">\n");
    page.Append(HiddenField("RESCAN", "0") + HiddenField("REENUMERATE", "0") + HiddenField("SEARCHSTATION", "0") +
                HiddenField("newstation", "") + HiddenField("username", "") + HiddenField("password", ""));
    page.Append("</form>\n");
    if (running) WriteToScanPage(page);
    if (changed) page.Append(kSubmitWf);
    WriteDocumentEnd(page);
}

// What f_station.html shows: the station, its live shares, and what the
// request did.
struct StationView {
    std::string name;
    std::string section;
    bool running = false;     // a scan or enumeration runs: the page sends on to f_scan.html
    bool enumerated = false;  // the shares were asked for (found.error then tells how it went)
    ShareEnumeration found;
    std::string error_note;  // a field that could not be saved
    bool saved = false;
    bool ask_delete = false;  // Delete was pressed: the page asks before anything is removed
};

// The posted station form: the policy ("1" none, "0" all, "3" by mask, else
// the ticked shares among `enumerated`), the account and the mask; the first
// field that cannot be stored in *error.
struct StationForm {
    StationSettingsUpdate update;
    std::string error;
};

// The administrator's choices after a save: for each share the page showed
// (`shown`), its "vis" list ("private", "public" or "" for the station's
// rule); a share whose list was not posted, and the stored shares the page
// did not show, keep their stored choice.
struct PostedChoices {
    std::string private_shares;
    std::string public_shares;
};

PostedChoices PostedVisibility(const HtmlPage& page, const std::vector<std::string>& shown,
                               const StationVisibility& stored) {
    const auto same = [](const std::string& a, const std::string& b) {
        return platform::ToUpperUtf8(a) == platform::ToUpperUtf8(b);
    };
    std::vector<std::string> chosen_private = stored.chosen_private;
    std::vector<std::string> chosen_public = stored.chosen_public;
    for (const std::string& share : shown) {
        std::string choice;
        if (!page.GetParam("vis" + share, &choice, kFieldSize)) continue;
        const auto drop = [&](const std::string& entry) { return same(entry, share); };
        std::erase_if(chosen_private, drop);
        std::erase_if(chosen_public, drop);
        if (share.find(',') != std::string::npos) continue;
        if (choice == "private") chosen_private.push_back(share);
        if (choice == "public") chosen_public.push_back(share);
    }
    const auto join = [](const std::vector<std::string>& shares) {
        std::string list;
        for (const std::string& share : shares) list += (list.empty() ? "" : ",") + share;
        return list;
    };
    return {join(chosen_private), join(chosen_public)};
}

StationForm ReadStationForm(const HtmlPage& page, const std::vector<std::string>& enumerated) {
    StationForm form;
    std::string scan_type;
    page.GetParam("scan_type", &scan_type, 20);
    std::string& dirs = form.update.dirs;
    const char kind = scan_type.empty() ? '\0' : scan_type[0];
    if (kind == '1') {
        dirs = kDirsNone;
    } else if (kind == '0') {
        dirs = kDirsAll;
    } else if (kind == '3') {
        dirs = kDirsByMask;
    } else {
        dirs = Join(SelectedShares(page, enumerated, false));
        if (dirs.empty()) dirs = kDirsNone;
    }
    const FieldCheck user = ReadTextField(page, "name", kFieldSize, kFieldSize - 1, "User Name");
    const FieldCheck pass = ReadTextField(page, "pass", kFieldSize, kFieldSize - 1, "Password");
    const FieldCheck mask = ReadTextField(page, "bymask", kMaskSize, kMaskSize - 1, "Mask", false);
    form.error = !user.error.empty() ? user.error : !pass.error.empty() ? pass.error : mask.error;
    form.update.user = user.value;
    if (!pass.value.empty()) form.update.password = pass.value;
    // Masks are kept as sent (UTF-8), as the scan reads them.
    form.update.mask = mask.raw;
    return form;
}

void WriteStationPreferences(HtmlPage& page, Profile& profile, const StationView& view) {
    const std::string& name = view.name;
    const std::string& section = view.section;
    const bool running = view.running;
    const bool usable = view.enumerated;
    const ShareEnumeration& found = view.found;
    const std::string& error_note = view.error_note;
    const bool saved = view.saved;
    std::string script = "<script language=\"JavaScript\">\nfunction Rescan() {\n"
                         "  document.forms.fscan.RESCAN.value = '1';\n  document.forms.fscan.station.value = '" +
                         ScriptString(name) + "';\n  document.forms.fscan.submit();\n  return false;\n}\n</script>\n";
    script += kCheckScripts;
    WriteDocumentHead(page, {PageTitle(PageKind::kStation), {}, true, script});
    page.Append("<body>\n");
    page.Append("<form method=\"post\" name=\"f\" action=\"f_station.html\">\n");
    if (!running && view.ask_delete) {
        // Delete removes the station's whole section: asked in the page
        // first. Plain forms, no script: "Delete station" posts the designed
        // command to the station list, Cancel shows this page again.
        page.Append("<div class=\"confirm\" role=\"alertdialog\" aria-labelledby=\"confirm_title\" "
                    "aria-describedby=\"confirm_text\"><p id=\"confirm_title\"><b>Delete the station " +
                    HtmlText(name) + "?</b></p>\n<p id=\"confirm_text\">Its settings (shared folders, account, "
                    "mask and the records of its last scan) are removed from Tovak.ini. Its files stay in the "
                    "database until the next scan.</p>\n"
                    "<button type=\"submit\" form=\"fdelete\" autofocus>Delete station</button>"
                    "<button type=\"submit\">Cancel</button></div>\n");
    }
    if (!running) {
        const std::string dirs = profile.Read(settings::kStationDirs, section);
        const std::string user = profile.Read(settings::kStationUser, section);
        std::string mask = profile.Read(settings::kStationMask, section);
        if (mask.empty()) mask = profile.Read(settings::kNewStationMask);
        SearchQuery share_mask;
        FileItem share_item;
        const std::u16string mask_text = platform::Utf8ToWide(mask);
        share_mask.Compile(mask_text);
        SetText(share_item.station, name);
        SetText(share_item.name, ".");
        const std::vector<std::string> listed = IsListPolicy(dirs) ? SplitList(dirs, kMaxListEntries)
                                                                   : std::vector<std::string>();
        page.Append("<font face=\"Verdana\" size=\"2\"><b><u>Administration for " + HtmlText(name) + "</u></b>");
        if (usable && found.error != 0) {
            page.Append("<font color=\"#820000\"> [" + HtmlText(PageTextFromSystem(SystemErrorText(found.error))) +
                        "]</font>");
        }
        page.Append("</font><br>\n");
        if (!error_note.empty()) {
            page.Append("<font face=\"Verdana\" size=\"1\" color=\"#820000\">" + HtmlText(error_note) +
                        "</font><br>\n");
        }
        const std::string added_at = profile.Read(settings::kStationAddedAt, section);
        page.Append("<font face=\"Verdana\" size=\"1\">");
        if (!added_at.empty()) page.Append("<font color=\"#5A5A5A\">Added at " + HtmlText(added_at) + "</font>");
        page.Append(" <a href=\"#\" style=\"color: #336699\" OnClick=\"" + SubmitScript("fall") + "\">STATIONS</a>");
        page.Append(" <a href=\"#\" style=\"color: #336699\" OnClick=\"return Rescan();\">Rescan station</a>");
        page.Append("<br><br><b>Log On options</b><br>\nUser Name: <input class=\"input\" type=\"text\" name=\"name\" "
                    "size=\"20\" maxlength=\"99\" value=\"" +
                    AttributeValue(PageTextFromSystem(user)) +
                    "\"> Password: <input class=\"input\" type=\"password\" name=\"pass\" size=\"20\" maxlength=\"99\" "
                    "value=\"\"><br>\n<font color=\"#5A5A5A\">For a station in a domain write the user name as "
                    "domain name\\user name or as user name@domain name.</font><br><br>\n");
        page.Append("<b>Scan options</b><br>\n");
        auto radio = [&](const char* value, bool checked, const char* onclick, const std::string& label) {
            page.Append(std::string("<input type=\"radio\" name=\"scan_type\" value=\"") + value + "\"" +
                        (checked ? " checked" : "") + (onclick[0] ? std::string(" OnClick=\"") + onclick + "\"" : "") +
                        ">" + label + "<br>\n");
        };
        radio("1", dirs == kDirsNone, "clearChecks();", "Do&nbsp;not&nbsp;scan&nbsp;this&nbsp;station");
        radio("0", dirs == kDirsAll, "setAllChecks();", "Scan&nbsp;all&nbsp;available&nbsp;shared&nbsp;folders");
        radio("3", dirs == kDirsByMask, "",
              "Scan&nbsp;shared&nbsp;folders&nbsp;according&nbsp;to&nbsp;mask&nbsp;<input class=\"input\" "
              "type=\"text\" name=\"bymask\" size=\"40\" maxlength=\"259\" value=\"" +
                  AttributeValue(mask) + "\">");
        radio("2", IsListPolicy(dirs), "", "Scan&nbsp;shared&nbsp;folders&nbsp;according&nbsp;to&nbsp;list:");
        page.Append("</font>\n<table width=\"100%\" border=\"0\" cellspacing=\"1\" cellpadding=\"2\" "
                    "bgcolor=\"#999999\">\n");
        HeadingRow(page, {"Enable", "Visibility", "Shared folder", "Scanned items", "Scanned at", "Expended time",
                          "Scan notes"});
        const StationVisibility visibility = ReadStationVisibility(profile, section);
        // The share's visibility: the administrator's choice, or the
        // station's rule (the option says what the rule makes of it).
        const auto private_box = [&](const std::string& share) {
            const ShareVisibility now = visibility.Of(share);
            StationVisibility unchosen = visibility;
            unchosen.chosen_private.clear();
            unchosen.chosen_public.clear();
            const bool default_private = unchosen.Of(share).is_private;
            const auto option = [&](const char* value, bool selected, const std::string& label) {
                return std::string("<option value=\"") + value + "\"" + (selected ? " selected" : "") + ">" + label +
                       "</option>";
            };
            return "<td bgcolor=\"#FFFFFF\"><select class=\"input\" name=\"vis" + AttributeValue(share) +
                   "\" aria-label=\"Visibility of " + AttributeValue(share) + "\">" +
                   option("", !now.chosen, std::string("Default (") + (default_private ? "private" : "public") + ")") +
                   option("private", now.chosen && now.is_private, "Private") +
                   option("public", now.chosen && !now.is_private, "Public") + "</select></td>";
        };
        for (const std::string& share : found.shares) {
            SetText(share_item.folder, share);
            const bool checked = dirs == kDirsAll || Contains(listed, share) ||
                                 (dirs == kDirsByMask && Matches(share_mask, share_item, false, true, mask_text));
            ShareEntry record;
            ReadScanRecords(profile, name, share, &record);
            page.Append("<tr><td bgcolor=\"#FFFFFF\"><input type=\"checkbox\" name=\"sel" + AttributeValue(share) +
                        "\" value=\"ON\"" + (checked ? " checked" : "") +
                        " OnClick=\"document.forms.f.scan_type[isAllClear() ? 0 : 3].checked=true;\"></td>" +
                        private_box(share) + Cell(HtmlText(share)) + RecordCells(record, nullptr) + "</tr>\n");
        }
        size_t unlisted = 0;
        for (const std::string& entry : listed) {
            if (Contains(found.shares, entry) || unlisted >= kMaxUnlistedRows) continue;
            ++unlisted;
            ShareEntry record;
            if (!ReadScanRecords(profile, name, entry, &record)) record.status = "The network path was not found";
            page.Append("<tr><td bgcolor=\"#FFFFFF\"><input type=\"checkbox\" name=\"sel" + AttributeValue(entry) +
                        "\" value=\"ON\" checked OnClick=\"document.forms.f.scan_type[isAllClear() ? 0 : 3]."
                        "checked=true;\"></td>" + private_box(entry) +
                        Cell(HtmlText(entry), nullptr, "#5A5A5A") + RecordCells(record, "#5A5A5A") + "</tr>\n");
        }
        page.Append("</table>\n");
        {
            const VisibilityRule lan = ParseVisibilityRule(profile.Read(settings::kShareVisibility),
                                                           VisibilityRule::kAccount);
            const auto option = [&](const char* value, bool selected, const std::string& label) {
                page.Append(std::string("<option value=\"") + value + "\"" + (selected ? " selected" : "") + ">" +
                            HtmlText(label) + "</option>");
            };
            page.Append("<font face=\"Verdana\" size=\"1\"><label>Shares without a choice are "
                        "<select class=\"input\" name=\"share_visibility\">");
            option("", visibility.rule_of_lan, std::string("as on the whole LAN (") + VisibilityRuleText(lan) + ")");
            for (const VisibilityRule rule :
                 {VisibilityRule::kAccount, VisibilityRule::kPrivate, VisibilityRule::kPublic}) {
                option(VisibilityRuleName(rule), !visibility.rule_of_lan && visibility.rule == rule, VisibilityRuleText(rule));
            }
            page.Append("</select></label></font><br><br>\n");
        }
        page.Append("<input type=\"button\" value=\"Save\" OnClick=\"document.forms.f.proc.value='1';"
                    "document.forms.f.submit();\"> ");
        page.Append("<input type=\"button\" value=\"Restore\" OnClick=\"document.forms.f.submit();\"> ");
        page.Append("<input type=\"button\" value=\"Reset\" OnClick=\"document.forms.fall.action.value='1';"
                    "document.forms.fall.submit();\"> ");
        page.Append("<input type=\"submit\" name=\"ask_delete\" value=\"Delete\">\n");
        page.Append(HiddenField("station", name) + HiddenField("action", ""));
        // The command field comes last: a form cut by the size limit is not saved.
        page.Append(HiddenField("proc", "0"));
    }
    page.Append("</form>\n");
    page.Append("<form method=\"post\" name=\"fall\" action=\"f_allstations.html\">\n" + HiddenField("log_num", "") +
                HiddenField("station", name) + HiddenField("action", "") + HiddenField("RESCAN", "0") +
                HiddenField("REENUMERATE", "0") + "</form>\n");
    page.Append("<form method=\"post\" name=\"fdelete\" id=\"fdelete\" action=\"f_allstations.html\">\n" +
                HiddenField("log_num", "") + HiddenField("station", name) + HiddenField("action", "2") + "</form>\n");
    page.Append("<form method=\"post\" name=\"fscan\" action=\"f_scan.html\">\n" + HiddenField("RESCAN", "0") +
                HiddenField("REENUMERATE", "0") + HiddenField("station", name) + "</form>\n");
    WriteNavigationForm(page, NavigationForm::kWf);
    if (running) WriteToScanPage(page);
    if (saved) page.Append(kSubmitWf);
    WriteDocumentEnd(page);
}

void BuildStationPage(HtmlPage& page, ServiceState& state) {
    if (!CheckAdminAccess(page, state)) return;
    const PostedStation posted = PostedStationOf(page, state.main_profile);
    StationView view;
    view.name = posted.name;
    view.section = posted.section;
    view.running = state.scan_state == 1;
    view.ask_delete = page.GetParam("ask_delete");
    if (!view.running && posted.usable) view.found = EnumerateShares(state, posted.name);
    view.enumerated = posted.usable;

    std::string proc;
    page.GetParam("proc", &proc, kFieldSize);
    if (posted.usable && proc == "1" && CommandAllowed(page)) {
        StationForm form = ReadStationForm(page, view.found.shares);
        std::vector<std::string> shown = view.found.shares;
        const std::string dirs = state.main_profile.Read(settings::kStationDirs, posted.section);
        if (IsListPolicy(dirs)) {
            for (const std::string& entry : SplitList(dirs, kMaxListEntries)) {
                if (!Contains(shown, entry)) shown.push_back(entry);
            }
        }
        const PostedChoices choices =
            PostedVisibility(page, shown, ReadStationVisibility(state.main_profile, posted.section));
        form.update.private_shares = choices.private_shares;
        form.update.public_shares = choices.public_shares;
        std::string rule;
        if (page.GetParam("share_visibility", &rule, kFieldSize)) {
            form.update.share_visibility =
                rule.empty() ? std::string() : VisibilityRuleName(ParseVisibilityRule(rule, VisibilityRule::kAccount));
        }
        view.error_note = form.error;
        if (form.error.empty()) view.saved = WriteStationSettings(state.main_profile, posted.name, form.update);
    }
    WriteStationPreferences(page, state.main_profile, view);
}

void BuildAboutStationPage(HtmlPage& page, ServiceState& state) {
    if (!CheckAdminAccess(page, state)) return;
    Profile& profile = state.main_profile;
    const PostedStation posted = PostedStationOf(page, profile);
    const bool usable = posted.usable;
    const std::string& name = posted.name;
    const std::string& section = posted.section;

    WriteDocumentHead(page, {PageTitle(PageKind::kAboutStation), {}, true, {}});
    page.Append("<body>\n<font face=\"Verdana\" size=\"2\"><b>About Station " + HtmlText(name) +
                "</b></font> <font face=\"Verdana\" size=\"1\"><a href=\"#\" OnClick=\"" + SubmitScript("fall") +
                "\">STATIONS</a></font><br>\n");
    ShareEnumeration found;
    if (usable) found = EnumerateShares(state, name);
    const std::string dirs = usable ? profile.Read(settings::kStationDirs, section) : std::string(kDirsNone);
    const std::string user = usable ? profile.Read(settings::kStationUser, section) : std::string();
    const bool has_password = usable && !profile.Read(settings::kStationPassword, section).empty();
    const std::vector<std::string> listed = IsListPolicy(dirs) ? SplitList(dirs, kMaxListEntries)
                                                               : std::vector<std::string>();
    page.Append("<form method=\"post\" name=\"fabout\" action=\"f_aboutstation.html\">\n");
    page.Append("<table border=\"0\" cellspacing=\"1\" cellpadding=\"3\" bgcolor=\"#999999\"><tr>" +
                Cell("User:") + Cell(HtmlText(PageTextFromSystem(user))) + "</tr><tr>" + Cell("Password:") +
                Cell(has_password ? "********" : "") + "</tr></table><br>\n");
    page.Append("<table border=\"0\" cellspacing=\"1\" cellpadding=\"3\" bgcolor=\"#999999\">\n");
    HeadingRow(page, {"Shared folder:", "Enable/disable for scanning"});
    for (const std::string& share : found.shares) {
        const bool enabled = dirs == kDirsAll || Contains(listed, share);
        page.Append("<tr>" + Cell(HtmlText(share)) + Cell(enabled ? "enabled" : "disabled") + "</tr>\n");
    }
    page.Append("</table>\n" + HiddenField("station", name) + "</form>\n");
    page.Append("<form method=\"post\" name=\"fall\" action=\"f_allstations.html\">\n" + HiddenField("station", "") +
                "</form>\n");
    WriteDocumentEnd(page);
}

namespace {

constexpr size_t kAdminAccountFieldSize = 105;
constexpr size_t kAdminPasswordFieldSize = 257;

// A form that opens admin.html for a station the person names.
void WriteStationChoice(HtmlPage& page, std::string_view form, const std::string& station) {
    page.Append("<form method=\"post\" name=\"" + AttributeValue(form) + "\" action=\"admin.html\">"
                "<font face=\"Verdana\" size=\"1\"><label>Station: <input class=\"input\" type=\"text\" "
                "name=\"station\" size=\"20\" maxlength=\"99\" value=\"" + AttributeValue(station) +
                "\"></label> <input type=\"submit\" value=\"Open\"></font></form>\n");
}

// Whether the person at admin.html may save the change of `shares` (and of
// the stored account, when `account_changes`): the administrator's log-in,
// or an account that the station's server lets open its administrative
// share or every share the change touches. An empty answer allows it; else
// the message to show.
std::string AuthorizeStationChange(HtmlPage& page, ServiceState& state, const std::string& station,
                                   const std::vector<std::string>& shares) {
    if (AdministratorLoggedIn(page.GetSession(), state.main_profile)) return {};
    std::string name;
    std::string password;
    page.GetRawParam("admin_account", &name, kAdminAccountFieldSize);
    page.GetRawParam("admin_pass", &password, kAdminPasswordFieldSize);
    NetworkAccount account;
    const bool named = ParseAccountName(name, &account);
    account.password = password;
    WipeText(password);
    const std::string who = "station \"" + station + "\" by account \"" + name.substr(0, 100) + "\" from " +
                            page.PeerAddress();
    if (!named) {
        return "Give an account that may open the station's administrative share (ADMIN$) or the shared folders "
               "you change, or log in as the administrator.";
    }
    const int64_t wait = LogInAttempts().WaitSeconds(page.PeerAddress(), account.Name());
    if (wait > 0) {
        LogAccess("Station settings refused (too many failed log-ins, " + std::to_string(wait) + " s to wait): " + who);
        return "Too many failed log-ins: try again in " + std::to_string(wait) + " seconds.";
    }
    const StationChangeCheck check = state.network ? CheckStationChange(*state.network, station, account, shares)
                                                   : StationChangeCheck::kUnanswered;
    switch (check) {
        case StationChangeCheck::kAllowed:
            LogInAttempts().Succeeded(page.PeerAddress(), account.Name());
            LogAccess("Station settings changed: " + who);
            return {};
        case StationChangeCheck::kWrong:
            LogInAttempts().Failed(page.PeerAddress(), account.Name());
            LogAccess("Station settings refused (wrong account): " + who);
            return "The account name or password is wrong.";
        case StationChangeCheck::kDenied:
            LogAccess("Station settings refused (no right): " + who);
            return "This account may not change the settings of " + station +
                   ": it opens neither the station's administrative share (ADMIN$) nor every shared folder the "
                   "change touches.";
        case StationChangeCheck::kUnanswered: break;
    }
    LogAccess("Station settings refused (the station did not answer): " + who);
    return "The station did not answer: the account could not be checked.";
}

}  // namespace

void BuildAdminPage(HtmlPage& page, ServiceState& state) {
    Profile& profile = state.main_profile;
    // The station: the one the form names, else the requesting computer's
    // name as its address looks up (it only preselects: a change needs an
    // account the station's server accepts, or the administrator). A name
    // that is not a computer name (an address, "GENERAL", "LOCALHOST") gets
    // nothing.
    const std::string host = page.ClientHostName();
    std::string chosen;
    page.GetRawParam("station", &chosen, kFieldSize);
    chosen = platform::ToUpperUtf8(chosen);
    const std::string wanted = chosen.empty() ? host : chosen;
    const bool usable = IsComputerNameForStation(wanted);
    const std::string name = usable ? StationShownName(profile, wanted) : std::string();
    const std::string section = StationSectionName(name);
    ShareEnumeration found;
    if (usable) found = EnumerateShares(state, name);
    std::string error_note;
    std::string saved_note;

    std::string proc;
    page.GetRawParam("proc", &proc, kFieldSize);
    if (usable && proc == "1" && CommandAllowed(page)) {
        std::string scan_type;
        page.GetRawParam("scan_type", &scan_type, 20);
        const char kind = scan_type.empty() ? '\0' : scan_type[0];
        std::string dirs = kind == '0' ? kDirsAll : kind == '1' ? kDirsNone : Join(SelectedShares(page, found.shares, true));
        const FieldCheck user = ReadTextField(page, "name", kFieldSize, kFieldSize - 1, "User");
        const FieldCheck pass = ReadTextField(page, "pass", kFieldSize, kFieldSize - 1, "Password");
        error_note = !user.error.empty() ? user.error : pass.error;
        // The shares whose scanning the save turns on or off; a new stored
        // account changes how every share is read.
        const std::string old_dirs = profile.Read(settings::kStationDirs, section);
        const std::vector<std::string> old_list = IsListPolicy(old_dirs) ? SplitList(old_dirs, kMaxListEntries)
                                                                         : std::vector<std::string>();
        const std::vector<std::string> new_list = IsListPolicy(dirs) ? SplitList(dirs, kMaxListEntries)
                                                                     : std::vector<std::string>();
        const bool account_changes = !user.value.empty() || !pass.value.empty();
        std::vector<std::string> touched;
        for (const std::string& share : found.shares) {
            const bool before = old_dirs == kDirsAll || Contains(old_list, share);
            const bool after = dirs == kDirsAll || Contains(new_list, share);
            if (account_changes || before != after) touched.push_back(share);
        }
        // A save that changes nothing stored needs no right; one that adds
        // the station's section does.
        const bool changes = !touched.empty() || old_dirs != dirs || !StationSectionExists(profile, name);
        if (error_note.empty() && changes) {
            error_note = AuthorizeStationChange(page, state, name, touched);
        }
        if (error_note.empty()) {
            StationSettingsUpdate update;
            update.dirs = dirs;
            update.always_write_dirs = true;
            // The stored account is not shown here, so an empty box keeps it
            // (as an empty password box does): a Save that only changes the
            // shares must not wipe the administrator's account.
            if (!user.value.empty()) update.user = user.value;
            if (!pass.value.empty()) update.password = pass.value;
            WriteStationSettings(profile, name, update);
            saved_note = "The settings of " + name + " were saved.";
        }
    }

    WriteDocumentHead(page, {PageTitle(PageKind::kAdmin), {}, true, kCheckScripts});
    WriteStandardBodyTag(page);
    page.Append("<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"3\" bgcolor=\"#ECE7D8\"><tr>\n"
                "<td width=\"55\"><a href=\"f_help.html\"><img src=\"../img/morvane_logo1.gif\" width=\"55\" "
                "height=\"45\" border=\"0\" alt=\"Morvane\"></a></td>\n"
                "<td width=\"55\" align=\"center\"><a href=\"index.html\"><img src=\"../img/tovak.ico\" width=\"32\" "
                "height=\"32\" border=\"0\" alt=\"Tovak\"></a></td>\n"
                "<td><font face=\"Verdana\" size=\"2\"><b>TOVAK</b> file search for your LAN</font></td>\n"
                "<td align=\"right\"><font face=\"Verdana\" size=\"1\"><a href=\"index.html\">Search</a>&nbsp;&nbsp;"
                "<a href=\"sadmin.html\">Administration</a></font></td>\n</tr></table>\n");
    page.Append("<font face=\"Verdana\" size=\"4\" color=\"0000FF\">Administration for " +
                HtmlText(usable ? name : host) + "</font><br>\n");
    if (!usable) {
        page.Append("<font face=\"Verdana\" size=\"2\" color=\"#820000\">The name this computer's address looks up "
                    "to is not a computer name; its shares cannot be chosen here.</font>\n");
        WriteStationChoice(page, "fstation", std::string());
        WriteDocumentEnd(page);
        return;
    }
    if (!error_note.empty()) {
        page.Append("<font face=\"Verdana\" size=\"1\" color=\"#820000\" role=\"alert\">" + HtmlText(error_note) +
                    "</font><br>\n");
    } else if (!saved_note.empty()) {
        page.Append("<font face=\"Verdana\" size=\"1\" role=\"status\">" + HtmlText(saved_note) + "</font><br>\n");
    }
    const std::string dirs = profile.Read(settings::kStationDirs, section);
    const std::vector<std::string> listed = IsListPolicy(dirs) ? SplitList(dirs, kMaxListEntries)
                                                               : std::vector<std::string>();
    page.Append("<form method=\"post\" name=\"f\" action=\"admin.html\">\n<font face=\"Verdana\" size=\"1\">");
    // Who may change the station: the administrator, or an account its
    // server lets open the administrative share or the shares changed.
    page.Append("<label>Station: <input class=\"input\" type=\"text\" name=\"station\" size=\"20\" maxlength=\"99\" "
                "value=\"" + AttributeValue(name) + "\"></label><br>\n");
    if (AdministratorLoggedIn(page.GetSession(), profile)) {
        page.Append("You are logged in as the administrator.<br>\n");
    } else {
        page.Append("To save, an account that may open the station's administrative share (ADMIN$) or the shared "
                    "folders you change:<br>\n<label>Account (DOMAIN\\name or name): <input class=\"input\" "
                    "type=\"text\" name=\"admin_account\" size=\"20\" maxlength=\"104\" autocomplete=\"username\" "
                    "value=\"\"></label> <label>Its password: <input class=\"input\" type=\"password\" "
                    "name=\"admin_pass\" size=\"20\" autocomplete=\"current-password\" value=\"\"></label><br>\n");
    }
    page.Append("The account the scan uses for this station:<br>\n");
    // The stored account name is not shown to whoever sits at the computer.
    page.Append("User: <input class=\"input\" type=\"text\" name=\"name\" size=\"20\" maxlength=\"99\" value=\"\"> "
                "Password: <input class=\"input\" type=\"password\" name=\"pass\" size=\"20\" maxlength=\"99\" "
                "value=\"\"><br>\n");
    page.Append("Scanning: <input type=\"radio\" name=\"scan_type\" value=\"0\"" +
                std::string(dirs == kDirsAll ? " checked" : "") +
                " OnClick=\"setAllChecks();\">All available drives <input type=\"radio\" name=\"scan_type\" "
                "value=\"1\"" +
                std::string(dirs == kDirsNone ? " checked" : "") +
                " OnClick=\"clearChecks();\">Nothing <input type=\"radio\" name=\"scan_type\" value=\"2\"" +
                std::string(dirs != kDirsAll && dirs != kDirsNone ? " checked" : "") +
                " OnClick=\"setOneCheck();\">According to list:</font>\n");
    page.Append("<table border=\"0\" cellspacing=\"1\" cellpadding=\"3\" bgcolor=\"#999999\">\n");
    HeadingRow(page, {"Shared folder:", "Available for scan"});
    for (const std::string& share : found.shares) {
        const bool checked = dirs == kDirsAll || Contains(listed, share);
        page.Append("<tr>" + Cell(HtmlText(share)) + "<td bgcolor=\"#FFFFFF\"><input type=\"checkbox\" name=\"sel" +
                    AttributeValue(share) + "\" value=\"ON\"" + (checked ? " checked" : "") +
                    " OnClick=\"document.forms.f.scan_type[isAllChecks() ? 0 : isAllClear() ? 1: 2].checked=true;\">"
                    "</td></tr>\n");
    }
    page.Append("</table><br>\n<input type=\"button\" value=\"Save\" OnClick=\"document.forms.f.proc.value='1';"
                "document.forms.f.submit();\"> <input type=\"button\" value=\"Reset\" "
                "OnClick=\"document.forms.f.submit();\">\n" +
                HiddenField("proc", "0") + "</form>\n");
    WriteDocumentEnd(page);
}

}  // namespace tovak
