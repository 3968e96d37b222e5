#include "http/api_document.h"

namespace tovak {

ApiDocument::ApiDocument(const RequestLines& request) : HttpDocument(request, false) {}

void ApiDocument::SetStatus(int code, std::string_view reason) {
    status_ = code;
    reason_ = std::string(reason);
}

std::string ApiDocument::WriteHeader(std::string_view, bool) const {
    std::string header = HeaderText("HTTP/1.1 " + std::to_string(status_) + " " + reason_, content_type_, {});
    // One more line before the blank line that ends the header.
    const size_t end = header.rfind("\r\n\r\n");
    if (end != std::string::npos) header.insert(end, "\r\nCache-Control: no-store");
    return header;
}
}  // namespace tovak
