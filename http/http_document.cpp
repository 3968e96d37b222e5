#include "http/http_document.h"

#include <algorithm>

#include "base/text_helpers.h"
#include "http/document_registry.h"
#include "http/session.h"
#include "platform/text.h"

namespace tovak {

namespace {

std::string Cut(std::string_view text, size_t limit) {
    return std::string(text.substr(0, std::min(text.size(), limit)));
}

}  // namespace

HttpDocument::HttpDocument() {
    NewSessionId(&key_);
    RegisterDocument(this);
}

HttpDocument::HttpDocument(const RequestLines& request, bool text_values) {
    NewSessionId(&key_);
    ParseParameters(&parameters_, request, text_values);
    if (!request.lines.empty()) header_lines_.assign(request.lines.begin() + 1, request.lines.end());
    RegisterDocument(this);
}

bool HttpDocument::HeaderValue(std::string_view name, std::string* value) const {
    return FindHeaderValue(header_lines_, 0, name, value);
}

HttpDocument::~HttpDocument() { UnregisterDocument(this); }

void HttpDocument::SetClientHost(std::string_view name) {
    client_host_ = platform::ToUpperUtf8(Cut(name, kDocumentTextLimit));
}

void HttpDocument::SetPeer(std::string_view name, std::string_view address) {
    peer_name_ = Cut(name, kDocumentTextLimit);
    peer_address_ = Cut(address, kDocumentTextLimit);
}

std::string HttpDocument::HeaderText(std::string_view status, std::string_view content_type,
                                     std::string_view cookie_id) const {
    return HeaderText(status, content_type, cookie_id, std::string_view(), Body().TotalLength());
}

std::string HttpDocument::HeaderText(std::string_view status, std::string_view content_type,
                                     std::string_view cookie_id, std::string_view extra_lines,
                                     uint64_t length) const {
    std::string header;
    header.reserve(256);
    header.append(status).append("\r\n");
    header.append("Date: ").append(HttpDate()).append("\r\n");
    header.append("Server: TOVAK 1.0\r\n");
    if (!cookie_id.empty()) {
        header.append("Set-Cookie: ").append(kSessionCookieName).append("=").append(cookie_id);
        header.append(secure_transport_ ? "; path=/; HttpOnly; Secure; SameSite=Lax\r\n"
                                        : "; path=/; HttpOnly; SameSite=Lax\r\n");
    }
    // Framed only by our own administration frames (clickjacking), script
    // only from our own files where the page allows no inline script, no
    // guessing of types, no address of ours sent to other sites.
    header.append("Content-Security-Policy: default-src 'self'; script-src 'self'");
    if (InlineScriptAllowed()) header.append(" 'unsafe-inline'");
    header.append("; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; "
                  "base-uri 'self'; form-action 'self'; frame-ancestors 'self'\r\n");
    header.append("X-Frame-Options: SAMEORIGIN\r\n");
    header.append("X-Content-Type-Options: nosniff\r\n");
    header.append("Referrer-Policy: same-origin\r\n");
    if (Private()) header.append("Cache-Control: no-store\r\n");
    if (!redirect_location_.empty()) header.append("Location: ").append(redirect_location_).append("\r\n");
    header.append(extra_lines);
    header.append("Content-Type: ").append(content_type).append("\r\n");
    header.append("Content-Length: ").append(std::to_string(length));
    header.append("\r\n\r\n");
    return header;
}

std::string HttpDocument::WriteHeader(std::string_view session_id, bool new_session) const {
    std::string_view cookie = new_session ? session_id : std::string_view();
    if (!replaced_session_id_.empty()) cookie = replaced_session_id_;
    return HeaderText(redirect_location_.empty() ? "HTTP/1.1 200 OK" : "HTTP/1.1 302 Found",
                      "text/html; charset=UTF-8", cookie);
}

}  // namespace tovak
