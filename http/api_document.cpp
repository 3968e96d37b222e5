#include "http/api_document.h"

#include <atomic>

namespace tovak {

namespace {

std::atomic<ApiBuilder> api_builder{nullptr};

}  // namespace

void SetApiBuilder(ApiBuilder builder) { api_builder.store(builder); }

ApiDocument::ApiDocument(const RequestLines& request, ApiKind kind) : HttpDocument(request, false), kind_(kind) {}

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
}  // namespace tovak
