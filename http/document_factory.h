// The documents of the layers above HTTP (the pages, the search API): the
// composition root gives the server one factory, and the router asks it for
// every path that is not one of the server's own (images, the applet).
#pragma once

#include <memory>
#include <string_view>

#include "http/http_document.h"
#include "http/request_parser.h"

namespace tovak {

class DocumentFactory {
public:
    virtual ~DocumentFactory() = default;
    // The document for `path` (the request path without its query, compared
    // exactly and with case), or null when the path is not one of the
    // factory's. May throw std::bad_alloc.
    virtual std::unique_ptr<HttpDocument> Create(std::string_view path, const RequestLines& request) const = 0;
};

}  // namespace tovak
