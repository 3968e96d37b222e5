#include "http/html_page.h"

#include <string>

namespace tovak {

HtmlPage::HtmlPage(const RequestLines& request) : HttpDocument(request, true) {
    if (request.lines.empty()) return;
    method_ = SplitRequestLine(request.lines[0]).method;
}

void HtmlPage::AppendInt(int value) { Append(std::to_string(value)); }

}  // namespace tovak
