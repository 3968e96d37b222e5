// The response documents: every answer of the HTTP server is an
// HttpDocument that is made from the request, builds its body, writes its
// header and hands its body to the client thread chunk by chunk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "http/request_parser.h"
#include "http/text_buffer.h"

namespace tovak {

class ServiceState;
class Session;

constexpr size_t kDocumentTextLimit = 259;  // host, peer name, peer address

class HttpDocument {
public:
    virtual ~HttpDocument();
    HttpDocument(const HttpDocument&) = delete;
    HttpDocument& operator=(const HttpDocument&) = delete;

    // The response header, each line ending with CR LF and the whole ending
    // with an empty line; `new_session` adds the session cookie where the
    // document kind carries it. The base writes the header of an HTML page.
    virtual std::string WriteHeader(std::string_view session_id, bool new_session) const;
    virtual const TextBuffer& Body() const { return body_; }
    virtual void BuildBody() = 0;

    // Set by the client thread before the body is built.
    void SetSession(std::shared_ptr<Session> session) { session_ = std::move(session); }
    // The connection is TLS: the session cookie is marked Secure.
    void SetSecureTransport(bool secure) { secure_transport_ = secure; }
    bool SecureTransport() const { return secure_transport_; }
    // A page that gave its session a new identifier (a log-in) sends that
    // identifier as the cookie, whatever the request carried.
    void ReplaceSessionCookie(std::string id) { replaced_session_id_ = std::move(id); }
    // The page answers "302 Found" with this Location (an HTML page's
    // header; the body says where to go).
    void SetRedirect(std::string location) { redirect_location_ = std::move(location); }
    void SetClientHost(std::string_view name);  // cut to 259 characters, upper-cased
    void SetSocket(uintptr_t socket) { socket_ = socket; }
    void SetPeer(std::string_view name, std::string_view address);  // each cut to 259
    // The state of the service that serves the request (pages read and
    // change it); null for a document made outside a server.
    void SetServiceState(ServiceState* state) { state_ = state; }

    Session* GetSession() const { return session_.get(); }
    ServiceState* State() const { return state_; }
    const std::string& ClientHostName() const { return client_host_; }
    uintptr_t Socket() const { return socket_; }
    const std::string& PeerName() const { return peer_name_; }
    const std::string& PeerAddress() const { return peer_address_; }

    // The unique key by which CancelDocument finds the document; empty only
    // when the random generator failed (the document cannot be cancelled).
    const std::string& Key() const { return key_; }
    bool IsAborted() const { return aborted_.load(); }
    // Whether the page may run script written into it (inline scripts and
    // handler attributes). The Content-Security-Policy of the answer forbids
    // them where this is false.
    virtual bool InlineScriptAllowed() const { return false; }
    // Whether the answer holds what no cache may keep (the administration):
    // "Cache-Control: no-store".
    virtual bool Private() const { return false; }

    // Whether building the body runs a search: the server then holds the
    // scan at the search gate, lowers the thread's priority and watches the
    // connection so that a browser that leaves stops the search.
    virtual bool IsSearch() const { return false; }

    // A body too large to build (a file being opened) is streamed instead:
    // the header carries its length, and after the header the server calls
    // StreamBody, whose `send` hands each piece to the client (false when
    // the client does not take it within the send limit). StreamBody answers
    // false when the body could not be sent whole; the connection then ends,
    // so that the client sees the answer cut short. Not called for HEAD.
    using BodySender = std::function<bool(const void* data, size_t size)>;
    virtual bool StreamsBody() const { return false; }
    virtual bool StreamBody(const BodySender& /*send*/) { return true; }

    // The request parameters (see ParameterStore for the lookup rules).
    const ParameterStore& Parameters() const { return parameters_; }
    bool GetParam(std::string_view name, char* out, size_t size) const {
        return parameters_.GetParam(name, out, size);
    }
    bool GetParam(std::string_view name, std::string* out, size_t size) const {
        return parameters_.GetParam(name, out, size);
    }
    bool GetRawParam(std::string_view name, char* out, size_t size) const {
        return parameters_.GetRawParam(name, out, size);
    }
    bool GetRawParam(std::string_view name, std::string* out, size_t size) const {
        return parameters_.GetRawParam(name, out, size);
    }
    bool GetParam(std::string_view name) const { return parameters_.GetParam(name); }
    bool GetRawParam(std::string_view name) const { return parameters_.GetRawParam(name); }

    // The value of the first request header line with that name (compared
    // without case), without the blanks around it; false when there is none
    // or the document was made without a request.
    bool HeaderValue(std::string_view name, std::string* value) const;

protected:
    // A document without request parameters.
    HttpDocument();
    // A document with the parameters of the request; `text_values` also
    // keeps each value in the system code page.
    HttpDocument(const RequestLines& request, bool text_values);

    TextBuffer& MutableBody() { return body_; }
    // Adds the pairs of a query text to the parameters (values as sent).
    void AddParameters(std::string_view query) { parameters_.ParseQuery(query, false); }
    // Status line, date, server, the cookie when `cookie_id` is not empty,
    // the protective headers (docs/security.md), content type and the
    // body's length.
    std::string HeaderText(std::string_view status, std::string_view content_type,
                           std::string_view cookie_id) const;
    // The same with further header lines (each ending with CR LF) and a
    // Content-Length of `length` instead of the body's.
    std::string HeaderText(std::string_view status, std::string_view content_type, std::string_view cookie_id,
                           std::string_view extra_lines, uint64_t length) const;

private:
    friend bool CancelDocument(std::string_view key);
    void MarkAborted() { aborted_.store(true); }

    std::atomic<bool> aborted_{false};
    uintptr_t socket_ = 0;
    std::string key_;
    std::string peer_name_;
    std::string peer_address_;
    std::string client_host_;
    TextBuffer body_;
    ParameterStore parameters_;
    std::vector<std::string> header_lines_;  // the lines after the request line
    std::shared_ptr<Session> session_;
    ServiceState* state_ = nullptr;
    bool secure_transport_ = false;
    std::string replaced_session_id_;
    std::string redirect_location_;
};

}  // namespace tovak
