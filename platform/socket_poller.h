// Readiness of many sockets at once, for the HTTP server's connection loop
// (epoll on Linux, WSAPoll on Windows): the loop parks connections that wait
// for their next request here instead of holding a thread for each.
//
// One thread owns a poller and calls Watch, Forget and Wait; Wake is the one
// operation another thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/socket.h"

namespace platform {

class SocketPoller {
public:
    SocketPoller();
    ~SocketPoller();
    SocketPoller(const SocketPoller&) = delete;
    SocketPoller& operator=(const SocketPoller&) = delete;

    // False when the poller could not be made (the last socket error tells).
    bool Valid() const;

    // Watches `socket` until it is next readable: bytes arrived, the peer
    // closed or reset the connection, or an error waits on it. A readiness is
    // reported once with `token`; the socket is then no longer watched until
    // the next Watch. The socket must stay open while it is watched (Forget
    // it before closing it).
    bool Watch(const Socket& socket, uint64_t token);
    // Stops watching `socket` (nothing happens if it was not watched).
    void Forget(const Socket& socket);

    // Waits up to `timeout_ms` for watched sockets to become readable and
    // appends their tokens to *ready (none when the time passed or Wake was
    // called). False on a failure of the wait itself.
    bool Wait(uint32_t timeout_ms, std::vector<uint64_t>* ready);
    // Ends the current or next Wait early. Safe from any thread.
    void Wake();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
