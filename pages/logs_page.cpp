// The log page (f_logs.html): one of the five logs, 100 lines a page, each
// line coloured by what it reports, and the "Clear log" command.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "base/logs.h"
#include "base/service_state.h"
#include "http/html_page.h"
#include "pages/page_builders.h"
#include "pages/page_escaping.h"
#include "pages/page_formats.h"
#include "pages/page_framework.h"
#include "pages/page_logs.h"
#include "platform/file.h"

namespace tovak {

namespace {

constexpr size_t kFieldSize = 100;

struct LogInfo {
    const char* file;
    const char* heading;
    std::atomic<bool> LogSwitches::*log_switch;
};

const LogInfo kLogs[] = {
    {"access.log", "Log access", &LogSwitches::access},
    {"scan.log", "Log scan", &LogSwitches::scan},
    {"error.log", "Log error", &LogSwitches::error},
    {"service.log", "Log service", &LogSwitches::service},
    {"mails.log", "Log mails", &LogSwitches::mails},
};
constexpr int kLogCount = 5;
constexpr int kErrorLogNumber = 2;

// A whole number field read as "%i" reads it; `fallback` when absent or
// not a number.
int IntField(const HtmlPage& page, const char* name, int fallback) {
    std::string text;
    if (!page.GetParam(name, &text, kFieldSize)) return fallback;
    int value = fallback;
    if (std::sscanf(text.c_str(), "%i", &value) != 1) return fallback;
    return value;
}

const char* kScript =
    "<script language=\"JavaScript\">\n"
    "function goto_page(num) {\n"
    "  document.forms.ff.refresh.value = 0;\n"
    "  document.forms.ff.page_num.value = num;\n"
    "  document.forms.ff.submit();\n"
    "  return false;\n"
    "}\n"
    "</script>\n";

}  // namespace

void BuildLogsPage(HtmlPage& page, ServiceState& state) {
    if (!CheckAdminAccess(page, state)) return;
    StartRequestedWork(page, state);
    // A negative page shows the first.
    const int page_num = std::max(0, IntField(page, "page_num", 0));
    const int log_num = IntField(page, "log_num", 0);
    const bool known = log_num >= 0 && log_num < kLogCount;

    LogPage lines;
    if (known) {
        const std::string path = platform::JoinPath(state.program_folder, kLogs[log_num].file);
        if (CommandRequested(page, "ERASE", "1")) ClearLogFile(path);
        lines = ReadLogPage(path, page_num, kLinesPerLogPage);
    }
    std::string heading;
    if (known) {
        heading = kLogs[log_num].heading;
        heading += (Switches().*kLogs[log_num].log_switch).load() ? " (on)" : " (off)";
    }

    WriteDocumentHead(page, {PageTitle(PageKind::kLogs), {}, false, kScript});
    page.Append("<body>\n");
    page.Append("<form method=\"post\" name=\"ff\" action=\"f_logs.html\">\n");
    page.Append("<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"3\"><tr>\n");
    page.Append("<td><font face=\"Verdana\" size=\"2\"><b>");
    page.Append(HtmlText(heading));
    page.Append(":</b></font></td>\n");
    page.Append("<td align=\"right\"><input type=\"button\" name=\"B1\" value=\"Clear log\" "
                "style=\"font-family: Verdana; font-size: 8pt\" "
                "OnClick=\"document.forms.ff.ERASE.value=1;document.forms.ff.submit();return false;\"></td>\n");
    page.Append("</tr>\n");
    if (lines.total == 0) {
        page.Append("<tr><td colspan=\"2\"><font face=\"Verdana\" size=\"1\">log empty</font></td></tr>\n</table>\n");
    } else {
        page.Append("</table>\n");
        const int pages = static_cast<int>(lines.total / kLinesPerLogPage) + 1;
        WritePagingBar(page, page_num, pages);
        page.Append("<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\"><tr><td bgcolor=\"#cccccc\">\n");
        page.Append("<table width=\"100%\" border=\"0\" cellspacing=\"1\" cellpadding=\"2\">\n");
        for (size_t i = 0; i < lines.lines.Size(); ++i) {
            const std::string& line = lines.lines.At(i);
            page.Append("<tr><td bgcolor=\"#ffffff\"><font face=\"Verdana\" size=\"1\" color=\"");
            page.Append(LineColour(line, log_num == kErrorLogNumber));
            page.Append("\">&nbsp;");
            page.Append(HtmlTextKeepingReferences(TrimLineEnd(line)));
            page.Append("</font></td></tr>\n");
        }
        page.Append("</table>\n</td></tr></table>\n");
    }
    page.Append("<a name=\"end\"></a>\n");
    page.Append("<input type=\"hidden\" name=\"ERASE\" value=\"0\">\n");
    page.Append("<input type=\"hidden\" name=\"RESCAN\" value=\"0\">\n");
    page.Append("<input type=\"hidden\" name=\"REENUMERATE\" value=\"0\">\n");
    page.Append("<input type=\"hidden\" name=\"refresh\" value=\"0\">\n");
    page.Append("<input type=\"hidden\" name=\"page_num\" value=\"");
    page.AppendInt(page_num);
    page.Append("\">\n<input type=\"hidden\" name=\"log_num\" value=\"");
    page.AppendInt(log_num);
    page.Append("\">\n</form>\n");
    WriteDocumentEnd(page);
}

}  // namespace tovak
