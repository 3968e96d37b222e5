#include "mail/report_mails.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/profile.h"
#include "base/service_state.h"
#include "base/text_helpers.h"
#include "mail/notification_mail.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "scanning/station_settings.h"

namespace tovak {

namespace {

// The most of newerrors.log one mail reads: an errors mail after a flood
// shows its last lines and says how much came before.
constexpr int64_t kMaxErrorsRead = 1 << 20;

std::string Escape(const std::string& text) { return MessageToHtml(text); }

std::string LocalName() {
    std::string name;
    if (!platform::LocalHostName(&name) || name.empty()) name = "localhost";
    return name;
}

// The message part of a log line "<stamp> : <message> \n".
std::string MessageOf(const std::string& line, std::string* stamp = nullptr) {
    const size_t sep = line.find(" : ");
    std::string message = sep == std::string::npos ? line : line.substr(sep + 3);
    if (stamp != nullptr) *stamp = sep == std::string::npos ? std::string() : line.substr(0, sep);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

// Bytes [from, to) of a file shared with its writers.
std::string ReadRange(const std::string& path, int64_t from, int64_t to) {
    std::string text;
    if (to <= from) return text;
    platform::File file;
    if (!file.Open(path, platform::FileAccess::kRead, platform::FileCreation::kOpenExisting)) return text;
    text.resize(static_cast<size_t>(to - from));
    const int64_t got = file.ReadAt(from, text.data(), text.size());
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

int64_t FileSize(const std::string& path) {
    platform::File file;
    if (!file.Open(path, platform::FileAccess::kRead, platform::FileCreation::kOpenExisting)) return 0;
    return std::max<int64_t>(file.Size(), 0);
}

const char* kStyle =
    "<style>\r\n"
    "body{font-family:Verdana,Arial,sans-serif;font-size:13px;color:#222}\r\n"
    "h2{font-size:17px;margin:0 0 8px 0}\r\n"
    "table{border-collapse:collapse;margin:6px 0 14px 0}\r\n"
    "th,td{border:1px solid #bbb;padding:3px 7px;text-align:left;vertical-align:top}\r\n"
    "th{background:#e4e9f2}\r\n"
    "td.n{text-align:right}\r\n"
    "td.t{white-space:nowrap}\r\n"
    "tr.failed td{background:#fbe3e3}\r\n"
    ".bad{color:#b00000;font-weight:bold}\r\n"
    ".ok{color:#17692b;font-weight:bold}\r\n"
    "</style>\r\n";

std::string Head(const std::string& title) {
    return "<html>\r\n<head>\r\n<title>" + Escape(title) +
           "</title>\r\n<META http-equiv=Content-Type content=\"text/html; charset=UTF-8\">\r\n" + kStyle +
           "</head>\r\n<body>\r\n";
}

std::string Row(std::initializer_list<std::string> cells, const char* tag = "td") {
    std::string row = "<tr>";
    for (const std::string& cell : cells) row += std::string("<") + tag + ">" + cell + "</" + tag + ">";
    return row + "</tr>\r\n";
}

std::string ErrorsTable(const std::vector<ErrorGroup>& groups) {
    std::string html = "<table>\r\n" + Row({"Count", "First logged", "Last logged", "Message"}, "th");
    for (const ErrorGroup& group : groups) {
        html += "<tr><td class=n>" + std::to_string(group.count) + "</td><td class=t>" + Escape(group.first) +
                "</td><td class=t>" + Escape(group.last) + "</td><td>" + Escape(group.message) + "</td></tr>\r\n";
    }
    return html + "</table>\r\n";
}

std::string Footer(ServiceState& state) {
    const std::string address = ServerAddress(state);
    return "<p>The pages of this server: <a href=\"" + Escape(address) + "\">" + Escape(address) +
           "</a></p>\r\n</body>\r\n</html>\r\n";
}

}  // namespace

bool ParseHttpDate(const std::string& text, int64_t* utc_ms) {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char weekday[4] = {}, month[4] = {}, zone[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", weekday, &day, month, &year, &hour, &minute,
                    &second, zone) != 8 ||
        std::strcmp(zone, "GMT") != 0) {
        return false;
    }
    int month_number = 0;
    for (int i = 0; i < 12; ++i) {
        if (std::strcmp(month, kMonths[i]) == 0) month_number = i + 1;
    }
    if (month_number == 0) return false;
    platform::CivilTime t;
    t.year = year;
    t.month = month_number;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    *utc_ms = platform::MsFromCivil(t);
    return true;
}

std::string ServerAddress(ServiceState& state) {
    const int port = state.main_profile.ReadInt(settings::kServerPort, kDefaultServerPort);
    return "http://" + LocalName() + ":" + std::to_string(port) + "/";
}

std::vector<ErrorGroup> GroupErrorLines(const std::string& text) {
    std::vector<ErrorGroup> groups;
    std::map<std::string, size_t> index;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::string stamp;
        const std::string message = MessageOf(line, &stamp);
        if (message.empty()) continue;
        auto found = index.find(message);
        if (found == index.end()) {
            index.emplace(message, groups.size());
            groups.push_back(ErrorGroup{message, stamp, stamp, 1});
        } else {
            ErrorGroup& group = groups[found->second];
            ++group.count;
            group.last = stamp;
        }
    }
    return groups;
}

ErrorsDigest ComposeErrorsDigest(ServiceState& state, int64_t offset) {
    ErrorsDigest digest;
    const std::string path = LogPath(LogFile::kNewErrors);
    const int64_t size = FileSize(path);
    if (offset < 0 || offset > size) {
        offset = 0;
        digest.restarted = true;
    }
    digest.start_offset = offset;
    int64_t from = offset;
    int64_t skipped = 0;
    if (size - from > kMaxErrorsRead) {
        skipped = size - kMaxErrorsRead - from;
        from = size - kMaxErrorsRead;
    }
    std::string text = ReadRange(path, from, size);
    if (skipped > 0) {
        // Begin at a whole line.
        const size_t first = text.find('\n');
        skipped += first == std::string::npos ? static_cast<int64_t>(text.size()) : static_cast<int64_t>(first + 1);
        text.erase(0, first == std::string::npos ? text.size() : first + 1);
        from = offset + skipped;
    }
    // Only whole lines: a line being written now comes in the next mail.
    const size_t last = text.rfind('\n');
    text.resize(last == std::string::npos ? 0 : last + 1);
    digest.end_offset = from + static_cast<int64_t>(text.size());
    for (char c : text) digest.line_count += c == '\n' ? 1 : 0;

    const std::vector<ErrorGroup> groups = GroupErrorLines(text);
    const MailServerSettings settings = ReadMailServerSettings(state.main_profile);
    const std::string server = LocalName();
    const std::string count_text = std::to_string(digest.line_count) + " error" +
                                   (digest.line_count == 1 ? "" : "s") + " and warning" +
                                   (digest.line_count == 1 ? "" : "s");
    digest.mail.subject = settings.prefix + ": " + server + " - " +
                          (digest.line_count == 0 ? std::string("no errors or warnings") : count_text) +
                          (groups.size() > 1 ? " (" + std::to_string(groups.size()) + " different)" : "");

    std::string html = Head("TOVAK - Errors and warnings") + "<h2>Errors and warnings on " + Escape(server) +
                       "</h2>\r\n";
    if (digest.line_count == 0) {
        html += "<p>No errors or warnings have been logged since the last errors mail.</p>\r\n";
    } else {
        html += "<p>" + count_text + " logged from " + Escape(groups.front().first) + " to " +
                Escape(groups.back().last.empty() ? groups.front().last : groups.back().last) +
                "; identical lines are shown once with their count.</p>\r\n";
        if (digest.restarted) {
            html += "<p class=bad>newerrors.log was emptied or replaced since the last errors mail; the lines "
                    "below are those of the new file.</p>\r\n";
        }
        if (skipped > 0) {
            html += "<p class=bad>" + std::to_string(skipped) +
                    " bytes of earlier lines are not shown; the error log page has them all.</p>\r\n";
        }
        html += ErrorsTable(groups);
    }
    digest.mail.html = html + Footer(state);
    return digest;
}

ComposedMail ComposeScanReport(ServiceState& state, const ScanReport& report) {
    Profile& profile = state.main_profile;
    const MailServerSettings settings = ReadMailServerSettings(profile);
    const std::string server = LocalName();

    std::string trigger;
    std::string result;
    std::vector<std::string> kept;
    for (const std::string& line : report.lines) {
        const std::string message = MessageOf(line);
        if (trigger.empty() && message.rfind("Scanning process started", 0) == 0) {
            trigger = message.substr(std::strlen("Scanning process started"));
            if (trigger.size() >= 2 && trigger.front() == '[' && trigger.back() == ']') {
                trigger = trigger.substr(1, trigger.size() - 2);
            }
        } else if (message.rfind("Scanning process ", 0) == 0) {
            result = message.substr(std::strlen("Scanning process "));
        }
        if (message.find("Moving of existing files") != std::string::npos) kept.push_back(message);
    }
    // The result word of the subject: the result line up to its totals.
    std::string outcome = result.substr(0, result.find(" ["));
    if (outcome.empty()) outcome = "ended";
    const bool success = state.scan_state == 0;

    const std::string items = profile.Read(settings::kTotalItems);
    const std::string files = profile.Read(settings::kTotalFiles);
    const std::string folders = profile.Read(settings::kTotalFolders);

    // The stations and their shares, as the scan recorded them.
    StationList stations;
    ListStationEntries(profile, kEnabledStations, true, true, &stations);
    int failed_shares = 0;
    for (const StationEntry& station : stations.entries()) {
        for (const ShareEntry& share : station.shares) failed_shares += share.failed ? 1 : 0;
    }

    ComposedMail mail;
    mail.subject = settings.prefix + ": " + server + " scan " + outcome + " - " + items + " items (" + files +
                   " files, " + folders + " folders)" +
                   (failed_shares == 0 ? std::string()
                                       : ", " + std::to_string(failed_shares) + " shared folder" +
                                             (failed_shares == 1 ? "" : "s") + " failed");

    std::string html = Head("TOVAK - Scan report") + "<h2>Scan report of " + Escape(server) + "</h2>\r\n";
    html += "<table>\r\n";
    html += Row({"Started by", Escape(trigger)});
    html += Row({"Start", Escape(report.start_time)});
    html += Row({"End", Escape(HttpDate())});
    html += Row({"Result", std::string("<span class=") + (success ? "ok" : "bad") + ">Scanning process " +
                               Escape(result) + "</span>"});
    html += Row({"Items", items});
    html += Row({"Files", files});
    html += Row({"Folders", folders});
    html += "</table>\r\n";

    html += "<h2>Stations</h2>\r\n";
    if (stations.Count() == 0) {
        html += "<p>No station is enabled for scanning.</p>\r\n";
    } else {
        html += "<table>\r\n" + Row({"Station", "Shared folder", "Items", "Started", "Time", "Status"}, "th");
        for (const StationEntry& station : stations.entries()) {
            const std::string section = station.name;
            if (station.shares.empty()) {
                html += Row({Escape(section), "", "", "", "", "no shared folder recorded"});
                continue;
            }
            for (const ShareEntry& share : station.shares) {
                html += std::string(share.failed ? "<tr class=failed>" : "<tr>") + "<td>" + Escape(section) +
                        "</td><td>" + Escape(share.share) + "</td><td class=n>" + Escape(share.items) + "</td><td class=t>" +
                        Escape(share.start) + "</td><td class=t>" + Escape(share.elapsed) + "</td><td>" +
                        (share.failed ? "<span class=bad>FAILED:</span> " : "") + Escape(share.status) +
                        "</td></tr>\r\n";
            }
        }
        html += "</table>\r\n";
    }
    if (!kept.empty()) {
        html += "<h2>Stations whose previous records were kept</h2>\r\n<ul>\r\n";
        for (const std::string& line : kept) html += "<li>" + Escape(line) + "</li>\r\n";
        html += "</ul>\r\n";
    }

    // The errors logged since the scan started.
    int64_t start_ms = 0;
    std::vector<ErrorGroup> errors;
    if (ParseHttpDate(report.start_time, &start_ms)) {
        const std::string path = LogPath(LogFile::kNewErrors);
        const int64_t size = FileSize(path);
        const int64_t from = std::max<int64_t>(0, size - kMaxErrorsRead);
        const std::string text = ReadRange(path, from, size);
        std::string during;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) break;
            const std::string line = text.substr(start, end + 1 - start);
            start = end + 1;
            std::string stamp;
            MessageOf(line, &stamp);
            int64_t ms = 0;
            if (ParseHttpDate(stamp, &ms) && ms >= start_ms) during += line;
        }
        errors = GroupErrorLines(during);
    }
    html += "<h2>Errors and warnings logged during the scan</h2>\r\n";
    html += errors.empty() ? std::string("<p>None.</p>\r\n") : ErrorsTable(errors);
    mail.html = html + Footer(state);
    return mail;
}

}  // namespace tovak
