// WSAPoll behind the socket poller: the watched sockets are an array polled
// as a whole; a loopback datagram socket that the poller sends itself a byte
// on wakes the wait.
#include "platform/socket_poller.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <unordered_map>

namespace platform {

struct SocketPoller::Impl {
    SOCKET wake = INVALID_SOCKET;
    sockaddr_in wake_address{};
    std::unordered_map<SOCKET, uint64_t> watched;
    std::vector<WSAPOLLFD> entries;
};

SocketPoller::SocketPoller() : impl_(std::make_unique<Impl>()) {
    if (!StartSockets()) return;
    const SOCKET wake = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (wake == INVALID_SOCKET) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    u_long non_blocking = 1;
    if (bind(wake, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(wake, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ioctlsocket(wake, FIONBIO, &non_blocking) != 0) {
        const int err = WSAGetLastError();
        closesocket(wake);
        WSASetLastError(err);
        return;
    }
    impl_->wake = wake;
    impl_->wake_address = address;
}

SocketPoller::~SocketPoller() {
    if (impl_->wake != INVALID_SOCKET) closesocket(impl_->wake);
}

bool SocketPoller::Valid() const { return impl_->wake != INVALID_SOCKET; }

bool SocketPoller::Watch(const Socket& socket, uint64_t token) {
    if (!socket.Valid()) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    impl_->watched[static_cast<SOCKET>(socket.HandleValue())] = token;
    return true;
}

void SocketPoller::Forget(const Socket& socket) {
    if (socket.Valid()) impl_->watched.erase(static_cast<SOCKET>(socket.HandleValue()));
}

bool SocketPoller::Wait(uint32_t timeout_ms, std::vector<uint64_t>* ready) {
    std::vector<WSAPOLLFD>& entries = impl_->entries;
    entries.clear();
    entries.push_back(WSAPOLLFD{impl_->wake, POLLRDNORM, 0});
    for (const auto& [handle, token] : impl_->watched) entries.push_back(WSAPOLLFD{handle, POLLRDNORM, 0});
    const INT timeout = timeout_ms == kInfinite ? -1 : static_cast<INT>(timeout_ms);
    const int count = WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), timeout);
    if (count == SOCKET_ERROR) return false;
    if (count == 0) return true;
    if (entries[0].revents != 0) {
        char scrap[64];
        while (recv(impl_->wake, scrap, sizeof scrap, 0) > 0) {
        }
    }
    for (size_t n = 1; n < entries.size(); ++n) {
        if (entries[n].revents == 0) continue;
        const auto found = impl_->watched.find(entries[n].fd);
        if (found == impl_->watched.end()) continue;
        ready->push_back(found->second);
        impl_->watched.erase(found);
    }
    return true;
}

void SocketPoller::Wake() {
    if (impl_->wake == INVALID_SOCKET) return;
    const char byte = 1;
    sendto(impl_->wake, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&impl_->wake_address),
           sizeof impl_->wake_address);
}

}  // namespace platform
