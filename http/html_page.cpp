#include "http/html_page.h"

#include <atomic>
#include <string>

namespace tovak {

namespace {

std::atomic<PageBuilder> page_builder{nullptr};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

void SetPageBuilder(PageBuilder builder) { page_builder.store(builder); }

HtmlPage::HtmlPage(const RequestLines& request, PageKind kind)
    : HttpDocument(request, true), kind_(kind) {
    if (request.lines.empty()) return;
    method_ = SplitRequestLine(request.lines[0]).method;
    header_lines_.assign(request.lines.begin() + 1, request.lines.end());
}

void HtmlPage::AppendInt(int value) { Append(std::to_string(value)); }

bool HtmlPage::HeaderValue(std::string_view name, std::string* value) const {
    for (const std::string& line : header_lines_) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (!SameNameNoCase(TrimBlanks(std::string_view(line).substr(0, colon)), name)) continue;
        if (value != nullptr) *value = std::string(TrimBlanks(std::string_view(line).substr(colon + 1)));
        return true;
    }
    return false;
}

void HtmlPage::BuildBody() {
    const int kind = static_cast<int>(kind_);
    if (kind < 0 || kind >= kPageKindCount) return;
    const PageBuilder builder = page_builder.load();
    ServiceState* state = State();
    if (builder == nullptr || state == nullptr) return;
    builder(*this, *state);
}

}  // namespace tovak
