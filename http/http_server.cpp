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
#include "http/connection_watcher.h"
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
            return {400, "Bad Request", "the Content-Length is not a number of bytes"};
        default:
            return {400, "Bad Request", "a word of the request line is longer than 1023 characters"};
    }
}

}  // namespace

// One connection: created by the accept thread, served by its own thread,
// joined and destroyed once that thread has finished.
struct HttpServer::Client {
    int slot = -1;  // 1 to 50; -1 for a connection answered as busy
    platform::Socket socket;
    std::string host_name;
    platform::Thread thread;
};

HttpServer::HttpServer(ServiceState& context) : context_(context) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(int port) {
    if (running_) return true;
    if (!platform::StartSockets()) {
        LogAccess(WithSocketError(""));
        return false;
    }
    platform::Socket listener;
    if (!listener.Create()) {
        LogAccess(WithSocketError("Server socket creation error: "));
        return false;
    }
    if (port < 0 || port > 65535 || !listener.BindAnyAddress(static_cast<uint16_t>(port))) {
        if (port < 0 || port > 65535) platform::SetLastSocketError(platform::kSocketInvalidArgument);
        LogAccess(WithSocketError("Bind error: "));
        return false;
    }
    if (!listener.Listen(kListenBacklog)) {
        LogAccess(WithSocketError("Listen error: "));
        return false;
    }
    listener_ = std::move(listener);
    port_ = listener_.LocalPort();
    if (!accept_thread_.Start([this] { AcceptLoop(); })) {
        LogAccess(Format("Accept thread creation error: %s",
                         SystemErrorText(platform::LastError()).c_str()));
        listener_.Close();
        port_ = 0;
        return false;
    }
    running_ = true;
    LogService("Tovak service and HTML server have been started successfully");
    return true;
}

void HttpServer::Stop() {
    if (!running_) return;
    listener_.Interrupt();
    accept_thread_.Join();
    listener_.Close();
    {
        std::unique_lock<std::mutex> lock(slot_mutex_);
        // Every connection, also those answered as busy, so that no thread of
        // the server outlives it.
        for (const std::unique_ptr<Client>& client : clients_) client->socket.Interrupt();
        clients_changed_.wait(lock, [this] { return clients_.empty(); });
    }
    JoinFinishedClients();
    DiscardAllSessions();
    running_ = false;
    port_ = 0;
}

int HttpServer::OccupiedSlots() {
    std::lock_guard<std::mutex> lock(slot_mutex_);
    return static_cast<int>(std::count_if(std::begin(slots_), std::end(slots_),
                                          [](const Client* client) { return client != nullptr; }));
}

void HttpServer::AcceptLoop() {
    for (;;) {
        if (context_.stop_event.IsSet()) return;
        platform::Socket connection;
        uint32_t peer = 0;
        if (!listener_.Accept(&connection, &peer)) {
            // Out of handles or buffers for the moment: wait a little rather
            // than end the accept thread for good.
            const uint32_t error = platform::LastSocketError();
            if (error == platform::kSocketTooManyOpen || error == platform::kSocketNoBuffers) {
                JoinFinishedClients();
                if (!context_.stop_event.Wait(kAcceptRetryMs)) continue;
            }
            return;
        }
        JoinFinishedClients();
        // The header and the body chunks of an answer are separate sends;
        // without this the last of them waits for the client's delayed
        // acknowledgement. A socket that refuses still works, only slower.
        connection.SetNoDelay();

        // A name service that does not answer costs a bounded wait; the
        // dotted address stands in for a name that cannot be had.
        std::string host_name;
        if (!LookUpHostName(peer, &host_name) || host_name.empty()) {
            host_name = platform::DottedAddress(peer);
        }

        std::unique_ptr<Client> client(new (std::nothrow) Client);
        if (!client) {
            LogAccess("Request was skiped (server is too busy, system resources crunch)");
            LogError("warning: Request was skiped (server is too busy, system resources crunch)");
            client.reset(new (std::nothrow) Client);
            if (!client) continue;  // the connection closes with its socket
            client->socket = std::move(connection);
            client->host_name = CutText(host_name, kHostNameLimit);
            std::lock_guard<std::mutex> lock(slot_mutex_);
            StartClient(std::move(client));
            continue;
        }
        client->socket = std::move(connection);
        client->host_name = CutText(host_name, kHostNameLimit);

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
        if (free_slot == 0) {
            LogAccess(Format("Request was skiped (server is too busy): host \"%s\"",
                             client->host_name.c_str()));
            LogError(Format("warning: Request was skiped (server is too busy): host \"%s\"",
                            client->host_name.c_str()));
            StartClient(std::move(client));
            continue;
        }
        LogAccess(Format("Accepted host (%02d|%02d THx%08X): %s", free_slot, occupied + 1,
                         HandleNumber(client->socket), client->host_name.c_str()));
        client->slot = free_slot;
        slots_[free_slot - 1] = client.get();
        StartClient(std::move(client));
    }
}

bool HttpServer::StartClient(std::unique_ptr<Client> client) {
    Client* started = client.get();
    clients_.push_back(std::move(client));
    if (started->thread.Start([this, started] { ServeConnection(started); })) return true;
    LogAccess("Request was skiped (server is too busy, system resources crunch)");
    LogError("warning: Request was skiped (server is too busy, system resources crunch)");
    if (started->slot > 0) slots_[started->slot - 1] = nullptr;
    clients_.pop_back();  // closes the connection
    return false;
}

void HttpServer::FreeSlot(Client* client) {
    std::lock_guard<std::mutex> lock(slot_mutex_);
    if (client->slot > 0 && slots_[client->slot - 1] == client) slots_[client->slot - 1] = nullptr;
}

void HttpServer::FinishClient(Client* client) {
    std::lock_guard<std::mutex> lock(slot_mutex_);
    if (client->slot > 0 && slots_[client->slot - 1] == client) slots_[client->slot - 1] = nullptr;
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->get() == client) {
            finished_.push_back(std::move(*it));
            clients_.erase(it);
            break;
        }
    }
    clients_changed_.notify_all();
}

void HttpServer::JoinFinishedClients() {
    std::vector<std::unique_ptr<Client>> finished;
    {
        std::lock_guard<std::mutex> lock(slot_mutex_);
        finished.swap(finished_);
    }
    // Destroying a client joins its thread, which has nothing left to do.
    finished.clear();
}

// The request loop of one connection.
class HttpServer::Connection {
public:
    Connection(HttpServer& server, Client& client)
        : server_(server),
          context_(server.context_),
          client_(client),
          socket_(client.socket),
          busy_(client.slot < 0),
          reader_(RequestReader::kBufferSize) {}

    // Ends a watcher's read before the members go, also when Run was left
    // by an exception.
    ~Connection() { socket_.Interrupt(); }

    void Run();

private:
    enum class Ending { kStopped, kClosed, kReadFailed, kSendFailed, kAborted, kRefused, kHeadCut };

    // Reads until the request in the buffer is complete or cannot be taken.
    RequestReader::State ReadRequest(Ending* ending);
    // Builds and sends the document for the complete request; false when the
    // connection must end.
    bool Answer(Ending* ending);
    bool answered_ = false;  // a request of this connection has been answered
    void Refuse(RequestReader::State state);
    void End(Ending ending);

    // The peer's name, or its address when it has no name.
    const std::string& PeerLabel() const { return peer_name_.empty() ? peer_address_ : peer_name_; }

    HttpServer& server_;
    ServiceState& context_;
    Client& client_;
    platform::Socket& socket_;
    bool busy_;
    RequestReader reader_;
    std::string peer_address_;
    std::string peer_name_;
    std::string read_error_;
    std::unique_ptr<ConnectionWatcher> watcher_;
    std::unique_ptr<HttpDocument> document_;
};

void HttpServer::ServeConnection(Client* client) {
    try {
        Connection connection(*this, *client);
        connection.Run();
    } catch (...) {
        // Whatever a document did, the service goes on: this connection ends.
        LogError("warning: Client connection failed with uninspected error [HTML server]");
    }
    client->socket.Close();
    FinishClient(client);
}

void HttpServer::Connection::Run() {
    uint32_t peer = 0;
    if (socket_.PeerAddress(&peer)) {
        peer_address_ = platform::DottedAddress(peer);
        if (!LookUpHostName(peer, &peer_name_)) peer_name_.clear();
        peer_name_ = CutText(peer_name_, kHostNameLimit);
    }
    if (!reader_.Valid()) {
        reader_ = RequestReader(RequestReader::kFallbackBufferSize);
        busy_ = true;
        if (!reader_.Valid()) {
            server_.FreeSlot(&client_);
            socket_.Close();
            return;
        }
    }

    Ending ending = Ending::kStopped;
    for (;;) {
        if (context_.stop_event.IsSet()) {
            ending = Ending::kStopped;
            break;
        }
        if (watcher_) {
            // The watcher's read is the first read of this request; the
            // connection is idle until it ends.
            if (!watcher_->WaitForRead(server_.idle_limit_ms_)) {
                platform::SetLastSocketError(platform::kSocketTimedOut);
                platform::SocketErrorText(&read_error_);
                ending = Ending::kReadFailed;
                break;
            }
            watcher_->Join();
            const bool kept = !watcher_->HasByte() || reader_.PutByte(watcher_->Byte());
            watcher_.reset();
            if (!kept) {
                // Requests sent ahead filled the buffer: no room to go on.
                Refuse(RequestReader::State::kTooLarge);
                ending = Ending::kRefused;
                break;
            }
        }
        const RequestReader::State state = ReadRequest(&ending);
        if (state == RequestReader::State::kNeedMore) break;  // read failed or closed
        if (state != RequestReader::State::kComplete) {
            Refuse(state);
            ending = Ending::kRefused;
            break;
        }
        if (!Answer(&ending)) break;
        answered_ = true;
    }
    End(ending);
}

RequestReader::State HttpServer::Connection::ReadRequest(Ending* ending) {
    RequestReader::State state = reader_.Parse();
    // Between two requests the idle limit holds; from the first byte of a
    // request (from the accept for the first one) the request limit.
    const bool idle = answered_ && reader_.Empty();
    int64_t request_deadline = idle ? 0 : platform::MonotonicMs() + server_.request_limit_ms_;
    while (state == RequestReader::State::kNeedMore) {
        uint32_t wait = server_.idle_limit_ms_;
        if (request_deadline != 0) {
            const int64_t left = request_deadline - platform::MonotonicMs();
            wait = left > 0 ? static_cast<uint32_t>(left) : 0;
        }
        const int count = socket_.Receive(reader_.ReadPosition(), reader_.ReadSize(), wait);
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

    if (busy_) {
        document_ = MakeBusyDocument();
    } else if (request.lines.empty()) {
        document_ = MakeServerErrorDocument();
    } else {
        document_ = RouteRequest(request);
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
    document_->SetClientHost(client_.host_name);
    document_->SetSocket(static_cast<uintptr_t>(socket_.HandleValue()));
    document_->SetPeer(peer_name_, peer_address_);
    document_->SetServiceState(&context_);

    {
        const bool search = document_->IsSearch();
        const SearchScope scope(search);
        if (search) {
            watcher_ = std::make_unique<ConnectionWatcher>(socket_, document_->Key());
            if (!watcher_->Start()) watcher_.reset();
        }
        document_->BuildBody();
    }
    if (document_->IsAborted()) {
        *ending = Ending::kAborted;
        return false;
    }

    const std::string header = document_->WriteHeader(session_id, session.created);
    if (document_name.find(".html") != std::string::npos) {
        LogAccess(Format("Document requested (%s): %s", PeerLabel().c_str(), document_name.c_str()));
    }
    // The head and the first piece of the body go out in one send (one
    // segment for a small document such as an image).
    std::string first = header.substr(0, std::min(header.find('\0'), header.size()));
    const TextBuffer::Chunk* chunk = &document_->Body().First();
    first.append(chunk->Data());
    chunk = chunk->Next();
    if (!socket_.SendAll(first.data(), first.size())) {
        if (!busy_) {
            std::string error;
            platform::SocketErrorText(&error);
            LogAccess(Format("Client disconnected (THx%08Xx%02d could not send page header): %s, "
                             "details: %s",
                             HandleNumber(socket_), client_.slot, PeerLabel().c_str(), error.c_str()));
        }
        *ending = Ending::kSendFailed;
        return false;
    }
    for (; chunk != nullptr; chunk = chunk->Next()) {
        const std::string_view data = chunk->Data();
        if (data.empty()) continue;
        if (!socket_.SendAll(data.data(), data.size())) {
            if (!busy_) {
                std::string error;
                platform::SocketErrorText(&error);
                LogAccess(Format("Client disconnected (THx%08Xx%02d could not send page body): %s, "
                                 "details: %s",
                                 HandleNumber(socket_), client_.slot, PeerLabel().c_str(),
                                 error.c_str()));
            }
            *ending = Ending::kSendFailed;
            return false;
        }
    }

    // A head cut after 128 lines leaves the rest of it unread: the
    // connection cannot tell where the next request starts.
    const bool head_cut = reader_.HeadCut();
    reader_.NextRequest();
    if (watcher_) watcher_->Release();
    document_.reset();
    if (head_cut) {
        *ending = Ending::kHeadCut;
        return false;
    }
    return true;
}

void HttpServer::Connection::Refuse(RequestReader::State state) {
    const Refusal refusal = RefusalFor(state);
    LogAccess(Format("Request refused (%d %s): %s, details: %s", refusal.code, refusal.reason,
                     PeerLabel().c_str(), refusal.details));
    RefusalDocument document(refusal.code, refusal.reason);
    document.BuildBody();
    const std::string header = document.WriteHeader(std::string_view(), false);
    if (!socket_.SendAll(header.data(), header.size())) return;
    for (const TextBuffer::Chunk* chunk = &document.Body().First(); chunk != nullptr;
         chunk = chunk->Next()) {
        if (!socket_.SendAll(chunk->Data().data(), chunk->Data().size())) return;
    }
    // Lets the client read the answer before the connection closes: what it
    // still sends is read and dropped for a short while, so that closing
    // with unread data does not reset the connection under the answer.
    socket_.ShutdownSend();
    constexpr uint32_t kLingerMs = 1000;
    constexpr size_t kLingerBytes = 256 * 1024;
    const int64_t deadline = platform::MonotonicMs() + kLingerMs;
    size_t drained = 0;
    char scrap[4096];
    while (drained < kLingerBytes) {
        const int64_t left = deadline - platform::MonotonicMs();
        if (left <= 0) break;
        const int count = socket_.Receive(scrap, sizeof scrap, static_cast<uint32_t>(left));
        if (count <= 0) break;
        drained += static_cast<size_t>(count);
    }
}

void HttpServer::Connection::End(Ending ending) {
    if (!busy_ && (ending == Ending::kClosed || ending == Ending::kReadFailed)) {
        const bool failed = ending == Ending::kReadFailed;
        LogAccess(Format("Client disconnected (THx%08Xx%02d): %s%s%s", HandleNumber(socket_),
                         client_.slot, PeerLabel().c_str(), failed ? ", detailes: " : "",
                         failed ? read_error_.c_str() : ""));
    }
    server_.FreeSlot(&client_);
    if (watcher_) watcher_->Release();
    document_.reset();
    // Ends the watcher's read; the handle stays until the watcher is gone.
    socket_.Interrupt();
    watcher_.reset();
    socket_.Close();
}

}  // namespace tovak
