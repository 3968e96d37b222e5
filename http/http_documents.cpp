#include "http/http_documents.h"

#include <algorithm>
#include <new>

#include "base/logs.h"
#include "base/text_helpers.h"
#include "platform/resources.h"

namespace tovak {

namespace {

constexpr std::string_view kErrorContentType = "text/html; charset=UTF-8";

const char* FailureReason(platform::ResourceFailure failure) {
    switch (failure) {
        case platform::ResourceFailure::kNotFound:
            return "Could not to determine the location of a resource.";
        case platform::ResourceFailure::kNotLoaded:
            return "Could not to load the resource into global memory.";
        case platform::ResourceFailure::kNotLocked:
            return "Could not to locks the resource in memory.";
        case platform::ResourceFailure::kNone:
            break;
    }
    return "Invalide resource size.";
}

void LogImageFailure(const std::string& image_name, const char* reason, uint32_t error) {
    std::string details = error == 0 ? std::string() : SystemErrorText(error);
    std::string message = "Server failed with image resource processing [" + image_name + "]: ";
    message += reason;
    if (!details.empty()) message += " Detailes:" + details;
    LogError(message);
}

// Appends the BinaryStream resource `id` to `body`. On failure returns the
// reason and sets *error.
const char* AppendResource(uint16_t id, TextBuffer* body, uint32_t* error) {
    platform::ResourceBytes bytes;
    platform::ResourceFailure failure =
        platform::FindProgramResource(kBinaryStreamResourceType, id, &bytes, error);
    if (failure != platform::ResourceFailure::kNone || bytes.size == 0) {
        return FailureReason(failure);
    }
    body->AppendBytes(bytes.data, bytes.size);
    return nullptr;
}

template <typename Document, typename... Args>
std::unique_ptr<HttpDocument> MakeDocument(const Args&... args) {
    try {
        return std::make_unique<Document>(args...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

int ImageResourceId(std::string_view name) {
    for (const ImageResource& image : kImageResources) {
        if (name == image.name) return image.id;
    }
    for (const ImageResource& file : kPageFileResources) {
        if (name == file.name) return file.id;
    }
    return -1;
}

std::string_view ResourceContentType(std::string_view name) {
    const auto ends_with = [name](std::string_view end) {
        return name.size() >= end.size() && name.substr(name.size() - end.size()) == end;
    };
    if (ends_with(".ico")) return "image/x-icon";
    if (ends_with(".js")) return "text/javascript; charset=UTF-8";
    if (ends_with(".css")) return "text/css; charset=UTF-8";
    return "image/gif";
}

ImageDocument::ImageDocument(const RequestLines& request, std::string_view image_name)
    : HttpDocument(request, false),
      image_name_(image_name.substr(0, std::min(image_name.size(), kImageNameLimit))) {}

std::string ImageDocument::WriteHeader(std::string_view, bool) const {
    return HeaderText("HTTP/1.1 200 OK", ResourceContentType(image_name_), {});
}

void ImageDocument::BuildBody() {
    int id = ImageResourceId(image_name_);
    if (id < 0) {
        LogImageFailure(image_name_, "Could not to identify requested resource.", 0);
        return;
    }
    uint32_t error = 0;
    if (const char* reason = AppendResource(static_cast<uint16_t>(id), &MutableBody(), &error)) {
        LogImageFailure(image_name_, reason, error);
    }
}

AppletDocument::AppletDocument(const RequestLines& request) : HttpDocument(request, false) {}

std::string AppletDocument::WriteHeader(std::string_view, bool) const {
    return HeaderText("HTTP/1.1 200 OK", "application/java-vm", {});
}

void AppletDocument::BuildBody() {
    uint32_t error = 0;
    AppendResource(kAppletResourceId, &MutableBody(), &error);
}

MisdirectedDocument::MisdirectedDocument(const RequestLines& request) : HttpDocument(request, false) {}

std::string MisdirectedDocument::WriteHeader(std::string_view, bool) const {
    return HeaderText("HTTP/1.1 421 Misdirected Request", kErrorContentType, {});
}

void MisdirectedDocument::BuildBody() {
    TextBuffer& body = MutableBody();
    body.Append("<html><head><title>Error 421</title></head>\n");
    body.Append("<body>\n");
    body.Append("<h2>HTTP Error 421</h2>\n");
    body.Append("<p><strong>421 Misdirected Request</strong></p>\n");
    body.Append("<p>This server does not answer to the name in the address. Use the address "
                "your administrator gave you, or ask the administrator to add the name to the "
                "allowed host names.</p>\n");
    body.Append("</body></html>\n");
}

NotFoundDocument::NotFoundDocument(const RequestLines& request) : HttpDocument(request, false) {}

std::string NotFoundDocument::WriteHeader(std::string_view, bool) const {
    return HeaderText("HTTP/1.1 404 Not Found", kErrorContentType, {});
}

void NotFoundDocument::BuildBody() {
    TextBuffer& body = MutableBody();
    body.Append("<html><head><title>Error 404</title></head>\n");
    body.Append("<body>\n");
    body.Append("<h2>HTTP Error 404</h2>\n");
    body.Append("<p><strong>404 Not Found</strong></p>\n");
    body.Append("<p><a href=\"/\">Back to the search page</a></p>\n");
    body.Append("\n");
    body.Append("</body></html>\n");
}

std::string ServerErrorDocument::WriteHeader(std::string_view, bool) const {
    return HeaderText("HTTP/1.1 500 Internal Server Error", kErrorContentType, {});
}

void ServerErrorDocument::BuildBody() {
    TextBuffer& body = MutableBody();
    body.Append("<html><head><title>Error 500</title></head>\n");
    body.Append("<body>\n");
    body.Append("<h2>HTTP Error 500</h2>\n");
    body.Append("<p><strong>500 Internal Server Error</strong></p>\n");
    body.Append("\n");
    body.Append("</body></html>\n");
}

std::string BusyDocument::WriteHeader(std::string_view, bool) const {
    return HeaderText("HTTP/1.1 504 Gateway Timeout", kErrorContentType, {});
}

void BusyDocument::BuildBody() {
    TextBuffer& body = MutableBody();
    body.Append("<html><head><title>Error 504</title></head>\n");
    body.Append("<body>\n");
    body.Append("<h2>HTTP Error 504</h2>\n");
    body.Append(
        "<p><strong>504 Gateway Timeout (server is too busy, try one more later)</strong></p>\n");
    body.Append("\n");
    body.Append("</body></html>\n");
}

std::unique_ptr<HttpDocument> MakeServerErrorDocument() { return MakeDocument<ServerErrorDocument>(); }
std::unique_ptr<HttpDocument> MakeBusyDocument() { return MakeDocument<BusyDocument>(); }
std::unique_ptr<HttpDocument> MakeMisdirectedDocument(const RequestLines& request) {
    return MakeDocument<MisdirectedDocument>(request);
}

}  // namespace tovak
