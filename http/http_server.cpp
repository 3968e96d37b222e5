#include "http/http_server.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string_view>

#include "base/logs.h"
#include "base/search_gate.h"
#include "base/service_state.h"
#include "base/text_helpers.h"
#include "http/document_registry.h"
#include "http/host_check.h"
#include "http/host_lookup.h"
#include "http/http_documents.h"
#include "http/request_reader.h"
#include "http/router.h"
#include "http/session.h"
#include "platform/clock.h"
#include "platform/error.h"

namespace tovak {

namespace {

constexpr size_t kHostNameLimit = 259;
constexpr uint32_t kAcceptRetryMs = 100;
// How long a request thread waits for the next request of a connection it
// has answered before it parks the connection in the loop.
constexpr uint32_t kFollowUpMs = 2;
// The longest a streamed body (a file being opened) waits for the client to
// take its next piece.
constexpr uint32_t kStreamSendLimitMs = 60000;
// How often the loop looks for connections past their time limit.
constexpr int64_t kSweepMs = 50;

// The administrator's pages: the frame set, the log-in page and its frames.
bool IsAdministrationPath(std::string_view uri) {
    const std::string_view path = uri.substr(0, uri.find('?'));
    return path == "/admin.html" || path == "/sadmin.html" || path.substr(0, 3) == "/f_";
}

// printf-style text, cut to the server's message buffer.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[HttpServer::kMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A message followed by the text of the calling thread's last socket error.
std::string WithSocketError(const char* message) {
    std::string error;
    platform::SocketErrorText(&error);
    std::string text = std::string(message) + error;
    if (text.size() > HttpServer::kMessageSize - 1) text.resize(HttpServer::kMessageSize - 1);
    return text;
}

std::string CutText(std::string text, size_t limit) {
    if (text.size() > limit) text.resize(limit);
    return text;
}

uint32_t HandleNumber(const platform::Socket& socket) {
    return static_cast<uint32_t>(socket.HandleValue());
}

// The second word of the request line.
std::string RequestUri(const RequestLines& request) {
    if (request.lines.empty()) return std::string();
    return SplitRequestLine(request.lines[0]).uri;
}

// The answer to a request that the server cannot take: a head or body that
// does not fit, a bad Content-Length, an over-long word in the request line.
class RefusalDocument : public HttpDocument {
public:
    RefusalDocument(int code, std::string reason) : code_(code), reason_(std::move(reason)) {}

    std::string WriteHeader(std::string_view, bool) const override {
        return HeaderText(Status(), "text/html; charset=UTF-8", std::string_view());
    }

    void BuildBody() override {
        const std::string code = std::to_string(code_);
        TextBuffer& body = MutableBody();
        body.Append("<html><head><title>Error " + code + "</title></head>\n");
        body.Append("<body>\n");
        body.Append("<h2>HTTP Error " + code + "</h2>\n");
        body.Append("<p><strong>" + code + " " + reason_ + "</strong></p>\n");
        body.Append("\n");
        body.Append("</body></html>\n");
    }

    std::string Status() const { return "HTTP/1.1 " + std::to_string(code_) + " " + reason_; }

private:
    int code_;
    std::string reason_;
};

// A search page is being built: the scan waits at the search gate, and the
// thread runs at the lowest normal priority so that the other connections
// stay responsive.
class SearchScope {
public:
    explicit SearchScope(bool active) : active_(active) {
        if (!active_) return;
        BeginSearch();
        platform::SetCurrentThreadPriority(platform::kPriorityLowest);
    }
    ~SearchScope() {
        if (!active_) return;
        EndSearch();
        platform::SetCurrentThreadPriority(platform::kPriorityNormal);
    }
    SearchScope(const SearchScope&) = delete;
    SearchScope& operator=(const SearchScope&) = delete;

private:
    bool active_;
};

struct Refusal {
    int code;
    const char* reason;
    const char* details;
};

Refusal RefusalFor(RequestReader::State state) {
    switch (state) {
        case RequestReader::State::kTooLarge:
            return {413, "Request Entity Too Large", "the request does not fit in the request buffer"};
        case RequestReader::State::kBadContentLength:
            return {400, "Bad Request", "the Content-Length is not one number of bytes"};
        case RequestReader::State::kTransferEncoding:
            return {501, "Not Implemented", "a Transfer-Encoding is not taken"};
        default:
            return {400, "Bad Request", "a word of the request line is longer than 1023 characters"};
    }
}

}  // namespace

// One connection, from its accept to its close. The loop owns it; a request
// thread works on it between a dispatch and its next hand-off.
struct HttpServer::Client {
    enum class Place { kAccepted, kLoop, kRequestThread, kWatched };

    uint64_t id = 0;
    int slot = -1;  // 1 to 50; -1 for a connection answered as busy
    platform::Socket socket;
    // Accepted on the HTTPS port: the request thread's handshake makes the
    // TLS stream, and every request and answer goes through it.
    bool secure = false;
    std::unique_ptr<platform::TlsStream> tls;
    std::string host_name;
    std::string peer_address;
    std::string peer_name;  // empty when the peer has no name
    RequestReader reader{RequestReader::kBufferSize};
    bool answered = false;        // a request of this connection has been answered
    int64_t accepted_ms = 0;
    int64_t deadline_ms = 0;      // while parked: when the loop closes it
    Place place = Place::kAccepted;  // until the loop takes it
    std::string watch_key;        // while watched: the search page's key

    const std::string& PeerLabel() const { return peer_name.empty() ? peer_address : peer_name; }

    // The connection's stream: TLS after the handshake, else the socket.
    int Receive(void* buffer, size_t size, uint32_t timeout_ms) {
        return tls ? tls->Receive(buffer, size, timeout_ms) : socket.Receive(buffer, size, timeout_ms);
    }
    bool SendAll(const void* data, size_t size, uint32_t timeout_ms = platform::kInfinite) {
        return tls ? tls->SendAll(data, size, timeout_ms) : socket.SendAll(data, size, timeout_ms);
    }
};

HttpServer::HttpServer(ServiceState& context, const DocumentFactory* documents)
    : context_(context), documents_(documents) {}

HttpServer::~HttpServer() { Stop(); }

namespace {

// A listener on `port` of every local address; false, with the access log
// saying which step failed, when the port cannot be had.
bool OpenListener(int port, platform::Socket* listener) {
    if (!listener->Create()) {
        LogAccess(WithSocketError("Server socket creation error: "));
        return false;
    }
    if (port < 0 || port > 65535 || !listener->BindAnyAddress(static_cast<uint16_t>(port))) {
        if (port < 0 || port > 65535) platform::SetLastSocketError(platform::kSocketInvalidArgument);
        LogAccess(WithSocketError("Bind error: "));
        return false;
    }
    if (!listener->Listen(HttpServer::kListenBacklog)) {
        LogAccess(WithSocketError("Listen error: "));
        return false;
    }
    return true;
}

}  // namespace

bool HttpServer::StartSecure(int port, std::shared_ptr<const platform::TlsServerIdentity> identity) {
    if (!running_ || secure_port_ != 0 || !identity || !identity->Loaded()) return false;
    platform::Socket listener;
    if (!OpenListener(port, &listener)) return false;
    secure_listener_ = std::move(listener);
    identity_ = std::move(identity);
    secure_port_ = secure_listener_.LocalPort();
    AllowedHosts().SetPorts({port_, secure_port_});
    if (!secure_accept_thread_.Start([this] { AcceptLoop(secure_listener_, true); })) {
        LogAccess(Format("Accept thread creation error: %s", SystemErrorText(platform::LastError()).c_str()));
        secure_listener_.Close();
        secure_port_ = 0;
        AllowedHosts().SetPorts({port_});
        return false;
    }
    LogService(Format("HTTPS server has been started successfully on port %u", static_cast<unsigned>(secure_port_)));
    return true;
}

bool HttpServer::Start(int port) {
    if (running_) return true;
    if (!platform::StartSockets()) {
        LogAccess(WithSocketError(""));
        return false;
    }
    platform::Socket listener;
    if (!OpenListener(port, &listener)) return false;
    auto poller = std::make_unique<platform::SocketPoller>();
    if (!poller->Valid()) {
        LogAccess(WithSocketError("Server socket creation error: "));
        return false;
    }
    {
        BusyDocument busy;
        busy.BuildBody();
        const std::string header = busy.WriteHeader(std::string_view(), false);
        busy_answer_ = header.substr(0, std::min(header.find('\0'), header.size()));
        for (const TextBuffer::Chunk* chunk = &busy.Body().First(); chunk != nullptr; chunk = chunk->Next()) {
            busy_answer_.append(chunk->Data());
        }
    }
    poller_ = std::move(poller);
    loop_stop_ = false;
    work_stop_ = false;
    listener_ = std::move(listener);
    port_ = listener_.LocalPort();
    AllowedHosts().LearnComputerNames();
    AllowedHosts().SetPorts({port_});
    RefreshAllowedHosts(context_.main_profile, true);

    bool started = loop_thread_.Start([this] { ConnectionLoop(); });
    for (int n = 0; started && n < kSlotCount + kAdministrationThreads; ++n) {
        platform::Thread thread;
        const bool administration = n >= kSlotCount;
        started = thread.Start([this, administration] { RequestLoop(administration); });
        if (started) request_threads_.push_back(std::move(thread));
    }
    if (started) started = accept_thread_.Start([this] { AcceptLoop(listener_, false); });
    if (!started) {
        LogAccess(Format("Accept thread creation error: %s",
                         SystemErrorText(platform::LastError()).c_str()));
        running_ = true;  // lets Stop end what did start
        Stop();
        return false;
    }
    running_ = true;
    LogService("Tovak service and HTML server have been started successfully");
    return true;
}

void HttpServer::Stop() {
    if (!running_) return;
    listener_.Interrupt();
    secure_listener_.Interrupt();
    accept_thread_.Join();
    secure_accept_thread_.Join();
    listener_.Close();
    secure_listener_.Close();
    secure_port_ = 0;
    // Ends the reads and sends of every connection, also those of the
    // request threads, so that no thread of the server outlives it.
    {
        std::lock_guard<std::mutex> lock(clients_mutex_);
        for (const auto& [id, client] : clients_) client->socket.Interrupt();
    }
    {
        std::lock_guard<std::mutex> lock(work_mutex_);
        work_stop_ = true;
    }
    work_ready_.notify_all();
    administration_ready_.notify_all();
    for (platform::Thread& thread : request_threads_) thread.Join();
    request_threads_.clear();
    {
        std::lock_guard<std::mutex> lock(post_mutex_);
        loop_stop_ = true;
    }
    if (poller_) poller_->Wake();
    loop_thread_.Join();
    poller_.reset();
    work_.clear();
    administration_work_.clear();
    DiscardAllSessions();
    running_ = false;
    port_ = 0;
}

int HttpServer::OccupiedSlots() {
    std::lock_guard<std::mutex> lock(slot_mutex_);
    return static_cast<int>(std::count_if(std::begin(slots_), std::end(slots_),
                                          [](const Client* client) { return client != nullptr; }));
}

int HttpServer::OpenConnections() {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    return static_cast<int>(clients_.size());
}

void HttpServer::AcceptLoop(platform::Socket& listener, bool secure) {
    for (;;) {
        if (context_.stop_event.IsSet()) return;
        platform::Socket connection;
        uint32_t peer = 0;
        if (!listener.Accept(&connection, &peer)) {
            // Out of handles or buffers for the moment: wait a little rather
            // than end the accept thread for good.
            const uint32_t error = platform::LastSocketError();
            if (error == platform::kSocketTooManyOpen || error == platform::kSocketNoBuffers) {
                if (!context_.stop_event.Wait(kAcceptRetryMs)) continue;
            }
            return;
        }
        // The header and the body chunks of an answer are separate sends;
        // without this the last of them waits for the client's delayed
        // acknowledgement. A socket that refuses still works, only slower.
        connection.SetNoDelay();

        // A name service that does not answer costs a bounded wait; the
        // dotted address stands in for a name that cannot be had.
        std::string peer_name;
        if (!LookUpHostName(peer, &peer_name)) peer_name.clear();
        peer_name = CutText(peer_name, kHostNameLimit);

        std::unique_ptr<Client> client(new (std::nothrow) Client);
        if (client && !client->reader.Valid()) client->reader = RequestReader(RequestReader::kFallbackBufferSize);
        if (!client || !client->reader.Valid()) {
            LogAccess("Request was skiped (server is too busy, system resources crunch)");
            LogError("warning: Request was skiped (server is too busy, system resources crunch)");
            continue;  // the connection closes with its socket
        }
        client->socket = std::move(connection);
        client->secure = secure;
        client->peer_address = platform::DottedAddress(peer);
        client->peer_name = peer_name;
        client->host_name = CutText(peer_name.empty() ? client->peer_address : peer_name, kHostNameLimit);
        client->accepted_ms = platform::MonotonicMs();
        const bool fallback = client->reader.Capacity() != RequestReader::kBufferSize;

        Client* accepted = client.get();
        {
            std::lock_guard<std::mutex> lock(slot_mutex_);
            int free_slot = 0;
            int occupied = 0;
            for (int n = kSlotCount; n >= 1; --n) {
                if (slots_[n - 1] == nullptr) {
                    free_slot = n;
                } else {
                    ++occupied;
                }
            }
            if (free_slot == 0 || fallback) {
                busy_log_.Note(client->host_name, platform::MonotonicMs());
            } else {
                LogAccess(Format("Accepted host (%02d|%02d THx%08X): %s", free_slot, occupied + 1,
                                 HandleNumber(client->socket), client->host_name.c_str()));
                client->slot = free_slot;
                slots_[free_slot - 1] = accepted;
            }
        }
        {
            std::lock_guard<std::mutex> lock(clients_mutex_);
            client->id = next_id_++;
            clients_.emplace(client->id, std::move(client));
        }
        Post(accepted, Handoff::kNew);
    }
}

void HttpServer::Post(Client* client, Handoff handoff) {
    {
        std::lock_guard<std::mutex> lock(post_mutex_);
        posts_.emplace_back(client, handoff);
    }
    poller_->Wake();
}

void HttpServer::Dispatch(Client* client, bool administration) {
    client->place = Client::Place::kRequestThread;
    {
        std::lock_guard<std::mutex> lock(work_mutex_);
        (administration ? administration_work_ : work_).push_back(client);
    }
    (administration ? administration_ready_ : work_ready_).notify_one();
}

void HttpServer::ConnectionLoop() {
    std::vector<uint64_t> ready;
    std::vector<std::pair<Client*, Handoff>> posts;
    int64_t next_sweep = platform::MonotonicMs() + kSweepMs;
    for (;;) {
        const int64_t now = platform::MonotonicMs();
        const uint32_t wait = next_sweep > now ? static_cast<uint32_t>(next_sweep - now) : 0;
        ready.clear();
        poller_->Wait(wait, &ready);
        posts.clear();
        bool stop = false;
        {
            std::lock_guard<std::mutex> lock(post_mutex_);
            posts.swap(posts_);
            stop = loop_stop_;
        }
        for (const auto& [client, handoff] : posts) {
            switch (handoff) {
                case Handoff::kNew:
                    client->deadline_ms = client->accepted_ms + request_limit_ms_;
                    Park(client);
                    break;
                case Handoff::kPark:
                    client->place = Client::Place::kLoop;
                    if (client->slot < 0 && !client->reader.Empty()) {
                        // What followed a request of the administrator's
                        // pages has arrived already.
                        AnswerBusy(client, false);
                        break;
                    }
                    client->deadline_ms = platform::MonotonicMs() +
                                          (client->answered ? idle_limit_ms_ : request_limit_ms_);
                    Park(client);
                    break;
                case Handoff::kWatch:
                    client->place = Client::Place::kWatched;
                    if (!poller_->Watch(client->socket, client->id)) client->place = Client::Place::kRequestThread;
                    break;
                case Handoff::kClose:
                    CloseClient(client);
                    break;
            }
        }
        if (stop) break;
        for (const uint64_t id : ready) {
            Client* client = nullptr;
            {
                std::lock_guard<std::mutex> lock(clients_mutex_);
                const auto found = clients_.find(id);
                if (found != clients_.end()) client = found->second.get();
            }
            if (client != nullptr) Ready(client);
        }
        const int64_t after = platform::MonotonicMs();
        if (after >= next_sweep) {
            CloseExpired(after);
            busy_log_.Flush(after);
            ExpireSessions();
            next_sweep = after + kSweepMs;
        }
    }
    // What is left is parked or watched: no request thread runs any more.
    std::vector<Client*> left;
    {
        std::lock_guard<std::mutex> lock(clients_mutex_);
        for (const auto& [id, client] : clients_) left.push_back(client.get());
    }
    for (Client* client : left) CloseClient(client);
}

void HttpServer::Park(Client* client) {
    client->place = Client::Place::kLoop;
    client->watch_key.clear();
    if (!poller_->Watch(client->socket, client->id)) CloseClient(client);
}

void HttpServer::Ready(Client* client) {
    switch (client->place) {
        case Client::Place::kAccepted:
        case Client::Place::kRequestThread:
            return;  // a readiness reported before its thread took it
        case Client::Place::kWatched: {
            // Bytes of the next request stay in the socket for the request
            // thread; a browser that went away cancels the page.
            const int peeked = client->socket.Peek();
            if (peeked == 0 || (peeked < 0 && platform::LastSocketError() != platform::kSocketWouldBlock)) {
                CancelDocument(client->watch_key);
            } else if (peeked < 0) {
                poller_->Watch(client->socket, client->id);
                return;
            }
            client->place = Client::Place::kRequestThread;
            return;
        }
        case Client::Place::kLoop:
            break;
    }
    if (client->slot > 0) {
        Dispatch(client, false);
        return;
    }
    AnswerBusy(client, true);
}

// A connection without a slot: the loop reads what has arrived and answers
// each whole request with the busy document, but for the administrator's
// pages, which go to their own request thread.
void HttpServer::AnswerBusy(Client* client, bool read) {
    // The loop speaks no TLS: an HTTPS connection beyond the slots is closed.
    if (client->secure) {
        CloseClient(client);
        return;
    }
    RequestReader& reader = client->reader;
    if (read) {
        const int count = client->socket.Receive(reader.ReadPosition(), reader.ReadSize(), 0);
        if (count == 0 || (count < 0 && platform::LastSocketError() != platform::kSocketTimedOut)) {
            CloseClient(client);
            return;
        }
        if (count > 0) reader.Received(static_cast<size_t>(count));
    }
    for (;;) {
        const RequestReader::State state = reader.Parse();
        if (state == RequestReader::State::kNeedMore) break;
        if (state != RequestReader::State::kComplete) {
            CloseClient(client);
            return;
        }
        if (IsAdministrationPath(RequestUri(reader.Request()))) {
            Dispatch(client, true);
            return;
        }
        if (!client->socket.SendAll(busy_answer_.data(), busy_answer_.size(), 0)) {
            CloseClient(client);
            return;
        }
        client->answered = true;
        const bool head_cut = reader.HeadCut();
        reader.NextRequest();
        if (head_cut) {
            CloseClient(client);
            return;
        }
    }
    const int64_t now = platform::MonotonicMs();
    client->deadline_ms = reader.Empty() && client->answered ? now + idle_limit_ms_
                          : client->answered                ? now + request_limit_ms_
                                                            : client->accepted_ms + request_limit_ms_;
    Park(client);
}

void HttpServer::CloseClient(Client* client) {
    poller_->Forget(client->socket);
    {
        std::lock_guard<std::mutex> lock(slot_mutex_);
        if (client->slot > 0 && slots_[client->slot - 1] == client) slots_[client->slot - 1] = nullptr;
    }
    std::unique_ptr<Client> closed;
    {
        std::lock_guard<std::mutex> lock(clients_mutex_);
        const auto found = clients_.find(client->id);
        if (found == clients_.end()) return;
        closed = std::move(found->second);
        clients_.erase(found);
    }
    closed->socket.Close();
}

void HttpServer::CloseExpired(int64_t now) {
    std::vector<Client*> expired;
    {
        std::lock_guard<std::mutex> lock(clients_mutex_);
        for (const auto& [id, client] : clients_) {
            if (client->place == Client::Place::kLoop && client->deadline_ms <= now) {
                expired.push_back(client.get());
            }
        }
    }
    for (Client* client : expired) {
        if (client->slot > 0) {
            LogAccess(Format("Client disconnected (THx%08Xx%02d): %s, detailes: %s",
                             HandleNumber(client->socket), client->slot, client->PeerLabel().c_str(),
                             platform::SocketErrorMessage(platform::kSocketTimedOut).c_str()));
        }
        CloseClient(client);
    }
}

// The requests of one connection on a request thread, until it waits for
// its next request or ends.
class HttpServer::Connection {
public:
    Connection(HttpServer& server, Client& client, bool administration)
        : server_(server),
          context_(server.context_),
          client_(client),
          socket_(client.socket),
          reader_(client.reader),
          administration_(administration) {}

    // kPark when the connection waits for its next request, kClose when it
    // ends.
    Handoff Serve();

private:
    enum class Ending { kStopped, kClosed, kReadFailed, kSendFailed, kAborted, kRefused, kHeadCut,
                        kAnsweredLast };

    // Reads until the request in the buffer is complete or cannot be taken.
    RequestReader::State ReadRequest(Ending* ending);
    // Builds and sends the document for the complete request; false when the
    // connection must end.
    bool Answer(Ending* ending);
    void Refuse(RequestReader::State state);
    void End(Ending ending);
    // The TLS handshake of a connection of the HTTPS port, within the
    // request limit from the accept; false (logged) when it fails.
    bool Handshake();

    HttpServer& server_;
    ServiceState& context_;
    Client& client_;
    platform::Socket& socket_;
    RequestReader& reader_;
    bool administration_;
    std::string read_error_;
    std::unique_ptr<HttpDocument> document_;
};

HttpServer::Handoff HttpServer::Connection::Serve() {
    Ending ending = Ending::kStopped;
    if (client_.secure && !client_.tls && !Handshake()) {
        End(Ending::kRefused);
        return Handoff::kClose;
    }
    for (;;) {
        if (context_.stop_event.IsSet()) {
            ending = Ending::kStopped;
            break;
        }
        const RequestReader::State state = ReadRequest(&ending);
        if (state == RequestReader::State::kNeedMore) break;  // read failed or closed
        if (state != RequestReader::State::kComplete) {
            Refuse(state);
            ending = Ending::kRefused;
            break;
        }
        if (!Answer(&ending)) break;
        client_.answered = true;
        // The administrator's thread serves one request of a connection
        // without a slot; the loop answers what follows.
        if (administration_) return Handoff::kPark;
        if (!reader_.Empty()) continue;
        // A client that sends its next request at once (the images of a
        // page, a program's next query) is served on without a trip through
        // the loop; one that does not within a moment is parked there.
        const int count = client_.Receive(reader_.ReadPosition(), reader_.ReadSize(), kFollowUpMs);
        if (count > 0) {
            reader_.Received(static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && platform::LastSocketError() == platform::kSocketTimedOut) return Handoff::kPark;
        if (count == 0) {
            ending = Ending::kClosed;
        } else {
            platform::SocketErrorText(&read_error_);
            ending = Ending::kReadFailed;
        }
        break;
    }
    End(ending);
    return Handoff::kClose;
}

bool HttpServer::Connection::Handshake() {
    auto tls = std::make_unique<platform::TlsStream>(socket_);
    const int64_t left = client_.accepted_ms + server_.request_limit_ms_ - platform::MonotonicMs();
    if (!tls->Accept(*server_.identity_, left > 0 ? static_cast<uint32_t>(left) : 1)) {
        LogAccess(Format("Client disconnected (THx%08Xx%02d TLS handshake failed): %s, details: %s",
                         HandleNumber(socket_), client_.slot, client_.PeerLabel().c_str(),
                         tls->ErrorText().c_str()));
        return false;
    }
    client_.tls = std::move(tls);
    return true;
}

RequestReader::State HttpServer::Connection::ReadRequest(Ending* ending) {
    RequestReader::State state = reader_.Parse();
    // Between two requests the idle limit holds; from the first byte of a
    // request (from the accept for the first one) the request limit.
    const bool idle = client_.answered && reader_.Empty();
    int64_t request_deadline = idle                ? 0
                               : client_.answered ? platform::MonotonicMs() + server_.request_limit_ms_
                                                  : client_.accepted_ms + server_.request_limit_ms_;
    while (state == RequestReader::State::kNeedMore) {
        uint32_t wait = server_.idle_limit_ms_;
        if (request_deadline != 0) {
            const int64_t left = request_deadline - platform::MonotonicMs();
            wait = left > 0 ? static_cast<uint32_t>(left) : 0;
            if (wait == 0) {
                // Receive treats 0 as a look without waiting.
                platform::SetLastSocketError(platform::kSocketTimedOut);
                platform::SocketErrorText(&read_error_);
                *ending = Ending::kReadFailed;
                return state;
            }
        }
        const int count = client_.Receive(reader_.ReadPosition(), reader_.ReadSize(), wait);
        if (count > 0 && request_deadline == 0) {
            request_deadline = platform::MonotonicMs() + server_.request_limit_ms_;
        }
        if (count == 0) {
            *ending = Ending::kClosed;
            return state;
        }
        if (count < 0) {
            platform::SocketErrorText(&read_error_);
            *ending = Ending::kReadFailed;
            return state;
        }
        reader_.Received(static_cast<size_t>(count));
        state = reader_.Parse();
    }
    return state;
}

bool HttpServer::Connection::Answer(Ending* ending) {
    const RequestLines& request = reader_.Request();
    const std::string document_name = DocumentNameOf(RequestUri(request));

    std::string session_id = SessionIdFromRequest(request);
    const SessionLookup session = FindOrCreateSession(&session_id);

    ReloadIfRequested(context_);
    RefreshAllowedHosts(context_.main_profile);

    // A request without Host (HTTP/1.0) comes from no browser page.
    std::string host;
    const bool misdirected = FindHeaderValue(request, "Host", &host) && !AllowedHosts().AllowsHost(host);
    if (misdirected) {
        LogAccess(Format("Request refused (421 Misdirected Request): %s, details: the host \"%s\" is not "
                         "a name of this server",
                         client_.PeerLabel().c_str(), CutText(host, kHostNameLimit).c_str()));
        document_ = MakeMisdirectedDocument(request);
    } else if (request.lines.empty()) {
        document_ = MakeServerErrorDocument();
    } else {
        document_ = RouteRequest(request, server_.documents_);
        if (!document_) {
            LogError(Format("Error creating html page \"%s\": %s", document_name.c_str(),
                            SystemErrorText(platform::LastError()).c_str()));
            document_ = MakeServerErrorDocument();
        }
    }
    if (!document_) {
        reader_.NextRequest();
        return true;
    }

    document_->SetSession(session.session);
    document_->SetSecureTransport(client_.secure);
    document_->SetClientHost(client_.host_name);
    document_->SetSocket(static_cast<uintptr_t>(socket_.HandleValue()));
    document_->SetPeer(client_.peer_name, client_.peer_address);
    document_->SetServiceState(&context_);

    {
        const bool search = document_->IsSearch();
        const SearchScope scope(search);
        if (search) {
            // The loop watches the connection while the page is built.
            client_.watch_key = document_->Key().substr(0, 1023);
            server_.Post(&client_, Handoff::kWatch);
        }
        document_->BuildBody();
    }
    if (document_->IsAborted()) {
        *ending = Ending::kAborted;
        return false;
    }

    const std::string header = document_->WriteHeader(session_id, session.created);
    if (document_name.find(".html") != std::string::npos) {
        LogAccess(Format("Document requested (%s): %s", client_.PeerLabel().c_str(),
                         DocumentNameForLog(document_name).c_str()));
    }
    // The head and the first piece of the body go out in one send (one
    // segment for a small document such as an image).
    std::string first = header.substr(0, std::min(header.find('\0'), header.size()));
    // The answer to HEAD is the head alone (its Content-Length still that
    // of the body).
    const TextBuffer::Chunk* chunk = IsHeadRequest(request) ? nullptr : &document_->Body().First();
    if (chunk != nullptr) {
        first.append(chunk->Data());
        chunk = chunk->Next();
    }
    const bool logged = client_.slot > 0;
    if (!client_.SendAll(first.data(), first.size())) {
        if (logged) {
            std::string error;
            platform::SocketErrorText(&error);
            LogAccess(Format("Client disconnected (THx%08Xx%02d could not send page header): %s, "
                             "details: %s",
                             HandleNumber(socket_), client_.slot, client_.PeerLabel().c_str(), error.c_str()));
        }
        *ending = Ending::kSendFailed;
        return false;
    }
    for (; chunk != nullptr; chunk = chunk->Next()) {
        const std::string_view data = chunk->Data();
        if (data.empty()) continue;
        if (!client_.SendAll(data.data(), data.size())) {
            if (logged) {
                std::string error;
                platform::SocketErrorText(&error);
                LogAccess(Format("Client disconnected (THx%08Xx%02d could not send page body): %s, "
                                 "details: %s",
                                 HandleNumber(socket_), client_.slot, client_.PeerLabel().c_str(),
                                 error.c_str()));
            }
            *ending = Ending::kSendFailed;
            return false;
        }
    }

    if (document_->StreamsBody() && !IsHeadRequest(request)) {
        const bool whole = document_->StreamBody([this](const void* data, size_t size) {
            return client_.SendAll(data, size, kStreamSendLimitMs);
        });
        if (!whole) {
            if (logged) {
                LogAccess(Format("Client disconnected (THx%08Xx%02d could not send page body): %s, "
                                 "details: the answer was cut short",
                                 HandleNumber(socket_), client_.slot, client_.PeerLabel().c_str()));
            }
            *ending = Ending::kSendFailed;
            return false;
        }
    }

    // A head cut after 128 lines leaves the rest of it unread: the
    // connection cannot tell where the next request starts.
    const bool head_cut = reader_.HeadCut();
    const bool last = ConnectionEndsAfter(request);
    reader_.NextRequest();
    document_.reset();
    if (head_cut) {
        *ending = Ending::kHeadCut;
        return false;
    }
    if (last) {
        *ending = Ending::kAnsweredLast;
        return false;
    }
    return true;
}
void HttpServer::Connection::Refuse(RequestReader::State state) {
    const Refusal refusal = RefusalFor(state);
    LogAccess(Format("Request refused (%d %s): %s, details: %s", refusal.code, refusal.reason,
                     client_.PeerLabel().c_str(), refusal.details));
    RefusalDocument document(refusal.code, refusal.reason);
    document.BuildBody();
    const std::string header = document.WriteHeader(std::string_view(), false);
    if (!client_.SendAll(header.data(), header.size())) return;
    for (const TextBuffer::Chunk* chunk = &document.Body().First(); chunk != nullptr;
         chunk = chunk->Next()) {
        if (!client_.SendAll(chunk->Data().data(), chunk->Data().size())) return;
    }
    // Lets the client read the answer before the connection closes: what it
    // still sends is read and dropped for a short while, so that closing
    // with unread data does not reset the connection under the answer.
    if (client_.tls) client_.tls->Shutdown(100);
    socket_.ShutdownSend();
    constexpr uint32_t kLingerMs = 1000;
    constexpr size_t kLingerBytes = 256 * 1024;
    const int64_t deadline = platform::MonotonicMs() + kLingerMs;
    size_t drained = 0;
    char scrap[4096];
    while (drained < kLingerBytes) {
        const int64_t left = deadline - platform::MonotonicMs();
        if (left <= 0) break;
        const int count = client_.Receive(scrap, sizeof scrap, static_cast<uint32_t>(left));
        if (count <= 0) break;
        drained += static_cast<size_t>(count);
    }
}

void HttpServer::Connection::End(Ending ending) {
    if (client_.slot > 0 && (ending == Ending::kClosed || ending == Ending::kReadFailed)) {
        const bool failed = ending == Ending::kReadFailed;
        LogAccess(Format("Client disconnected (THx%08Xx%02d): %s%s%s", HandleNumber(socket_),
                         client_.slot, client_.PeerLabel().c_str(), failed ? ", detailes: " : "",
                         failed ? read_error_.c_str() : ""));
    }
    // A TLS connection that we end says so inside TLS first.
    if (client_.tls && (ending == Ending::kAnsweredLast || ending == Ending::kHeadCut)) client_.tls->Shutdown(100);
    document_.reset();
}

void HttpServer::RequestLoop(bool administration) {
    std::deque<Client*>& queue = administration ? administration_work_ : work_;
    std::condition_variable& ready = administration ? administration_ready_ : work_ready_;
    for (;;) {
        Client* client = nullptr;
        {
            std::unique_lock<std::mutex> lock(work_mutex_);
            ready.wait(lock, [&] { return work_stop_ || !queue.empty(); });
            if (queue.empty()) return;
            client = queue.front();
            queue.pop_front();
        }
        Handoff next = Handoff::kClose;
        try {
            Connection connection(*this, *client, administration);
            next = connection.Serve();
        } catch (...) {
            // Whatever a document did, the service goes on: this connection ends.
            LogError("warning: Client connection failed with uninspected error [HTML server]");
        }
        Post(client, next);
    }
}

}  // namespace tovak
