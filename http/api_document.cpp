#include "http/api_document.h"

#include <atomic>

namespace tovak {

namespace {

std::atomic<ApiBuilder> api_builder{nullptr};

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

void SetApiBuilder(ApiBuilder builder) { api_builder.store(builder); }

ApiDocument::ApiDocument(const RequestLines& request, ApiKind kind) : HttpDocument(request, false), kind_(kind) {
    if (request.lines.empty()) return;
    header_lines_.assign(request.lines.begin() + 1, request.lines.end());
}

void ApiDocument::SetStatus(int code, std::string_view reason) {
    status_ = code;
    reason_ = std::string(reason);
}

void ApiDocument::BuildBody() {
    const ApiBuilder builder = api_builder.load();
    ServiceState* state = State();
    if (builder == nullptr || state == nullptr) {
        SetStatus(503, "Service Unavailable");
        return;
    }
    builder(*this, *state);
}

std::string ApiDocument::WriteHeader(std::string_view, bool) const {
    std::string header = HeaderText("HTTP/1.1 " + std::to_string(status_) + " " + reason_, content_type_, {});
    // One more line before the blank line that ends the header.
    const size_t end = header.rfind("\r\n\r\n");
    if (end != std::string::npos) header.insert(end, "\r\nCache-Control: no-store");
    return header;
}

bool ApiDocument::HeaderValue(std::string_view name, std::string* value) const {
    for (const std::string& line : header_lines_) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (!SameNameNoCase(TrimBlanks(std::string_view(line).substr(0, colon)), name)) continue;
        if (value != nullptr) *value = std::string(TrimBlanks(std::string_view(line).substr(colon + 1)));
        return true;
    }
    return false;
}

}  // namespace tovak
