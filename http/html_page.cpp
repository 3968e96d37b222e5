#include "http/html_page.h"

#include <string>

namespace tovak {

HtmlPage::HtmlPage(const RequestLines& request) : HttpDocument(request, true) {
    if (request.lines.empty()) return;
    const RequestWords words = SplitRequestLine(request.lines[0]);
    method_ = words.method;
    path_ = words.uri.substr(0, words.uri.find('?'));
}

void HtmlPage::AppendInt(int value) { Append(std::to_string(value)); }

}  // namespace tovak
