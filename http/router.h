// The request router: maps the request's path to a new response document.
#pragma once

#include <memory>

#include "http/document_factory.h"
#include "http/http_document.h"
#include "http/request_parser.h"

namespace tovak {

// The document for the request: the path of the request line (its query
// cut at the first "?") compared exactly and with case with the server's own
// paths (images, the applet), then given to `documents` (the pages and the
// search API; none: only the server's own); an unknown path gives the 404
// document. Null when the document could not be allocated.
std::unique_ptr<HttpDocument> RouteRequest(const RequestLines& request, const DocumentFactory* documents);

}  // namespace tovak
