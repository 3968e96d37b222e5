#include "http/api_document.h"

namespace tovak {

ApiDocument::ApiDocument(const RequestLines& request) : HttpDocument(request, false) {
    // A POST carries its parameters in the body; those of its address count
    // too (a parameter given in both places is a parameter given twice).
    if (request.lines.empty()) return;
    const RequestWords words = SplitRequestLine(request.lines[0]);
    const size_t question = words.uri.find('?');
    if (words.method != "GET" && question != std::string::npos) {
        AddParameters(std::string_view(words.uri).substr(question + 1));
    }
}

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
