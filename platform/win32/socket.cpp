// Winsock behind the socket interface.
//
// Receives and sends are overlapped operations that wait on their own event
// and on the socket's interrupt event, so that another thread can end them
// without closing the handle. The listener waits for FD_ACCEPT the same way.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <atomic>
#include <climits>
#include <mutex>

namespace platform {

namespace {

std::once_flag g_start_once;
int g_start_result = 0;

bool Fail(uint32_t code) {
    WSASetLastError(static_cast<int>(code));
    return false;
}

int FailCount(uint32_t code) {
    WSASetLastError(static_cast<int>(code));
    return -1;
}

// An event for one overlapped operation.
class OperationEvent {
public:
    OperationEvent() : handle_(WSACreateEvent()) {}
    ~OperationEvent() {
        if (handle_ != WSA_INVALID_EVENT) WSACloseEvent(handle_);
    }
    OperationEvent(const OperationEvent&) = delete;
    OperationEvent& operator=(const OperationEvent&) = delete;
    WSAEVENT get() const { return handle_; }
    bool Valid() const { return handle_ != WSA_INVALID_EVENT; }

private:
    WSAEVENT handle_;
};

}  // namespace

struct Socket::Impl {
    SOCKET socket = INVALID_SOCKET;
    std::mutex mutex;  // orders Interrupt against Close
    std::atomic<bool> interrupted{false};
    HANDLE interrupt_event = nullptr;        // manual reset
    WSAEVENT accept_event = WSA_INVALID_EVENT;  // listener only

    bool Interrupted() const { return interrupted.load(std::memory_order_acquire); }

    // Takes ownership of a new handle. False when the interrupt event cannot
    // be made (the handle is closed then).
    bool Adopt(SOCKET handle) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) {
            const DWORD err = GetLastError();
            closesocket(handle);
            return Fail(err);
        }
        std::lock_guard<std::mutex> lock(mutex);
        socket = handle;
        interrupt_event = event;
        interrupted.store(false);
        return true;
    }

    // Waits for an overlapped operation on this socket, cancelling it on an
    // interrupt or when `timeout_ms` passed. True with the byte count when it
    // completed (also when it completed before the cancel took hold).
    bool Finish(WSAOVERLAPPED* overlapped, DWORD timeout_ms, DWORD* count) {
        HANDLE handles[2] = {overlapped->hEvent, interrupt_event};
        const DWORD waited = WaitForMultipleObjects(2, handles, FALSE, timeout_ms);
        uint32_t reason = 0;
        if (waited != WAIT_OBJECT_0) {
            if (waited == WAIT_OBJECT_0 + 1) {
                reason = kSocketInterrupted;
            } else if (waited == WAIT_TIMEOUT) {
                reason = kSocketTimedOut;
            } else {
                reason = GetLastError();
            }
            CancelIoEx(reinterpret_cast<HANDLE>(socket), overlapped);
        }
        DWORD flags = 0;
        if (WSAGetOverlappedResult(socket, overlapped, count, TRUE, &flags)) return true;
        const int err = WSAGetLastError();
        return Fail(reason != 0 ? reason : static_cast<uint32_t>(err));
    }
};

bool StartSockets() {
    std::call_once(g_start_once, [] {
        WSADATA data;
        g_start_result = WSAStartup(MAKEWORD(2, 0), &data);
    });
    if (g_start_result != 0) return Fail(static_cast<uint32_t>(g_start_result));
    return true;
}

uint32_t LastSocketError() { return static_cast<uint32_t>(WSAGetLastError()); }
void SetLastSocketError(uint32_t code) { WSASetLastError(static_cast<int>(code)); }

bool ReverseLookup(uint32_t ipv4, std::string* name) {
    if (!StartSockets()) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ipv4);
    char host[NI_MAXHOST];
    const int result = getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, host,
                                   sizeof host, nullptr, 0, NI_NAMEREQD);
    if (result != 0) return Fail(static_cast<uint32_t>(result));
    if (name != nullptr) *name = host;
    return true;
}

bool ResolveHostName(const std::string& name, HostAddresses* out) {
    if (!StartSockets()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    const int result = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (result != 0) return Fail(static_cast<uint32_t>(result));
    HostAddresses found;
    found.family = AF_INET;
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
    if (!StartSockets()) return false;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return false;
    std::string text = host;
    if (size > 0 && text.size() > size - 1) text.resize(size - 1);
    if (name != nullptr) *name = text;
    return true;
}

bool LocalInterfaceAddresses(std::vector<uint32_t>* addresses) {
    ULONG size = 16384;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                                   GAA_FLAG_SKIP_DNS_SERVER,
                                      nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) {
        SetLastSocketError(result);
        return false;
    }
    addresses->clear();
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET) continue;
            addresses->push_back(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
        }
    }
    addresses->push_back(kLoopbackAddress);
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

bool Socket::Valid() const { return impl_->socket != INVALID_SOCKET; }

uint64_t Socket::HandleValue() const {
    return impl_->socket != INVALID_SOCKET ? static_cast<uint64_t>(impl_->socket) : 0;
}

bool Socket::Create() {
    Close();
    if (!StartSockets()) return false;
    const SOCKET handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET) return false;
    return impl_->Adopt(handle);
}

bool Socket::BindAnyAddress(uint16_t port) {
    if (impl_->socket == INVALID_SOCKET) return Fail(kSocketNotSocket);
    // Nobody else may bind the port while we hold it; old connections in
    // TIME_WAIT do not keep a restarted server from binding it.
    BOOL on = TRUE;
    if (setsockopt(impl_->socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return bind(impl_->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool Socket::Listen(int backlog) {
    if (impl_->socket == INVALID_SOCKET) return Fail(kSocketNotSocket);
    if (listen(impl_->socket, backlog) != 0) return false;
    WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT) return false;
    if (WSAEventSelect(impl_->socket, event, FD_ACCEPT) != 0) {
        const int err = WSAGetLastError();
        WSACloseEvent(event);
        return Fail(static_cast<uint32_t>(err));
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->accept_event = event;
    return true;
}

uint16_t Socket::LocalPort() const {
    if (impl_->socket == INVALID_SOCKET) return 0;
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(impl_->socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

bool Socket::Accept(Socket* connection, uint32_t* peer_ipv4) {
    for (;;) {
        if (impl_->Interrupted()) return Fail(kSocketInterrupted);
        if (impl_->socket == INVALID_SOCKET || impl_->accept_event == WSA_INVALID_EVENT) {
            return Fail(kSocketNotSocket);
        }
        sockaddr_in address{};
        int length = sizeof address;
        const SOCKET handle = accept(impl_->socket, reinterpret_cast<sockaddr*>(&address), &length);
        if (handle == INVALID_SOCKET) {
            const int err = WSAGetLastError();
            if (impl_->Interrupted()) return Fail(kSocketInterrupted);
            if (err == WSAEWOULDBLOCK) {
                HANDLE handles[2] = {impl_->accept_event, impl_->interrupt_event};
                const DWORD waited = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
                if (waited == WAIT_OBJECT_0) {
                    WSAResetEvent(impl_->accept_event);
                    continue;
                }
                if (waited == WAIT_OBJECT_0 + 1) return Fail(kSocketInterrupted);
                return Fail(GetLastError());
            }
            // A connection that the peer reset before it was taken: not a
            // failure of the listener.
            if (err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAEINTR) continue;
            return Fail(static_cast<uint32_t>(err));
        }
        // The new socket inherits the listener's event selection and
        // non-blocking mode; it is used with blocking calls and overlapped
        // operations.
        WSAEventSelect(handle, nullptr, 0);
        u_long non_blocking = 0;
        ioctlsocket(handle, FIONBIO, &non_blocking);
        if (connection == nullptr) {
            closesocket(handle);
        } else {
            connection->Close();
            if (!connection->impl_->Adopt(handle)) return false;
        }
        if (peer_ipv4 != nullptr) *peer_ipv4 = ntohl(address.sin_addr.s_addr);
        return true;
    }
}

bool Socket::Connect(uint32_t ipv4, uint16_t port, uint32_t timeout_ms) {
    if (impl_->socket == INVALID_SOCKET && !Create()) return false;
    if (impl_->Interrupted()) return Fail(kSocketInterrupted);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ipv4);
    address.sin_port = htons(port);
    if (timeout_ms == kInfinite) {
        return connect(impl_->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // The attempt runs non-blocking and is watched together with the
    // interrupt event; the socket is blocking again afterwards.
    OperationEvent connected;
    if (!connected.Valid()) return false;
    const SOCKET handle = impl_->socket;
    if (WSAEventSelect(handle, connected.get(), FD_CONNECT) != 0) return false;
    auto restore = [handle] {
        const int saved = WSAGetLastError();
        WSAEventSelect(handle, nullptr, 0);
        u_long blocking = 0;
        ioctlsocket(handle, FIONBIO, &blocking);
        WSASetLastError(saved);
    };
    if (connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        restore();
        return true;
    }
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) {
        restore();
        return Fail(static_cast<uint32_t>(err));
    }
    HANDLE handles[2] = {connected.get(), impl_->interrupt_event};
    const DWORD waited = WaitForMultipleObjects(2, handles, FALSE, timeout_ms);
    if (waited == WAIT_OBJECT_0 + 1) {
        restore();
        return Fail(kSocketInterrupted);
    }
    if (waited == WAIT_TIMEOUT) {
        restore();
        return Fail(kSocketTimedOut);
    }
    if (waited != WAIT_OBJECT_0) {
        const DWORD code = GetLastError();
        restore();
        return Fail(code);
    }
    WSANETWORKEVENTS events{};
    if (WSAEnumNetworkEvents(handle, connected.get(), &events) != 0) {
        restore();
        return false;
    }
    restore();
    if ((events.lNetworkEvents & FD_CONNECT) != 0 && events.iErrorCode[FD_CONNECT_BIT] != 0) {
        return Fail(static_cast<uint32_t>(events.iErrorCode[FD_CONNECT_BIT]));
    }
    return true;
}

int Socket::Receive(void* buffer, size_t size, uint32_t timeout_ms) {
    if (impl_->Interrupted()) return FailCount(kSocketInterrupted);
    if (impl_->socket == INVALID_SOCKET) return FailCount(kSocketNotSocket);
    OperationEvent done;
    if (!done.Valid()) return -1;
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    WSABUF chunk;
    chunk.len = static_cast<ULONG>(size > INT_MAX ? INT_MAX : size);
    chunk.buf = static_cast<char*>(buffer);
    DWORD count = 0;
    DWORD flags = 0;
    if (WSARecv(impl_->socket, &chunk, 1, &count, &flags, &overlapped, nullptr) != 0) {
        const int err = WSAGetLastError();
        if (err != WSA_IO_PENDING) return FailCount(static_cast<uint32_t>(err));
        if (!impl_->Finish(&overlapped, timeout_ms, &count)) return -1;
    }
    if (count == 0 && impl_->Interrupted()) return FailCount(kSocketInterrupted);
    return static_cast<int>(count);
}

bool Socket::SendAll(const void* data, size_t size, uint32_t timeout_ms) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        if (impl_->Interrupted()) return Fail(kSocketInterrupted);
        if (impl_->socket == INVALID_SOCKET) return Fail(kSocketNotSocket);
        OperationEvent done;
        if (!done.Valid()) return false;
        WSAOVERLAPPED overlapped{};
        overlapped.hEvent = done.get();
        WSABUF chunk;
        chunk.len = static_cast<ULONG>(size > INT_MAX ? INT_MAX : size);
        chunk.buf = const_cast<char*>(bytes);
        DWORD count = 0;
        if (WSASend(impl_->socket, &chunk, 1, &count, 0, &overlapped, nullptr) != 0) {
            const int err = WSAGetLastError();
            if (err != WSA_IO_PENDING) return Fail(static_cast<uint32_t>(err));
            if (!impl_->Finish(&overlapped, timeout_ms, &count)) return false;
        }
        if (count == 0) return Fail(kSocketShutdown);
        bytes += count;
        size -= count;
    }
    return true;
}

int Socket::Peek() {
    if (impl_->Interrupted()) return FailCount(kSocketInterrupted);
    if (impl_->socket == INVALID_SOCKET) return FailCount(kSocketNotSocket);
    // The socket blocks: a peek waits unless the poll says it need not.
    WSAPOLLFD entry{impl_->socket, POLLRDNORM, 0};
    const int ready = WSAPoll(&entry, 1, 0);
    if (ready == SOCKET_ERROR) return -1;
    if (ready == 0) return FailCount(kSocketWouldBlock);
    char byte = 0;
    const int count = recv(impl_->socket, &byte, 1, MSG_PEEK);
    if (count == SOCKET_ERROR) return -1;
    return count;
}

bool Socket::ShutdownSend() {
    if (impl_->socket == INVALID_SOCKET) return Fail(kSocketNotSocket);
    return shutdown(impl_->socket, SD_SEND) == 0;
}

bool Socket::SetNoDelay() {
    if (impl_->socket == INVALID_SOCKET) return Fail(kSocketNotSocket);
    const BOOL on = TRUE;
    if (setsockopt(impl_->socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
        return Fail(static_cast<uint32_t>(WSAGetLastError()));
    }
    return true;
}

bool Socket::PeerAddress(uint32_t* ipv4) const {
    if (impl_->socket == INVALID_SOCKET) return Fail(kSocketNotSocket);
    sockaddr_in address{};
    int length = sizeof address;
    if (getpeername(impl_->socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    if (address.sin_family != AF_INET) return Fail(10047);
    if (ipv4 != nullptr) *ipv4 = ntohl(address.sin_addr.s_addr);
    return true;
}

void Socket::Interrupt() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->interrupted.store(true, std::memory_order_release);
    if (impl_->interrupt_event != nullptr) SetEvent(impl_->interrupt_event);
}

void Socket::Close() {
    if (!impl_) return;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->socket != INVALID_SOCKET) {
        closesocket(impl_->socket);
        impl_->socket = INVALID_SOCKET;
    }
    if (impl_->accept_event != WSA_INVALID_EVENT) {
        WSACloseEvent(impl_->accept_event);
        impl_->accept_event = WSA_INVALID_EVENT;
    }
    if (impl_->interrupt_event != nullptr) {
        CloseHandle(impl_->interrupt_event);
        impl_->interrupt_event = nullptr;
    }
}

}  // namespace platform
