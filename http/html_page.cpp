#include "http/html_page.h"

#include <string>

namespace tovak {

HtmlPage::HtmlPage(const RequestLines& request, PageKind kind)
    : HttpDocument(request, true), kind_(kind) {}

void HtmlPage::AppendInt(int value) { Append(std::to_string(value)); }

void HtmlPage::BuildBody() {}

}  // namespace tovak
