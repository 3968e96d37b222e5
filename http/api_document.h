// Documents for programs rather than people: the JSON search API
// (/api/search) and the OpenSearch description (/opensearch.xml).
//
// Like the HTML pages, their content is written above this layer (pages/):
// the service installs one builder at start with SetApiBuilder, and BuildBody
// hands the document and the service state to it. The builder sets the
// status and the content type and appends the body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/http_document.h"

namespace tovak {

class ServiceState;

enum class ApiKind : int {
    kSearch = 0,      // /api/search
    kOpenSearch = 1,  // /opensearch.xml
};

class ApiDocument;
using ApiBuilder = void (*)(ApiDocument& document, ServiceState& state);
// Installs the builder (null removes it); set once at start.
void SetApiBuilder(ApiBuilder builder);

class ApiDocument : public HttpDocument {
public:
    // The parameters of the query string (GET) or form body, as sent.
    ApiDocument(const RequestLines& request, ApiKind kind);

    ApiKind Kind() const { return kind_; }
    // Without a builder or a state: 503 with an empty body.
    void BuildBody() override;
    // Status line, date, server, content type, length, and no caching; no
    // session cookie.
    std::string WriteHeader(std::string_view session_id, bool new_session) const override;
    bool IsSearch() const override { return kind_ == ApiKind::kSearch; }

    void SetStatus(int code, std::string_view reason);
    void SetContentType(std::string_view type) { content_type_ = std::string(type); }
    void Append(std::string_view text) { MutableBody().Append(text); }
    int Status() const { return status_; }
    const std::string& ContentType() const { return content_type_; }


private:
    ApiKind kind_;
    int status_ = 200;
    std::string reason_ = "OK";
    std::string content_type_ = "application/json; charset=UTF-8";
};

}  // namespace tovak
