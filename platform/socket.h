// TCP sockets over IPv4: the listener and connections of the HTTP server and
// the client side (mail, tests).
//
// Failures are return values; the calling thread's last socket error then
// holds a Windows socket error code (10048 for an address in use, ...), on
// Linux mapped from errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"

namespace platform {

// Windows socket error codes the core uses by name.
enum SocketError : uint32_t {
    kSocketInterrupted = 10004,       // WSAEINTR
    kSocketBadHandle = 10009,         // WSAEBADF
    kSocketAccessDenied = 10013,      // WSAEACCES
    kSocketInvalidArgument = 10022,   // WSAEINVAL
    kSocketTooManyOpen = 10024,       // WSAEMFILE
    kSocketWouldBlock = 10035,        // WSAEWOULDBLOCK
    kSocketNotSocket = 10038,         // WSAENOTSOCK
    kSocketAddressInUse = 10048,      // WSAEADDRINUSE
    kSocketAddressNotAvailable = 10049,
    kSocketConnectionAborted = 10053, // WSAECONNABORTED
    kSocketConnectionReset = 10054,   // WSAECONNRESET
    kSocketNoBuffers = 10055,         // WSAENOBUFS
    kSocketNotConnected = 10057,      // WSAENOTCONN
    kSocketShutdown = 10058,          // WSAESHUTDOWN
    kSocketTimedOut = 10060,          // WSAETIMEDOUT
    kSocketConnectionRefused = 10061, // WSAECONNREFUSED
    kSocketNotInitialised = 10093,    // WSANOTINITIALISED
};

// Starts the socket library (Winsock 2.0; once per process, later calls
// report the first result). False, with the last socket error, on failure.
bool StartSockets();

// The calling thread's last socket error code, and its setter.
uint32_t LastSocketError();
void SetLastSocketError(uint32_t code);

// The text of a socket error code: the known codes have their own text
// ("Address already in use [WSAEADDRINUSE]", ...), any other gives
// "Error code %i".
std::string SocketErrorMessage(uint32_t code);
// The text of the calling thread's last socket error, cut to `size` - 1
// characters, into *text; returns the code.
uint32_t SocketErrorText(std::string* text, size_t size = 1024);

// An IPv4 address in host byte order and its dotted form.
std::string DottedAddress(uint32_t ipv4);
// Parses "a.b.c.d"; false for anything else.
bool ParseDottedAddress(const std::string& text, uint32_t* ipv4);
constexpr uint32_t kLoopbackAddress = 0x7F000001u;

// The IPv4 addresses of a host name (or dotted address) by the name service,
// with the official (canonical) name and the address family of the answer.
// Blocks as long as the name service takes. False (last socket error set)
// when the name is unknown.
struct HostAddresses {
    std::string official_name;
    int family = 0;  // the Windows value: 2 for IPv4
    std::vector<uint32_t> ipv4;  // host byte order
};
bool ResolveHostName(const std::string& name, HostAddresses* out);

// This machine's host name (at most `size` - 1 characters).
bool LocalHostName(std::string* name, size_t size = 101);

// The IPv4 addresses of this machine's network interfaces (loopback
// included), host byte order. False when they cannot be listed.
bool LocalInterfaceAddresses(std::vector<uint32_t>* addresses);

// The host name of an IPv4 address by reverse lookup. Blocks as long as the
// name service takes. False (last socket error set) when there is no name.
bool ReverseLookup(uint32_t ipv4, std::string* name);

// A TCP stream socket. Owned by one thread; Interrupt is the one operation
// another thread may call while the owner uses the socket.
class Socket {
public:
    Socket();
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Valid() const;
    // The handle as a number, for log lines.
    uint64_t HandleValue() const;

    // Listener, in three steps so that the caller can tell which failed.
    // Create makes an IPv4 TCP stream socket.
    bool Create();
    // Binds to `port` on all local IPv4 addresses (0 picks a free port). A
    // port that only old connections in TIME_WAIT still use can be bound
    // again; a port that another socket listens on cannot.
    bool BindAnyAddress(uint16_t port);
    bool Listen(int backlog);
    // The local port after a bind (0 when unknown).
    uint16_t LocalPort() const;

    // Waits for the next connection. Fails when the listener was interrupted
    // or closed, or on a lasting error.
    bool Accept(Socket* connection, uint32_t* peer_ipv4);

    // Client side: connects to `ipv4`:`port`. With a `timeout_ms` the
    // attempt fails with kSocketTimedOut when it does not complete in time;
    // Interrupt ends a waiting attempt with kSocketInterrupted.
    bool Connect(uint32_t ipv4, uint16_t port, uint32_t timeout_ms = kInfinite);

    // Receives up to `size` bytes. Returns the count, 0 when the peer closed
    // the connection, -1 on failure (kSocketTimedOut when `timeout_ms`
    // passed, kSocketInterrupted after Interrupt).
    int Receive(void* buffer, size_t size, uint32_t timeout_ms = kInfinite);
    // Sends all `size` bytes; false on failure (kSocketTimedOut when the
    // peer took none of them for `timeout_ms`).
    bool SendAll(const void* data, size_t size, uint32_t timeout_ms = kInfinite);
    // Looks at the next byte without taking it and without waiting: 1 when
    // a byte waits, 0 when the peer closed the connection, -1 otherwise
    // (kSocketWouldBlock when nothing has arrived yet).
    int Peek();
    // Ends sending: the peer reads the end of the stream.
    bool ShutdownSend();
    // Sends each write at once instead of holding a small one back until the
    // previous one is acknowledged (no Nagle delay). A server that writes an
    // answer in several sends needs it: otherwise the last send of each
    // answer waits for the peer's delayed acknowledgement (tens of
    // milliseconds).
    bool SetNoDelay();

    // The peer's IPv4 address; false when it cannot be had.
    bool PeerAddress(uint32_t* ipv4) const;

    // Makes the owner's blocked and later operations fail with
    // kSocketInterrupted. Safe from any thread at any time; the handle
    // stays valid (and its number taken) until Close.
    void Interrupt();
    void Close();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
