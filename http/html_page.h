// The HTML pages of the web interface, as the HTTP layer knows them: the
// request's parameters in the system code page, its method, and the body a
// page appends to.
//
// The pages themselves live above this layer (pages/): each is a subclass
// whose BuildBody writes it, made by the document factory that the
// composition root gives the server (http/document_factory.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/http_document.h"

namespace tovak {

class HtmlPage : public HttpDocument {
public:
    // Reads the request's parameters with their values in the system code
    // page, and keeps the request's method and header lines.
    explicit HtmlPage(const RequestLines& request);

    // What a page writes, appended to the body in order.
    void Append(std::string_view text) { MutableBody().Append(text); }
    void AppendInt(int value);

    // The method word of the request line as sent ("POST", "GET", ...).
    const std::string& Method() const { return method_; }
    // The path of the request line, without its query ("/search.html").
    const std::string& Path() const { return path_; }

private:
    std::string method_;
    std::string path_;
};

}  // namespace tovak
