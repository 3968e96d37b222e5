// Documents for programs rather than people: the JSON search API
// (/api/search) and the OpenSearch description (/opensearch.xml).
//
// Like the HTML pages, their content is written above this layer (pages/), by
// a subclass whose BuildBody sets the status and the content type and
// appends the body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/http_document.h"

namespace tovak {

class ApiDocument : public HttpDocument {
public:
    // The parameters of the query string (GET) or form body, as sent.
    explicit ApiDocument(const RequestLines& request);

    // Status line, date, server, content type, length, and no caching; no
    // session cookie.
    std::string WriteHeader(std::string_view session_id, bool new_session) const override;
    void SetStatus(int code, std::string_view reason);
    void SetContentType(std::string_view type) { content_type_ = std::string(type); }
    void Append(std::string_view text) { MutableBody().Append(text); }
    int Status() const { return status_; }
    const std::string& ContentType() const { return content_type_; }


private:
    int status_ = 200;
    std::string reason_ = "OK";
    std::string content_type_ = "application/json; charset=UTF-8";
};

}  // namespace tovak
