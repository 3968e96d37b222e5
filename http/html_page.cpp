#include "http/html_page.h"

#include <atomic>
#include <string>

namespace tovak {

namespace {

std::atomic<PageBuilder> page_builder{nullptr};

}  // namespace

void SetPageBuilder(PageBuilder builder) { page_builder.store(builder); }

HtmlPage::HtmlPage(const RequestLines& request, PageKind kind)
    : HttpDocument(request, true), kind_(kind) {
    if (request.lines.empty()) return;
    method_ = SplitRequestLine(request.lines[0]).method;
}

void HtmlPage::AppendInt(int value) { Append(std::to_string(value)); }

void HtmlPage::BuildBody() {
    const int kind = static_cast<int>(kind_);
    if (kind < 0 || kind >= kPageKindCount) return;
    const PageBuilder builder = page_builder.load();
    ServiceState* state = State();
    if (builder == nullptr || state == nullptr) return;
    builder(*this, *state);
}
}  // namespace tovak
