// The HTTP server of the service: a listener on one port of all local IPv4
// addresses, an accept thread, a connection loop and a pool of request
// threads.
//
// At most 50 connections are served at a time: each holds one of the 50
// slots from its accept to its end. A connection beyond them is answered with
// the busy document for each of its requests, written by the connection loop
// without a thread of its own; only a request for the administrator's pages
// (the frames of admin.html, sadmin.html and the pages named f_*.html) is
// served on such a connection, by a request thread kept for them, so that the
// administrator is never refused by load.
//
// A connection that waits for its next request holds no thread: the
// connection loop watches it (epoll on Linux, WSAPoll on Windows) and hands
// it to a request thread when bytes arrive. A request thread reads the whole
// request, has its document built and sends it, and parks the connection in
// the loop again (or goes on at once when the next request has already
// arrived). While a search page is built, the loop watches the connection: a
// browser that goes away cancels the page.
//
// Time limits (docs/operations.md): a connection that waits for its next
// request longer than the idle limit (30 s) is closed, and so is one whose
// request (head and body) has not arrived whole within the request limit
// (20 s from its first byte, or from the accept for the first request).
// Neither applies while a document is being built: a long search is never
// cut.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/busy_log.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "platform/socket_poller.h"
#include "platform/thread.h"

namespace tovak {

class DocumentFactory;
class ServiceState;

class HttpServer {
public:
    static constexpr int kSlotCount = 50;
    // Request threads for the administrator's pages on connections without a
    // slot.
    static constexpr int kAdministrationThreads = 1;
    // Connections waiting to be accepted (the system may cut it to its own
    // limit); 25 made a burst of connections wait seconds for a retried
    // handshake.
    static constexpr int kListenBacklog = 1024;
    static constexpr size_t kMessageSize = 2048;
    static constexpr uint32_t kIdleLimitMs = 30000;
    static constexpr uint32_t kRequestLimitMs = 20000;

    // `documents` makes the pages and the search API (none: only the
    // server's own documents); it outlives the server.
    explicit HttpServer(ServiceState& context, const DocumentFactory* documents = nullptr);
    ~HttpServer();  // stops the server
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Replaces the idle and request time limits (tests); takes effect for
    // connections accepted afterwards.
    void SetTimeLimits(uint32_t idle_ms, uint32_t request_ms) {
        idle_limit_ms_ = idle_ms;
        request_limit_ms_ = request_ms;
    }

    // Listens on `port` (0: a free port) and starts the accept thread, the
    // connection loop and the request threads. On failure the access log
    // tells why and the result is false.
    bool Start(int port);
    // Listens with TLS on `port` as well, once Start has succeeded: the same
    // documents over HTTPS, with `identity` as the server's certificate. A
    // connection of this port does its handshake on a request thread (within
    // the request limit); one beyond the 50 slots is closed (the connection
    // loop that answers them as busy speaks no TLS). False, with the reason
    // in the access log, when the port cannot be had.
    bool StartSecure(int port, std::shared_ptr<const platform::TlsServerIdentity> identity);
    // The HTTPS port (0 when none).
    uint16_t SecurePort() const { return secure_port_; }

    // Closes the listener and every connection and waits for all threads of
    // the server; then discards the sessions. Start may be called again.
    void Stop();

    // The port listened on (0 when not running).
    uint16_t Port() const { return port_; }
    // Connections that hold a slot now.
    int OccupiedSlots();
    // Connections open now, with or without a slot.
    int OpenConnections();

private:
    struct Client;
    class Connection;
    enum class Handoff { kNew, kPark, kWatch, kClose };

    void AcceptLoop(platform::Socket& listener, bool secure);
    void ConnectionLoop();
    void RequestLoop(bool administration);

    // To the connection loop, from any thread.
    void Post(Client* client, Handoff handoff);
    // To a request thread, from the loop.
    void Dispatch(Client* client, bool administration);

    // The loop's work on one connection.
    void Park(Client* client);
    void Ready(Client* client);
    void AnswerBusy(Client* client, bool read);
    void CloseClient(Client* client);
    void CloseExpired(int64_t now);

    ServiceState& context_;
    const DocumentFactory* documents_;
    platform::Socket listener_;
    platform::Thread accept_thread_;
    platform::Socket secure_listener_;
    platform::Thread secure_accept_thread_;
    uint16_t secure_port_ = 0;
    std::shared_ptr<const platform::TlsServerIdentity> identity_;
    platform::Thread loop_thread_;
    std::vector<platform::Thread> request_threads_;
    uint16_t port_ = 0;
    bool running_ = false;
    uint32_t idle_limit_ms_ = kIdleLimitMs;
    uint32_t request_limit_ms_ = kRequestLimitMs;
    std::string busy_answer_;  // head and body of the busy document
    BusyLog busy_log_;

    std::mutex slot_mutex_;  // guards the slot table
    Client* slots_[kSlotCount] = {};

    // Every open connection, owned here; only the loop destroys one.
    std::mutex clients_mutex_;
    std::unordered_map<uint64_t, std::unique_ptr<Client>> clients_;
    uint64_t next_id_ = 1;

    // Hand-offs to the loop.
    std::unique_ptr<platform::SocketPoller> poller_;
    std::mutex post_mutex_;
    std::vector<std::pair<Client*, Handoff>> posts_;
    bool loop_stop_ = false;

    // Work for the request threads.
    std::mutex work_mutex_;
    std::condition_variable work_ready_;
    std::condition_variable administration_ready_;
    std::deque<Client*> work_;
    std::deque<Client*> administration_work_;
    bool work_stop_ = false;
};

}  // namespace tovak
