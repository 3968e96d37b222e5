// BSD sockets behind the socket interface. Errors are mapped from errno onto
// the Windows socket codes.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cerrno>
#include <mutex>

namespace platform {

namespace {

thread_local uint32_t t_last_socket_error = 0;

uint32_t SocketErrorFromErrno(int err) {
    switch (err) {
        case 0: return 0;
        case EINTR: return 10004;
        case EBADF: return 10009;
        case EACCES: case EPERM: return 10013;
        case EFAULT: return 10014;
        case EINVAL: return 10022;
        case EMFILE: case ENFILE: return 10024;
        case EAGAIN: return 10035;
        case EINPROGRESS: return 10036;
        case EALREADY: return 10037;
        case ENOTSOCK: return 10038;
        case EDESTADDRREQ: return 10039;
        case EMSGSIZE: return 10040;
        case EPROTOTYPE: return 10041;
        case ENOPROTOOPT: return 10042;
        case EPROTONOSUPPORT: return 10043;
        case ESOCKTNOSUPPORT: return 10044;
        case EOPNOTSUPP: return 10045;
        case EPFNOSUPPORT: return 10046;
        case EAFNOSUPPORT: return 10047;
        case EADDRINUSE: return 10048;
        case EADDRNOTAVAIL: return 10049;
        case ENETDOWN: return 10050;
        case ENETUNREACH: return 10051;
        case ENETRESET: return 10052;
        case ECONNABORTED: return 10053;
        case ECONNRESET: return 10054;
        case ENOBUFS: case ENOMEM: return 10055;
        case EISCONN: return 10056;
        case ENOTCONN: return 10057;
        case EPIPE: case ESHUTDOWN: return 10058;
        case ETIMEDOUT: return 10060;
        case ECONNREFUSED: return 10061;
        case EHOSTDOWN: return 10064;
        case EHOSTUNREACH: return 10065;
        default: return 10000u + static_cast<uint32_t>(err);
    }
}

bool FailWithErrno(int err) {
    t_last_socket_error = SocketErrorFromErrno(err);
    return false;
}

bool Fail(uint32_t code) {
    t_last_socket_error = code;
    return false;
}

int FailCount(uint32_t code) {
    t_last_socket_error = code;
    return -1;
}

}  // namespace

struct Socket::Impl {
    int fd = -1;
    std::mutex mutex;  // orders Interrupt against Close
    std::atomic<bool> interrupted{false};
    // The receive timeout set on the socket (SO_RCVTIMEO) in milliseconds; 0
    // while none is set. A wait of the same length as the last one needs no
    // system call besides the read itself.
    uint32_t receive_timeout_ms = 0;
    bool listening = false;

    bool Interrupted() const { return interrupted.load(std::memory_order_acquire); }
};

bool StartSockets() { return true; }

uint32_t LastSocketError() { return t_last_socket_error; }
void SetLastSocketError(uint32_t code) { t_last_socket_error = code; }

bool ReverseLookup(uint32_t ipv4, std::string* name) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ipv4);
    char host[NI_MAXHOST];
    const int result = getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, host,
                                   sizeof host, nullptr, 0, NI_NAMEREQD);
    if (result != 0) {
        // The name service's own codes: no name (11004, WSANO_DATA), or the
        // service failed (11002, WSATRY_AGAIN).
        t_last_socket_error = result == EAI_AGAIN ? 11002u : 11004u;
        if (result == EAI_SYSTEM) t_last_socket_error = SocketErrorFromErrno(errno);
        return false;
    }
    if (name != nullptr) *name = host;
    return true;
}

bool ResolveHostName(const std::string& name, HostAddresses* out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    const int result = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (result != 0) {
        // The name service's own codes: unknown host (11001, WSAHOST_NOT_FOUND),
        // the service failed (11002, WSATRY_AGAIN), no address (11004).
        switch (result) {
            case EAI_AGAIN: t_last_socket_error = 11002u; break;
            case EAI_NODATA: t_last_socket_error = 11004u; break;
            case EAI_SYSTEM: t_last_socket_error = SocketErrorFromErrno(errno); break;
            default: t_last_socket_error = 11001u; break;
        }
        return false;
    }
    HostAddresses found;
    found.family = 2;
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (found.official_name.empty() && entry->ai_canonname != nullptr) found.official_name = entry->ai_canonname;
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        found.ipv4.push_back(ntohl(address->sin_addr.s_addr));
    }
    freeaddrinfo(list);
    if (found.official_name.empty()) found.official_name = name;
    if (out != nullptr) *out = std::move(found);
    return true;
}

bool LocalHostName(std::string* name, size_t size) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return FailWithErrno(errno);
    std::string text = host;
    if (size > 0 && text.size() > size - 1) text.resize(size - 1);
    if (name != nullptr) *name = text;
    return true;
}

bool LocalInterfaceAddresses(std::vector<uint32_t>* addresses) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return FailWithErrno(errno);
    addresses->clear();
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        addresses->push_back(ntohl(address->sin_addr.s_addr));
    }
    freeifaddrs(list);
    return true;
}

Socket::Socket() : impl_(std::make_unique<Impl>()) {}

Socket::~Socket() {
    if (impl_) Close();
}

Socket::Socket(Socket&& other) noexcept : impl_(std::move(other.impl_)) {
    other.impl_ = std::make_unique<Impl>();
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        impl_.swap(other.impl_);
    }
    return *this;
}

bool Socket::Valid() const { return impl_->fd >= 0; }

uint64_t Socket::HandleValue() const {
    return impl_->fd >= 0 ? static_cast<uint64_t>(impl_->fd) : 0;
}

bool Socket::Create() {
    Close();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return FailWithErrno(errno);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->fd = fd;
    impl_->interrupted.store(false);
    impl_->listening = false;
    return true;
}

bool Socket::BindAnyAddress(uint16_t port) {
    if (impl_->fd < 0) return Fail(kSocketNotSocket);
    // Lets a restarted server take its port while connections of the old
    // one wait in TIME_WAIT; Linux still refuses a port another socket
    // listens on.
    const int on = 1;
    if (setsockopt(impl_->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return FailWithErrno(errno);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(impl_->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return FailWithErrno(errno);
    }
    return true;
}

bool Socket::Listen(int backlog) {
    if (impl_->fd < 0) return Fail(kSocketNotSocket);
    if (listen(impl_->fd, backlog) != 0) return FailWithErrno(errno);
    impl_->listening = true;
    return true;
}

uint16_t Socket::LocalPort() const {
    if (impl_->fd < 0) return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

bool Socket::Accept(Socket* connection, uint32_t* peer_ipv4) {
    for (;;) {
        if (impl_->Interrupted()) return Fail(kSocketInterrupted);
        if (impl_->fd < 0) return Fail(kSocketNotSocket);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int fd = accept4(impl_->fd, reinterpret_cast<sockaddr*>(&address), &length,
                               SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (impl_->Interrupted()) return Fail(kSocketInterrupted);
            // A connection that the peer reset before it was taken, or a
            // signal: not a failure of the listener.
            if (err == EINTR || err == ECONNABORTED) continue;
            return FailWithErrno(err);
        }
        if (connection != nullptr) {
            connection->Close();
            std::lock_guard<std::mutex> lock(connection->impl_->mutex);
            connection->impl_->fd = fd;
            connection->impl_->interrupted.store(false);
            connection->impl_->listening = false;
        } else {
            close(fd);
        }
        if (peer_ipv4 != nullptr) *peer_ipv4 = ntohl(address.sin_addr.s_addr);
        return true;
    }
}

bool Socket::Connect(uint32_t ipv4, uint16_t port, uint32_t timeout_ms) {
    if (impl_->fd < 0 && !Create()) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ipv4);
    address.sin_port = htons(port);
    if (timeout_ms == kInfinite) {
        for (;;) {
            if (impl_->Interrupted()) return Fail(kSocketInterrupted);
            if (connect(impl_->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                return true;
            }
            if (errno != EINTR) return FailWithErrno(errno);
        }
    }
    // A non-blocking attempt, watched in short slices so that Interrupt
    // (which cannot wake a poll on a socket that is not connected yet) ends
    // it soon.
    const int fd = impl_->fd;
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return FailWithErrno(errno);
    auto restore = [fd, flags] { fcntl(fd, F_SETFL, flags); };
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        restore();
        return true;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        const int err = errno;
        restore();
        return FailWithErrno(err);
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int64_t start_ms = start.tv_sec * 1000LL + start.tv_nsec / 1000000;
    for (;;) {
        if (impl_->Interrupted()) {
            restore();
            return Fail(kSocketInterrupted);
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t spent = now.tv_sec * 1000LL + now.tv_nsec / 1000000 - start_ms;
        if (spent >= static_cast<int64_t>(timeout_ms)) {
            restore();
            return Fail(kSocketTimedOut);
        }
        const int slice = static_cast<int>(std::min<int64_t>(50, timeout_ms - spent));
        pollfd entry{fd, POLLOUT, 0};
        const int ready = poll(&entry, 1, slice);
        if (ready < 0 && errno != EINTR) {
            const int err = errno;
            restore();
            return FailWithErrno(err);
        }
        if (ready > 0) {
            int err = 0;
            socklen_t length = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
            restore();
            if (err != 0) return FailWithErrno(err);
            return true;
        }
    }
}

int Socket::Receive(void* buffer, size_t size, uint32_t timeout_ms) {
    // A bounded wait is the socket's receive timeout, set only when it
    // changes (a connection waits for its next request with the same limit
    // each time); a wait of 0 looks without blocking.
    const uint32_t wanted = timeout_ms == kInfinite ? 0 : timeout_ms;
    if (impl_->fd >= 0 && timeout_ms != 0 && wanted != impl_->receive_timeout_ms) {
        timeval limit{};
        limit.tv_sec = static_cast<time_t>(wanted / 1000);
        limit.tv_usec = static_cast<suseconds_t>((wanted % 1000) * 1000);
        if (setsockopt(impl_->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
            return FailCount(SocketErrorFromErrno(errno));
        }
        impl_->receive_timeout_ms = wanted;
    }
    for (;;) {
        if (impl_->Interrupted()) return FailCount(kSocketInterrupted);
        if (impl_->fd < 0) return FailCount(kSocketNotSocket);
        const ssize_t count = recv(impl_->fd, buffer, size, timeout_ms == 0 ? MSG_DONTWAIT : 0);
        if (impl_->Interrupted()) return FailCount(kSocketInterrupted);
        if (count >= 0) return static_cast<int>(count);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return FailCount(kSocketTimedOut);
        return FailCount(SocketErrorFromErrno(errno));
    }
}

bool Socket::SendAll(const void* data, size_t size, uint32_t timeout_ms) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        if (impl_->Interrupted()) return Fail(kSocketInterrupted);
        if (impl_->fd < 0) return Fail(kSocketNotSocket);
        if (timeout_ms != kInfinite) {
            pollfd entry{impl_->fd, POLLOUT, 0};
            const int ready = poll(&entry, 1, static_cast<int>(timeout_ms));
            if (ready == 0) return Fail(kSocketTimedOut);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return FailWithErrno(errno);
            }
            if (impl_->Interrupted()) return Fail(kSocketInterrupted);
        }
        const ssize_t sent = send(impl_->fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (impl_->Interrupted()) return Fail(kSocketInterrupted);
            return FailWithErrno(errno);
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

int Socket::Peek() {
    if (impl_->Interrupted()) return FailCount(kSocketInterrupted);
    if (impl_->fd < 0) return FailCount(kSocketNotSocket);
    char byte = 0;
    for (;;) {
        const ssize_t count = recv(impl_->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (count >= 0) return static_cast<int>(count);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return FailCount(kSocketWouldBlock);
        return FailCount(SocketErrorFromErrno(errno));
    }
}

bool Socket::ShutdownSend() {
    if (impl_->fd < 0) return Fail(kSocketNotSocket);
    if (shutdown(impl_->fd, SHUT_WR) != 0) return FailWithErrno(errno);
    return true;
}

bool Socket::SetNoDelay() {
    if (impl_->fd < 0) return Fail(kSocketNotSocket);
    const int on = 1;
    if (setsockopt(impl_->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return FailWithErrno(errno);
    return true;
}

bool Socket::PeerAddress(uint32_t* ipv4) const {
    if (impl_->fd < 0) return Fail(kSocketNotSocket);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(impl_->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return FailWithErrno(errno);
    }
    if (address.sin_family != AF_INET) return Fail(10047);
    if (ipv4 != nullptr) *ipv4 = ntohl(address.sin_addr.s_addr);
    return true;
}

void Socket::Interrupt() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->interrupted.store(true, std::memory_order_release);
    // Wakes a blocked accept, poll or recv; the descriptor stays open, so
    // its number cannot be reused under the owner's feet.
    if (impl_->fd >= 0) shutdown(impl_->fd, SHUT_RDWR);
}

void Socket::Close() {
    if (!impl_) return;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->fd >= 0) {
        close(impl_->fd);
        impl_->fd = -1;
    }
    impl_->listening = false;
}

}  // namespace platform
