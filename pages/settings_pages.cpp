// The settings pages of the administration area: general preferences
// (f_general.html), notifications (f_notifications.html) and the mail server
// with its test mail (f_mailserver.html). A Save writes only the keys of its
// own form, in one update of Tovak.ini, and only those whose value changed;
// a value that cannot be stored as typed is refused with a message.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/logs.h"
#include "base/service_state.h"
#include "cluster/clickhouse_client.h"
#include "http/html_page.h"
#include "http/login.h"
#include "mail/notification_mail.h"
#include "pages/admin_forms.h"
#include "pages/page_builders.h"
#include "pages/page_escaping.h"
#include "pages/page_framework.h"
#include "scanning/station_settings.h"
#include "search/share_visibility.h"

namespace tovak {

namespace {

// The text boxes for the extensions, the mask and the cluster address repeat this limit as
// maxlength 1023; change them together.
constexpr size_t kValueMax = 1023;       // what one stored value holds
// The boxes for the administrator's name and password repeat this limit as maxlength 19. The
// browser's limit is a convenience; the check that counts is the one made when the form is read.
constexpr size_t kAdminAccountMax = 19;  // administrator name and password
constexpr const char* kFormTooLong = "form too long, not saved";

using KeyValues = std::vector<Profile::KeyValue>;

// Reads text fields into `values`, gathering the first refusal in *error.
struct FormReader {
    // Borrowed, not copied: the reader must not outlive the page it reads from.
    const HtmlPage& page;
    // Collected here and written by the caller in a single WriteStrings call. Nothing in this type
    // touches the settings file.
    KeyValues values;
    // Reading goes on after a refusal, so values may hold entries while this is set. The caller
    // must test it before writing, or a form would be stored in part.
    std::string error;

    // Stores the field's value (system text, or as sent with `raw`) under
    // `key`; a missing field writes nothing.
    void WriteText(const char* field, const settings::Key& key, size_t read_size, size_t max_bytes,
                   const char* label, bool raw = false) {
        // The last argument is the opposite of raw: it asks for the conversion to system text. The
        // same flag picks check.raw or check.value below, so the two must stay in step.
        const FieldCheck check = ReadTextField(page, field, read_size, max_bytes, label, !raw);
        // A field that was posted empty is not dropped here, unlike in WritePassword: clearing a
        // text box is a way to clear its key.
        if (!check.present) return;
        if (!check.error.empty()) {
            if (error.empty()) error = check.error;
            return;
        }
        values.push_back(Profile::Assign(key, raw ? check.raw : check.value));
    }
    // A password: an empty box keeps the stored one.
    void WritePassword(const char* field, const settings::Key& key, size_t read_size, size_t max_bytes,
                       const char* label) {
        const FieldCheck check = ReadTextField(page, field, read_size, max_bytes, label);
        // The pages write their password boxes empty and do not send the stored password to the
        // browser. An untouched box therefore comes back empty and must not overwrite the stored
        // value.
        if (!check.present || check.value.empty()) return;
        if (!check.error.empty()) {
            if (error.empty()) error = check.error;
            return;
        }
        values.push_back(Profile::Assign(key, check.value));
    }
    // A field that was not posted reads as an empty text, the same as one posted empty. Callers
    // that must tell the two apart ask page.GetParam(field) first.
    std::string Field(const char* field, size_t size) const {
        std::string value;
        page.GetParam(field, &value, size);
        return value;
    }
    // A check box: "1" when posted "on".
    void WriteSwitch(const char* field, const settings::Key& key) {
        // An unticked box is not posted at all, so its absence means "0". For the same reason a
        // form that arrived cut short would turn switches off, which is why SaveRequested refuses
        // such a form before any field is read.
        values.push_back(Profile::Assign(key, Field(field, 5) == "on" ? "1" : "0"));
    }
    void WriteNumber(const settings::Key& key, int value) {
        values.push_back(Profile::Assign(key, std::to_string(value)));
    }
    // A whole number within the key's bounds, else an error naming `label`
    // (and `unit`). A field that is not posted keeps the stored value
    // unless it is `required`.
    void WriteBoundedNumber(const char* field, const settings::Key& key, const char* label, const char* unit = "",
                            bool required = false) {
        if (!required && !page.GetParam(field)) return;
        const std::string text = Field(field, 5);
        // Signs, blanks and trailing letters are refused, not skipped: "-1", " 3" and "2x" are no
        // whole numbers here.
        const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        // One below the lower bound serves as the mark for a refused value. For a key bounded 1 to
        // 8, "2x" has a character that is no digit and gives 0, which the next test refuses, while
        // "5" gives 5 and is stored. An empty box is refused in the same way.
        const int value = digits ? ClampedNumber(text, key.min, key.max, key.min - 1) : key.min - 1;
        if (value < key.min) {
            if (error.empty()) {
                error = std::string(label) + " must be a whole number from " + std::to_string(key.min) + " to " +
                        std::to_string(key.max) + unit;
            }
            return;
        }
        WriteNumber(key, value);
    }
    void Write(const settings::Key& key, std::string value) { values.push_back(Profile::Assign(key, std::move(value))); }
};

// A kind chosen by the first character of a field: 0, 1 or 2, else 0.
int ScheduleKind(const std::string& text) {
    // The first character alone decides: "2" gives 2, "17" gives 1, and "", "x" or "3" give 0, the
    // manual kind.
    return !text.empty() && (text[0] == '1' || text[0] == '2') ? text[0] - '0' : 0;
}

// The form fields and the settings keys of one schedule, so that WriteSchedule can serve the scan
// schedule and the schedule of the error mails alike. The form has separate hour and minute boxes
// for daily and weekly, but there is one stored hour and one stored minute for both.
struct ScheduleFields {
    const char* type_field;
    const char* daily_h;
    const char* daily_m;
    const char* weekly_h;
    const char* weekly_m;
    const char* day_field;
    const settings::Key& type_key;
    const settings::Key& h_key;
    const settings::Key& m_key;
    const settings::Key& day_key;
};

// Reads the schedule fields and writes type, then hour and minute of the
// chosen kind (manual: 0 and 0), then for weekly the day; out-of-range
// numbers are stored as 0.
void WriteSchedule(FormReader& form, const ScheduleFields& fields, int* type, int* day, int* hour, int* minute) {
    *type = ScheduleKind(form.Field(fields.type_field, 20));
    *hour = 0;
    *minute = 0;
    // The boxes of the kind that was not chosen are ignored, whatever they hold. Type "2" with 22,
    // 30 and day 4 stores hour 22, minute 30 and day 4, which DaySelect shows as Fri; an hour of
    // 25 would be stored as 0.
    if (*type == 1) {
        *hour = ClampedNumber(form.Field(fields.daily_h, 20), 0, 23, 0);
        *minute = ClampedNumber(form.Field(fields.daily_m, 20), 0, 59, 0);
    } else if (*type == 2) {
        *hour = ClampedNumber(form.Field(fields.weekly_h, 20), 0, 23, 0);
        *minute = ClampedNumber(form.Field(fields.weekly_m, 20), 0, 59, 0);
        *day = ClampedNumber(form.Field(fields.day_field, 20), 0, 6, 0);
    }
    form.WriteNumber(fields.type_key, *type);
    form.WriteNumber(fields.h_key, *hour);
    form.WriteNumber(fields.m_key, *minute);
    // The day is left alone for manual and daily, so the stored one is still there when the
    // schedule goes back to weekly.
    if (*type == 2) form.WriteNumber(fields.day_key, *day);
}

// Pads to two places for the time boxes: 7 gives "07" and 23 gives "23". The buffer has room for
// any int, since the longest takes 11 characters and the closing zero.
std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02i", value);
    return text;
}

// A settings page sends the work area to the scan page while work runs.
bool SendToScanPageWhileRunning(HtmlPage& page, ServiceState& state, PageKind kind) {
    // True means that a whole document has been written, so the caller must return at once. The
    // pages call this before they look at any save, hence no form is stored while work runs.
    if (state.scan_state != 1) return false;
    WriteDocumentHead(page, {PageTitle(kind), {}, false, {}});
    page.Append("<body>\n");
    WriteNavigationForm(page, NavigationForm::kFscanRescan);
    // The form must stand in the document before this script, because the script runs as soon as
    // the browser reaches it and submits the form by its name.
    page.Append("<script language=\"JavaScript\">document.forms.fscan.submit();</script>\n");
    WriteDocumentEnd(page);
    return true;
}

// Whether a save was asked; a form that reached us without its last field
// (cut by the request size limit) is refused with a note instead.
bool SaveRequested(const HtmlPage& page, const char* first_field, std::string* note) {
    if (!CommandAllowed(page)) return false;
    // CommandFields puts SAVE at the end of the form. If an early field arrived and SAVE did not,
    // the end was lost; if neither arrived, this is a plain visit and no note is due. The field
    // passed as first_field must be one the browser always posts, so the pages name text fields
    // and not check boxes.
    if (!page.GetParam("SAVE")) {
        if (page.GetParam(first_field)) *note = kFormTooLong;
        return false;
    }
    // The Reset button posts the form with SAVE at "0", which counts as no save: the page is then
    // drawn again from the stored settings.
    return CommandRequested(page, "SAVE", "1");
}

// The note is escaped here, so callers pass plain text. An empty note writes nothing, not even the
// line break.
void WriteNote(HtmlPage& page, const std::string& note) {
    if (note.empty()) return;
    page.Append("<font face=\"Verdana\" size=\"1\" color=\"#820000\"><b>" + HtmlText(note) + "</b></font><br>\n");
}

// What a screen reader says for a field of the settings pages, whose
// visible labels stand in the cells beside the fields (the radio buttons by
// their value).
std::string AriaLabel(std::string_view name, int value = -1) {
    // The radio buttons of a group share one name and are told apart by value; the other fields
    // use -1. The labels go into the attribute unescaped, so an entry must not contain a double
    // quote.
    static const struct {
        const char* name;
        int value;
        const char* label;
    } kLabels[] = {
        {"path", -1, "Path to DB files"}, {"cache", -1, "Index files cache in Mb"}, {"ext", -1, "Extensions"},
        {"scan_type", 0, "Manual"}, {"scan_type", 1, "Daily"}, {"scan_type", 2, "Weekly"},
        {"1h", -1, "Daily at hour"}, {"1m", -1, "Daily at minute"}, {"schday", -1, "Weekly each day"},
        {"2h", -1, "Weekly at hour"}, {"2m", -1, "Weekly at minute"},
        {"reen_start", -1, "start with Tovak service start"},
        {"reen_scan", -1, "start with scanning process start"},
        {"auto_add_station", -1, "automaticaly add new station with re-enumerating"},
        {"scan_workers", -1, "Stations scanned at once"},
        {"scan_listings", -1, "Folder listings at once per station"},
        {"scan_policy", 0, "Do not scan this station"}, {"scan_policy", 1, "Scan all available shared folders"},
        {"scan_policy", 2, "Scan shared folders according to mask"}, {"bymask", -1, "Mask for new stations"},
        {"logname", -1, "Administration login name"}, {"logpassword", -1, "Administration login password"},
        {"log_service", -1, "Log service"}, {"log_mails", -1, "Log mails"}, {"log_access", -1, "Log access"},
        {"log_scan", -1, "Log scan"}, {"log_error", -1, "Log error"},
        {"scan_enable", -1, "Enable scan log notification"}, {"recipients", -1, "Scan log recipients"},
        {"err_scan_enable", -1, "Enable errors and warnings log notification"},
        {"err_scan_type", 0, "immediately when error or warning occurs"}, {"err_scan_type", 1, "daily"},
        {"err_scan_type", 2, "weekly"}, {"err_1h", -1, "daily at hour"}, {"err_1m", -1, "daily at minute"},
        {"err_schday", -1, "weekly each day"}, {"err_2h", -1, "weekly at hour"}, {"err_2m", -1, "weekly at minute"},
        {"err_shdl_scan", -1, "with scanning process done"}, {"err_emtlg", -1, "Do not send empty log"},
        {"err_recipients", -1, "Errors log recipients"},
        {"address", -1, "From address"}, {"prefix", -1, "Email prefix"}, {"hostname", -1, "SMTP Host name"},
        {"port", -1, "SMTP Port"}, {"username", -1, "User Name"}, {"password", -1, "Password"},
        {"tstmlto", -1, "To"}, {"tstmlsubject", -1, "Subject"}, {"tstmlmessage", -1, "Message"},
        {"tstmllog", -1, "Mail log"},
        {"cluster_url", -1, "Cluster front address"}, {"cluster_name", -1, "Cluster name"},
        {"cluster_site", -1, "This site"}, {"cluster_user", -1, "Cluster user"},
    };
    // Both name and value must match. A field without an entry gets no attribute, so a new field
    // needs its line in the table above to be announced. The result starts with a blank because
    // callers append it straight after another attribute.
    for (const auto& entry : kLabels) {
        if (name == entry.name && value == entry.value) return std::string(" aria-label=\"") + entry.label + "\"";
    }
    return {};
}

// The value is escaped here and must come as page text. The name, size and extra attributes are
// inserted as they stand and have to be literals from the code; extra starts with its own blank.
std::string TextBox(const char* name, const std::string& value, const char* size, const char* extra = "") {
    return std::string("<input class=\"input\" type=\"text\" name=\"") + name + "\" size=\"" + size + "\" value=\"" +
           AttributeValue(value) + "\"" + extra + AriaLabel(name) + ">";
}

// Buttons with the same name form one group, of which the browser posts the chosen value. That
// value is also what AriaLabel uses to find the button's label.
std::string Radio(const char* name, int value, bool checked) {
    return std::string("<input type=\"radio\" name=\"") + name + "\" value=\"" + std::to_string(value) + "\"" +
           (checked ? " checked" : "") + AriaLabel(name, value) + ">";
}

// No value attribute is given, so a ticked box is posted as "on". WriteSwitch and the
// notifications page both compare with exactly that text.
std::string CheckBox(const char* name, bool checked) {
    return std::string("<input type=\"checkbox\" name=\"") + name + "\"" + (checked ? " checked" : "") +
           AriaLabel(name) + ">";
}

// Days count from 0 for Mon to 6 for Sun, the same range that WriteSchedule accepts. A stored day
// outside it selects no option, and the browser then shows the first one.
std::string DaySelect(const char* name, int day) {
    static const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    std::string html = std::string("<select class=\"input\" name=\"") + name + "\"" + AriaLabel(name) + ">";
    for (int i = 0; i < 7; ++i) {
        html += "<option value=\"" + std::to_string(i) + "\"" + (i == day ? " selected" : "") + ">" + kDays[i] +
                "</option>";
    }
    return html + "</select>";
}

// Both arguments are finished HTML and are not escaped here; text from settings must have been
// escaped by TextBox, HtmlText or AttributeValue before.
std::string Row(const std::string& key_html, const std::string& value_html) {
    return "<tr><td bgcolor=\"#ECE7D8\" valign=\"top\"><font face=\"Verdana\" size=\"1\">" + key_html +
           "</font></td><td bgcolor=\"#FFFFFF\"><font face=\"Verdana\" size=\"1\">" + value_html +
           "</font></td></tr>\n";
}

// Opens the table and leaves it open: the page appends its rows and then the closing tag itself.
const char* kTableStart = "<table width=\"100%\" border=\"0\" cellspacing=\"1\" cellpadding=\"3\" bgcolor=\"#999999\">\n";

// Neither button submits by itself; the script does. Save first sets the hidden SAVE field to 1,
// so the named form must contain the fields of CommandFields. Reset submits with SAVE still at 0
// and thereby fetches the stored values again instead of restoring them in the browser.
std::string Buttons(const char* form) {
    return std::string("<input type=\"button\" value=\"Save\" OnClick=\"document.forms.") + form +
           ".SAVE.value='1';document.forms." + form + ".submit();\"> <input type=\"button\" value=\"Reset\" "
           "OnClick=\"document.forms." + form + ".submit();\"><br>\n";
}

// A stored number as the scan uses it: the nearest bound when outside.
int ReadInBounds(Profile& profile, const settings::Key& key) {
    // For a key bounded 1 to 8 a stored 20 is shown as 8 and a stored 0 as 1. The file itself
    // keeps its number until the form is saved.
    return std::clamp(profile.ReadInt(key), key.min, key.max);
}

// The hidden command fields; SAVE comes last in the form.
std::string CommandFields() {
    return HiddenField("RESCAN", "0") + HiddenField("REENUMERATE", "0") + HiddenField("SAVE", "0");
}


}  // namespace

// The General page's form read into the keys it saves (the schedule, the
// scan and new-station choices, the administrator's account, the log
// switches), or the first value that cannot be stored in form.error.
FormReader ReadGeneralForm(const HtmlPage& page, Profile& profile) {
    // The database path box is read-only and never written back.
    FormReader form{page, {}, {}};
    // This field is required: a form without it is refused, while the two scan numbers further
    // down may be missing. The unit goes to the end of the message, as in "from 0 to 9 Mb" for a
    // key with these bounds.
    form.WriteBoundedNumber("cache", settings::kIndexFilesCache, "Index files cache", " Mb", true);
    // Stored as sent, without the conversion to system text; the mask below is treated the same
    // way. WriteGeneralPreferences relies on this when it shows both without converting them back.
    form.WriteText("ext", settings::kExtensions, 2048, kValueMax, "Extensions", true);
    // The day starts from the stored value because WriteSchedule sets it for a weekly schedule
    // alone.
    int type = 0, day = profile.ReadInt(settings::kScheduleDay), hour = 0, minute = 0;
    WriteSchedule(form, {"scan_type", "1h", "1m", "2h", "2m", "schday", settings::kScheduleType, settings::kScheduleHour,
                        settings::kScheduleMinute, settings::kScheduleDay},
                 &type, &day, &hour, &minute);
    form.WriteSwitch("reen_start", settings::kEnumerateAtStart);
    form.WriteSwitch("reen_scan", settings::kEnumerateWithScan);
    form.WriteSwitch("auto_add_station", settings::kAutoAddStations);
    form.WriteBoundedNumber("scan_workers", settings::kScanWorkers, "Stations scanned at once");
    form.WriteBoundedNumber("scan_listings", settings::kScanListingsPerStation, "Folder listings per station");
    const std::string policy = form.Field("scan_policy", 20);
    // The first character of the posted value picks one of the three stored words. A missing or
    // unknown choice stores an empty text, which the page later shows as "Do not scan this
    // station".
    const char* policy_text = policy.empty()       ? ""
                              : policy[0] == '0' ? kDirsNone
                              : policy[0] == '1' ? kDirsAll
                              : policy[0] == '2' ? kDirsByMask
                                                 : "";
    form.Write(settings::kNewStationPolicy, policy_text);
    form.WriteText("bymask", settings::kNewStationMask, 2048, kValueMax, "Mask", true);
    // The posted text is parsed and its rule name written back, so the file receives a name that
    // VisibilityRuleName produces and not the text of the request. A form without this field
    // leaves the stored rule alone.
    if (page.GetParam("share_visibility")) {
        form.Write(settings::kShareVisibility,
                   VisibilityRuleName(ParseVisibilityRule(form.Field("share_visibility", 20), VisibilityRule::kAccount)));
    }
    form.WriteText("logname", settings::kAdminUser, 256, kAdminAccountMax, "Administrator name");
    form.WritePassword("logpassword", settings::kAdminPassword, 256, kAdminAccountMax, "Administrator password");
    const std::string cluster_url = form.Field("cluster_url", 1024);
    EngineAddress cluster_address;
    std::string cluster_error;
    // An empty address is accepted, since it is how the cluster is switched off. Any other one
    // must parse; the parsed parts are not used here, and the text itself is what gets stored. The
    // test on form.error keeps an earlier refusal as the one that is shown.
    if (!cluster_url.empty() && !ParseEngineUrl(cluster_url, &cluster_address, &cluster_error) &&
        form.error.empty()) {
        form.error = "Cluster address: " + cluster_error;
    }
    // This adds the address to the values even if it was just refused. That is harmless because
    // the error set above stops the whole save.
    form.WriteText("cluster_url", settings::kClusterUrl, 1024, kValueMax, "Cluster address");
    form.WriteText("cluster_name", settings::kClusterName, 256, 255, "Cluster name");
    form.WriteText("cluster_site", settings::kClusterSite, 256, 255, "Site name");
    form.WriteText("cluster_user", settings::kClusterUser, 256, 255, "Cluster user");
    form.WritePassword("cluster_password", settings::kClusterPassword, 256, 255, "Cluster password");
    form.WriteSwitch("log_access", settings::kLogAccess);
    form.WriteSwitch("log_error", settings::kLogError);
    form.WriteSwitch("log_scan", settings::kLogScan);
    form.WriteSwitch("log_service", settings::kLogService);
    form.WriteSwitch("log_mails", settings::kLogMails);
    // Nothing on the page offers a time-out; it is written only when posted.
    if (page.GetParam("tout") || page.GetParam("timeout")) {
        form.Write(settings::kTimeout, form.Field("tout", 100) + form.Field("timeout", 5));
    }
    return form;
}

// The page: the saved settings in their boxes, with the note of the request.
void WriteGeneralPreferences(HtmlPage& page, ServiceState& state, const std::string& note) {
    // Everything below is read from the settings and not from the request. After a successful save
    // the page therefore shows what was stored, and after a refusal it shows the old values
    // together with the note.
    Profile& profile = state.main_profile;
    const std::string db_path = profile.ReadOr(settings::kDatabasePath, state.program_folder + "\\DB Files\\");
    const int cache = profile.ReadInt(settings::kIndexFilesCache);
    const int type = profile.ReadInt(settings::kScheduleType);
    const int day = profile.ReadInt(settings::kScheduleDay);
    // One stored time fills both the daily and the weekly boxes. After a change from daily 06:30
    // to weekly, the weekly boxes already show 06 and 30.
    const std::string hour = TwoDigits(profile.ReadInt(settings::kScheduleHour));
    const std::string minute = TwoDigits(profile.ReadInt(settings::kScheduleMinute));
    std::string policy = profile.Read(settings::kNewStationPolicy);
    // Anything but the two other known policies counts as "do not scan", including the empty text
    // that ReadGeneralForm may store. This way exactly one of the three radio buttons is ticked.
    if (policy != kDirsAll && policy != kDirsByMask) policy = kDirsNone;
    // The switches of this page are stored as 1 or 0, as WriteSwitch writes them; another number
    // shows as unticked.
    auto on = [&](const settings::Key& key) { return profile.ReadInt(key) == 1; };

    WriteDocumentHead(page, {PageTitle(PageKind::kGeneral), {}, true, {}});
    WriteStandardBodyTag(page);
    page.Append("<form method=\"post\" name=\"fgen\" action=\"f_general.html\">\n");
    page.Append("<font face=\"Verdana\" size=\"2\"><b>General preferences</b></font><br>\n");
    WriteNote(page, note);
    page.Append(kTableStart);
    page.Append(Row("<b>Key name:</b>", "<b>Value:</b>"));
    // The box is read-only and for information. Its field still has a use: it is posted with the
    // form, and SaveRequested takes it as the sign that the form arrived.
    page.Append(Row("Path to DB files:", "<input class=\"input\" type=\"text\" name=\"path\" style=\"width: 100%\" "
                                         "aria-label=\"Path to DB files\" readonly value=\"" +
                                             AttributeValue(PageTextFromSystem(db_path)) + "\">"));
    page.Append(Row("Index files cache<br>(recommend 0, 1 or 2)",
                    TextBox("cache", std::to_string(cache), "20", " maxlength=\"4\"") + " Mb"));
    // Shown without PageTextFromSystem because this value was stored as sent. The account and
    // cluster names below were stored as system text and have to be converted back.
    page.Append(Row("Extensions:", TextBox("ext", profile.Read(settings::kExtensions), "38", " maxlength=\"1023\"")));
    // "Manual" is ticked for every type other than 1 and 2, so an unknown stored number still
    // leaves one button chosen.
    page.Append(Row("Scanning schedule:",
                    Radio("scan_type", 0, type != 1 && type != 2) + " Manual<br>" + Radio("scan_type", 1, type == 1) +
                        " Daily at " + TextBox("1h", hour, "2", " maxlength=\"2\"") + "h " +
                        TextBox("1m", minute, "2", " maxlength=\"2\"") + "m<br>" + Radio("scan_type", 2, type == 2) +
                        " Weekly each " + DaySelect("schday", day) + " at " +
                        TextBox("2h", hour, "2", " maxlength=\"2\"") + "h " +
                        TextBox("2m", minute, "2", " maxlength=\"2\"") + "m"));
    page.Append(Row("Auto Re-Enumerating:",
                    CheckBox("reen_start", on(settings::kEnumerateAtStart)) +
                        " start with Tovak service start<br>" +
                        CheckBox("reen_scan", on(settings::kEnumerateWithScan)) +
                        " start with scanning process start<br>" +
                        CheckBox("auto_add_station", on(settings::kAutoAddStations)) +
                        " automaticaly add new station with re-enumerating"));
    // The bounds in the text come from the keys themselves, the same ones WriteBoundedNumber
    // checks against, so a changed bound shows up here without further editing.
    page.Append(Row("Scan side by side:",
                    TextBox("scan_workers", std::to_string(ReadInBounds(profile, settings::kScanWorkers)), "3",
                            " maxlength=\"2\"") +
                        " stations at once (" + std::to_string(settings::kScanWorkers.min) + " to " +
                        std::to_string(settings::kScanWorkers.max) + ")<br>" +
                        TextBox("scan_listings", std::to_string(ReadInBounds(profile, settings::kScanListingsPerStation)),
                                "3", " maxlength=\"2\"") +
                        " folder listings at once per station (" +
                        std::to_string(settings::kScanListingsPerStation.min) + " to " +
                        std::to_string(settings::kScanListingsPerStation.max) + ")"));
    // The link inside this row sets APPLYMASK and submits the same form with SAVE at 0.
    // BuildGeneralPage then applies the mask and stores none of the other fields. Returning false
    // keeps the browser from following "#".
    page.Append(Row("scan options for new station:",
                    Radio("scan_policy", 0, policy == kDirsNone) + "Do&nbsp;not&nbsp;scan&nbsp;this&nbsp;station<br>" +
                        Radio("scan_policy", 1, policy == kDirsAll) +
                        "Scan&nbsp;all&nbsp;available&nbsp;shared&nbsp;folders<br>" +
                        Radio("scan_policy", 2, policy == kDirsByMask) +
                        "Scan&nbsp;shared&nbsp;folders&nbsp;according&nbsp;to&nbsp;mask&nbsp;" +
                        TextBox("bymask", profile.Read(settings::kNewStationMask), "40", " maxlength=\"1023\"") +
                        " <a href=\"#\" OnClick=\"document.forms.fgen.APPLYMASK.value='1';document.forms.fgen.submit();"
                        "return false;\">save&nbsp;and&nbsp;apply&nbsp;to&nbsp;all&nbsp;stations</a>" +
                        HiddenField("APPLYMASK", "0")));
    {
        // The stored text is parsed with the same default rule as on saving, so the selected
        // option is the rule that a save of the unchanged form would write.
        const VisibilityRule rule =
            ParseVisibilityRule(profile.Read(settings::kShareVisibility), VisibilityRule::kAccount);
        std::string options;
        for (const VisibilityRule each : {VisibilityRule::kAccount, VisibilityRule::kPrivate, VisibilityRule::kPublic}) {
            options += std::string("<option value=\"") + VisibilityRuleName(each) + "\"" + (each == rule ? " selected" : "") +
                       ">" + HtmlText(VisibilityRuleText(each)) + "</option>";
        }
        page.Append(Row("Visibility of shares:",
                        "<select class=\"input\" name=\"share_visibility\" aria-label=\"Visibility of shares\">" +
                            options +
                            "</select><br>for shares without a choice on stations without a rule of their own "
                            "(the station pages set both)"));
    }
    // The name is sent to the browser but the password is not: its box is empty, and left empty it
    // changes nothing.
    page.Append(Row("Administration login",
                    "name: " +
                        TextBox("logname", PageTextFromSystem(profile.Read(settings::kAdminUser)), "20",
                                " maxlength=\"19\"") +
                        " password: <input class=\"input\" type=\"password\" name=\"logpassword\" size=\"20\" "
                        "maxlength=\"19\" value=\"\"" + AriaLabel("logpassword") + ">"));
    // As with the administrator's account, the password box is empty whatever is stored. The
    // placeholders describe what an empty front address and an empty site name stand for; they are
    // not posted as values.
    page.Append(Row("Search across sites<br>(ClickHouse cluster)",
                    "front address: " +
                        TextBox("cluster_url", PageTextFromSystem(profile.Read(settings::kClusterUrl)), "38",
                                " maxlength=\"1023\" placeholder=\"http://10.0.0.5:8123/ (empty: off)\"") +
                        "<br>cluster: " +
                        TextBox("cluster_name", PageTextFromSystem(profile.Read(settings::kClusterName)), "20",
                                " maxlength=\"255\"") +
                        " this site: " +
                        TextBox("cluster_site", PageTextFromSystem(profile.Read(settings::kClusterSite)), "20",
                                " maxlength=\"255\" placeholder=\"the computer name\"") +
                        "<br>user: " +
                        TextBox("cluster_user", PageTextFromSystem(profile.Read(settings::kClusterUser)), "20",
                                " maxlength=\"255\"") +
                        " password: <input class=\"input\" type=\"password\" name=\"cluster_password\" size=\"20\" "
                        "maxlength=\"255\" value=\"\" aria-label=\"Cluster password\">"));
    page.Append(Row("Logs enable", "service: " + CheckBox("log_service", on(settings::kLogService)) + " mails: " +
                                       CheckBox("log_mails", on(settings::kLogMails)) + " access: " +
                                       CheckBox("log_access", on(settings::kLogAccess)) + " scan: " +
                                       CheckBox("log_scan", on(settings::kLogScan)) + " error: " +
                                       CheckBox("log_error", on(settings::kLogError))));
    page.Append("</table><br>\n");
    page.Append(Buttons("fgen"));
    // These fields come after all others on purpose: SaveRequested recognizes a form that was cut
    // by the missing SAVE. A field added to the form belongs above this line.
    page.Append(CommandFields());
    page.Append("</form>\n");
    // Written after the closing tag because HTML does not allow one form inside another.
    WriteNavigationForm(page, NavigationForm::kFscanRescan);
    WriteDocumentEnd(page);
}

void BuildGeneralPage(HtmlPage& page, ServiceState& state) {
    // When access is refused nothing more is added to the page, and neither a command nor a save
    // of this request is carried out.
    if (!CheckAdminAccess(page, state)) return;
    Profile& profile = state.main_profile;
    if (!profile.SectionExists(kGeneralSection)) profile.Write(settings::kAdminUser, "");
    // Comes before the check for running work, so that a request which starts a scan can go on to
    // the scan page in the same answer.
    StartRequestedWork(page, state);
    if (SendToScanPageWhileRunning(page, state, PageKind::kGeneral)) return;
    std::string note;

    if (CommandRequested(page, "APPLYMASK", "1") && page.GetRawParam("bymask")) {
        // The mask is checked like a saved one, with the same limit, and passed on as sent. A
        // refused mask reaches no station and its message becomes the note.
        const FieldCheck mask = ReadTextField(page, "bymask", 2048, kValueMax, "Mask", false);
        if (mask.error.empty()) {
            SetMaskForAllStations(profile, mask.raw);
        } else {
            note = mask.error;
        }
    } else if (SaveRequested(page, "path", &note)) {
        // Reading the form changes nothing yet; the values wait in the reader until the tests
        // below have passed.
        const FormReader form = ReadGeneralForm(page, profile);
        // Taken before the write, because afterwards the profile already holds the new name and
        // password and there would be nothing to compare with.
        const std::string stamp_before = AccountStamp(profile);
        // One update of Tovak.ini for the whole form; the service then takes
        // the switches and schedules it keeps in memory from the file.
        if (!form.error.empty()) {
            // One refused field rejects the whole form, so the file keeps a consistent set of old
            // values.
            note = form.error;
        } else if (profile.WriteStrings(kGeneralSection, form.values)) {
            state.ReadLogSwitches(true);
            state.ReadScheduleSettings();
            // A new name or password ends every log-in made with the old
            // account but this page's own, which goes on under a new
            // identifier.
            std::string renewed;
            // The order of the two conditions matters: the log-in is renewed when the account
            // really changed, and an ordinary save leaves the session's identifier as it is. The
            // browser must receive the new identifier in this answer, or its next request would
            // come with the old one.
            if (AccountStamp(profile) != stamp_before &&
                KeepLogInAfterAccountChange(page.GetSession(), profile, &renewed)) {
                page.ReplaceSessionCookie(renewed);
            }
        } else {
            note = "The settings could not be written";
        }
    }
    WriteGeneralPreferences(page, state, note);
}

// Follows the same order as the general page: access, running work, save, then the page drawn from
// the settings. It reads its own fields because the check boxes and recipient lists are stored in
// another form there.
void BuildNotificationsPage(HtmlPage& page, ServiceState& state) {
    if (!CheckAdminAccess(page, state)) return;
    Profile& profile = state.main_profile;
    if (!profile.SectionExists(kGeneralSection)) profile.Write(settings::kAdminUser, "");
    if (SendToScanPageWhileRunning(page, state, PageKind::kNotifications)) return;
    std::string note;

    // The form begins with a check box, which is missing from the request when unticked. The
    // recipients area is posted even when empty and so shows reliably that the form arrived.
    if (SaveRequested(page, "recipients", &note)) {
        FormReader form{page, {}, {}};
        // The check boxes of this page are stored as posted, "on" or empty, and not as 1 and 0.
        // The function checked below tests for the same "on", so WriteSwitch must not be used for
        // these keys.
        form.Write(settings::kScanMailEnable, form.Field("scan_enable", 256));
        // Read without WriteText because the text is converted by RecipientsForStore before it is
        // stored. The errors are therefore gathered by hand, the first list's before the second's.
        const FieldCheck recipients = ReadTextField(page, "recipients", 256, kValueMax, "Recipients");
        const FieldCheck err_recipients = ReadTextField(page, "err_recipients", 256, kValueMax, "Recipients");
        form.error = !recipients.error.empty() ? recipients.error : err_recipients.error;
        form.Write(settings::kScanMailRecipients, RecipientsForStore(recipients.value));
        form.Write(settings::kErrorsEnable, form.Field("err_scan_enable", 256));
        form.Write(settings::kErrorsNotEmpty, form.Field("err_emtlg", 256));
        form.Write(settings::kErrorsAfterScan, form.Field("err_shdl_scan", 256));
        form.Write(settings::kErrorsRecipients, RecipientsForStore(err_recipients.value));
        int type = 0, day = profile.ReadInt(settings::kErrorsScheduleDay), hour = 0, minute = 0;
        // The same helper as for the scan schedule, with the err_ fields and keys. Type 0 means
        // "immediately" here instead of "manual", and the stored hour and minute are then 0.
        WriteSchedule(form, {"err_scan_type", "err_1h", "err_1m", "err_2h", "err_2m", "err_schday",
                            settings::kErrorsScheduleType, settings::kErrorsScheduleHour,
                            settings::kErrorsScheduleMinute, settings::kErrorsScheduleDay},
                     &type, &day, &hour, &minute);
        if (!form.error.empty()) {
            note = form.error;
        } else if (profile.WriteStrings(kGeneralSection, form.values)) {
            // The service keeps its schedules in memory, so they are read again after the file has
            // changed. This page has no log switches, hence nothing else needs a refresh.
            state.ReadScheduleSettings();
        } else {
            note = "The settings could not be written";
        }
    }

    // Read after the save, so the page shows the stored schedule and not the posted one.
    const int type = profile.ReadInt(settings::kErrorsScheduleType);
    const int day = profile.ReadInt(settings::kErrorsScheduleDay);
    const std::string hour = TwoDigits(profile.ReadInt(settings::kErrorsScheduleHour));
    const std::string minute = TwoDigits(profile.ReadInt(settings::kErrorsScheduleMinute));
    auto checked = [&](const settings::Key& key) { return profile.Read(key) == "on"; };
    // The text areas show the stored lists escaped; the browser posts back
    // exactly the text it shows.
    auto area = [&](const char* name, const settings::Key& key) {
        // Escaping comes last, after the list has been brought into its display form and converted
        // to page text. Escaped earlier, the character references would themselves go through
        // those steps.
        return std::string("<textarea class=\"input\" name=\"") + name + "\" cols=\"48\" rows=\"4\"" +
               AriaLabel(name) + ">" +
               HtmlText(PageTextFromSystem(RecipientsForShow(profile.Read(key)))) + "</textarea>";
    };

    WriteDocumentHead(page, {PageTitle(PageKind::kNotifications), {}, true, {}});
    WriteStandardBodyTag(page);
    page.Append("<form method=\"post\" name=\"fnotif\" action=\"f_notifications.html\">\n");
    page.Append("<font face=\"Verdana\" size=\"2\"><b>Notification preferences</b></font><br>\n");
    WriteNote(page, note);
    page.Append(kTableStart);
    page.Append(Row("<b>Action:</b>", "<b>Settings:</b>"));
    page.Append(Row("Scanning:", CheckBox("scan_enable", checked(settings::kScanMailEnable)) +
                                     "&nbsp;Enable scan log notification<br>Recipients:<br>" +
                                     area("recipients", settings::kScanMailRecipients)));
    // As on the general page, one stored time fills the daily and the weekly boxes, and a type
    // other than 1 or 2 ticks the first button.
    page.Append(Row("Errors:",
                    CheckBox("err_scan_enable", checked(settings::kErrorsEnable)) +
                        "&nbsp;Enable errors and warnings log notification<br>Schedule:<br>" +
                        Radio("err_scan_type", 0, type != 1 && type != 2) +
                        " immediately when error or warning occurs<br>" + Radio("err_scan_type", 1, type == 1) +
                        " daily, at " + TextBox("err_1h", hour, "2", " maxlength=\"2\"") + "h " +
                        TextBox("err_1m", minute, "2", " maxlength=\"2\"") + "m<br>" +
                        Radio("err_scan_type", 2, type == 2) + " weekly, each " + DaySelect("err_schday", day) +
                        " at " + TextBox("err_2h", hour, "2", " maxlength=\"2\"") + "h " +
                        TextBox("err_2m", minute, "2", " maxlength=\"2\"") + "m<br>" +
                        CheckBox("err_shdl_scan", checked(settings::kErrorsAfterScan)) +
                        "&nbsp;with scanning process done<br>" +
                        CheckBox("err_emtlg", checked(settings::kErrorsNotEmpty)) +
                        "&nbsp;Do not send empty log<br>Recipients:<br>" +
                        area("err_recipients", settings::kErrorsRecipients)));
    page.Append("</table><br>\n");
    page.Append(Buttons("fnotif"));
    page.Append(CommandFields());
    page.Append("</form>\n");
    WriteNavigationForm(page, NavigationForm::kFscanRescan);
    WriteDocumentEnd(page);
}

// Handles two separate commands on one form: Save stores the server settings, and Send mails a
// test. Send leaves SAVE at 0, so edits in the server boxes are not stored by it.
void BuildMailServerPage(HtmlPage& page, ServiceState& state) {
    if (!CheckAdminAccess(page, state)) return;
    Profile& profile = state.main_profile;
    if (SendToScanPageWhileRunning(page, state, PageKind::kMailServer)) return;
    std::string note;

    if (SaveRequested(page, "address", &note)) {
        FormReader form{page, {}, {}};
        form.WriteText("address", settings::kMailAddress, 256, 255, "From address");
        form.WriteText("prefix", settings::kMailPrefix, 256, 255, "Email prefix");
        form.WriteText("hostname", settings::kMailHost, 256, 255, "SMTP Host name");
        const std::string port = form.Field("port", 256);
        // 0 is no valid port and so can stand for "not a number from 1 to 65535". An empty box
        // passes this test and is stored empty, which also hides the test mail part below.
        if (!port.empty() && ClampedNumber(port, 1, 65535, 0) == 0) {
            form.error = "SMTP Port must be a number from 1 to 65535";
        } else if (!port.empty() && std::to_string(ClampedNumber(port, 1, 65535, 0)) != port) {
            // Refuses a port that is not written in its plain form, by turning the number back
            // into text: "025" would give 25 and then "25", which differs from what was typed. The
            // text that is stored is thus exactly the number it stands for.
            form.error = "SMTP Port must be a number from 1 to 65535";
        } else {
            form.Write(settings::kMailPort, port);
        }
        form.WriteText("username", settings::kMailUser, 256, 255, "User Name");
        // An empty box keeps the stored password, so the other mail settings can be changed
        // without typing it again.
        form.WritePassword("password", settings::kMailPassword, 256, 255, "Password");
        if (!form.error.empty()) {
            note = form.error;
        } else if (!profile.WriteStrings(kGeneralSection, form.values)) {
            note = "The settings could not be written";
        }
    }

    // These are the stored values after any save above. They fill the boxes and also decide
    // whether a test mail is offered.
    const std::string address = profile.Read(settings::kMailAddress);
    const std::string host = profile.Read(settings::kMailHost);
    const std::string port = profile.Read(settings::kMailPort);
    const std::string user = profile.Read(settings::kMailUser);
    // All plain boxes of this page share the limit of 255 that the save enforces, and all were
    // stored as system text, so the conversion back is done here once.
    auto box = [&](const char* name, const std::string& value, const char* size) {
        return TextBox(name, PageTextFromSystem(value), size, " maxlength=\"255\"");
    };

    WriteDocumentHead(page, {PageTitle(PageKind::kMailServer), {}, true, {}});
    WriteStandardBodyTag(page);
    page.Append("<form method=\"post\" name=\"fmail\" action=\"f_mailserver.html\">\n");
    page.Append("<font face=\"Verdana\" size=\"2\"><b>Mail Server preferences</b></font><br>\n"
                "<font face=\"Verdana\" size=\"1\">This mail server will be used to send all outgoing mail "
                "notifications from Tovak</font><br>\n");
    WriteNote(page, note);
    page.Append(kTableStart);
    page.Append(Row("<b>Key name:</b>", "<b>Value:</b>"));
    page.Append(Row("From address:", box("address", address, "32")));
    page.Append(Row("Email prefix:", box("prefix", profile.Read(settings::kMailPrefix), "64")));
    page.Append(Row("SMTP Host name:", box("hostname", host, "32")));
    page.Append(Row("SMTP Port:", box("port", port, "10")));
    page.Append(Row("User Name:", box("username", user, "32")));
    page.Append(Row("Password:", "<input class=\"input\" type=\"password\" name=\"password\" size=\"32\" "
                                 "maxlength=\"255\" value=\"\" aria-label=\"Password\">"));
    page.Append("</table><br>\n");
    page.Append(Buttons("fmail"));

    // A test needs at least a server, a port and a sender. Without them its fields are not
    // written, and a TESTMAIL command that arrives anyway is ignored because it is looked at
    // inside this block.
    if (!host.empty() && !port.empty() && !address.empty()) {
        std::string to, subject, message;
        page.GetParam("tstmlto", &to, 2048);
        page.GetParam("tstmlsubject", &subject, 2048);
        page.GetParam("tstmlmessage", &message, 2048);
        // The defaults replace empty fields before the mail is sent and before the boxes are
        // filled, so the text areas show what a test sends.
        if (subject.empty()) subject = "Test Message From TOVAK";
        if (message.empty()) {
            message = "This is a test message from TOVAK.\nServer: " + host + "\nSMTP Port: " + port +
                      "\nFrom: " + address + "\nHost User Name: " + (user.empty() ? std::string("null") : user) +
                      "\n";
        }
        std::string log_text;
        // The mail is sent while the page is being built, and its log goes into the text area at
        // the end of the same answer. On a visit without the command the log stays empty.
        if (CommandRequested(page, "TESTMAIL", "1")) log_text = SendTestMail(state, to, subject, message).log_text;
        // Like the text areas of the notifications page, but for values at hand instead of keys,
        // and with a variable number of rows. The value is escaped after its conversion.
        auto area = [&](const char* name, const std::string& value, const char* rows) {
            return std::string("<textarea class=\"input\" name=\"") + name + "\" cols=\"88\" rows=\"" + rows + "\"" +
                   AriaLabel(name) + ">" +
                   HtmlText(PageTextFromSystem(value)) + "</textarea>";
        };
        page.Append("<br><font face=\"Verdana\" size=\"2\"><b>Send a Test Email</b></font><br>\n"
                    "<font face=\"Verdana\" size=\"1\">you can send a test email here</font>\n");
        page.Append(kTableStart);
        page.Append(Row("<b>Edit mail message</b>", ""));
        page.Append(Row("To:", area("tstmlto", to, "1")));
        page.Append(Row("Subject:", area("tstmlsubject", subject, "1")));
        page.Append(Row("Message:", area("tstmlmessage", message, "4")));
        // Send is a plain button: its script sets the hidden TESTMAIL field, written right behind
        // it, and submits the form of the whole page.
        page.Append("</table>\n<input type=\"button\" value=\"Send\" OnClick=\"document.forms.fmail.TESTMAIL."
                    "value='1';document.forms.fmail.submit();\">\n" +
                    HiddenField("TESTMAIL", "0"));
        page.Append("<br><font face=\"Verdana\" size=\"2\"><b>Mail log:</b></font><br>\n"
                    "<font face=\"Verdana\" size=\"1\">Log of the events for sending mail:</font><br>\n"
                    "<textarea class=\"input\" name=\"tstmllog\" cols=\"88\" rows=\"8\" aria-label=\"Mail log\" readonly>" +
                    HtmlText(PageTextFromSystem(log_text)) + "</textarea>\n");
    }
    // Stands below the test mail fields so that SAVE remains the last field of the form. A long
    // message that pushes the request over its limit then costs the SAVE field, and the form is
    // refused.
    page.Append(CommandFields());
    page.Append("</form>\n");
    WriteNavigationForm(page, NavigationForm::kFscanRescan);
    WriteDocumentEnd(page);
}

}  // namespace tovak
