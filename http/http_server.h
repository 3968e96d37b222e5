// The HTTP server of the service: a listener on one port of all local IPv4
// addresses, an accept thread, and one thread per connection that reads
// requests, has their documents built and sends them. At most 50
// connections are served at a time; a connection beyond them is answered
// with the busy document for each of its requests.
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
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/thread.h"

namespace tovak {

class ServiceState;

class HttpServer {
public:
    static constexpr int kSlotCount = 50;
    static constexpr int kListenBacklog = 25;
    static constexpr size_t kMessageSize = 2048;
    static constexpr uint32_t kIdleLimitMs = 30000;
    static constexpr uint32_t kRequestLimitMs = 20000;

    explicit HttpServer(ServiceState& context);
    ~HttpServer();  // stops the server
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Replaces the idle and request time limits (tests); takes effect for
    // connections accepted afterwards.
    void SetTimeLimits(uint32_t idle_ms, uint32_t request_ms) {
        idle_limit_ms_ = idle_ms;
        request_limit_ms_ = request_ms;
    }

    // Listens on `port` (0: a free port) and starts the accept thread. On
    // failure the access log tells why and the result is false.
    bool Start(int port);
    // Closes the listener and every connection and waits for all threads of
    // the server; then discards the sessions. Start may be called again.
    void Stop();

    // The port listened on (0 when not running).
    uint16_t Port() const { return port_; }
    // Connections that hold a slot now.
    int OccupiedSlots();

private:
    struct Client;
    class Connection;

    void AcceptLoop();
    void ServeConnection(Client* client);
    // Under the slot mutex: hands the client to a new thread and keeps it.
    bool StartClient(std::unique_ptr<Client> client);
    // Frees the client's slot, if it holds one.
    void FreeSlot(Client* client);
    // Called last by a client thread: its thread may be joined from now on.
    void FinishClient(Client* client);
    // Joins the threads of clients that have finished.
    void JoinFinishedClients();

    ServiceState& context_;
    platform::Socket listener_;
    platform::Thread accept_thread_;
    uint16_t port_ = 0;
    bool running_ = false;
    uint32_t idle_limit_ms_ = kIdleLimitMs;
    uint32_t request_limit_ms_ = kRequestLimitMs;

    std::mutex slot_mutex_;  // guards the slot table and the client lists
    std::condition_variable clients_changed_;
    Client* slots_[kSlotCount] = {};
    std::list<std::unique_ptr<Client>> clients_;      // threads that run
    std::vector<std::unique_ptr<Client>> finished_;   // threads that ended
};

}  // namespace tovak
