// TLS over a connected platform::Socket, both ends: the server side of the
// HTTPS listener and the client side of the mail client (STARTTLS and
// implicit TLS).
//
// Linux: OpenSSL. Windows: the system's own TLS (Schannel). Above this seam no
// caller sees either.
//
// A TlsStream borrows the socket: the socket must outlive it, and the owner
// may still Interrupt the socket from another thread to end a blocked
// handshake, read or write (they then fail with kSocketInterrupted, as the
// socket's own calls do). Every failure is a return value; ErrorText() then
// says why in one line ("certificate verify failed", "The handshake did not
// complete in time", ...) and the calling thread's last socket error holds a
// socket error code: the socket's own error when the socket failed,
// kSocketTimedOut for a time limit, kSocketConnectionAborted for a TLS
// protocol or certificate failure.
//
// Versions: TLS 1.2 and newer on both ends; the library's default ciphers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/sync.h"

namespace platform {

// Whether this build and this system can serve TLS. False, with a one-line
// reason in *reason, where the system's TLS cannot act as a server.
bool TlsServerAvailable(std::string* reason);

// The server's certificate (with any chain certificates after it) and its
// private key. Loaded once, shared by every connection (thread safe after
// Load).
class TlsServerIdentity {
public:
    TlsServerIdentity();
    ~TlsServerIdentity();
    TlsServerIdentity(const TlsServerIdentity&) = delete;
    TlsServerIdentity& operator=(const TlsServerIdentity&) = delete;

    // Reads the PEM certificate file and the PEM private key file (PKCS#8 or
    // the traditional RSA/EC forms, unencrypted) and checks that they belong
    // together. False with *error on any failure.
    bool Load(const std::string& certificate_path, const std::string& key_path,
              std::string* error);
    bool Loaded() const;

    // The subject names the certificate holds (DNS names and addresses of
    // its subject alternative names), for the log.
    std::vector<std::string> Names() const;

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// Makes a new private key (ECDSA P-256) and a self-signed certificate for
// `names` (host names, and dotted IPv4 addresses, which become address
// entries), valid from an hour ago for ten years, and writes them as PEM
// files. The key file is created readable and writable by its owner only.
// The first name is the subject's common name. False with *error on failure;
// then neither file is left behind half written.
bool MakeSelfSignedCertificate(const std::vector<std::string>& names,
                               const std::string& certificate_path, const std::string& key_path,
                               std::string* error);

class TlsStream {
public:
    explicit TlsStream(Socket& socket);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // Server side: runs the handshake on the accepted socket. `timeout_ms`
    // bounds the whole handshake.
    bool Accept(const TlsServerIdentity& identity, uint32_t timeout_ms);

    // Client side: runs the handshake to the server named `host_name` (sent
    // as the server name unless it is a dotted address) and checks its
    // certificate: a chain to the system's trust store, or, when
    // `trusted_certificate_file` names a PEM file, to a certificate of that
    // file (a self-signed server certificate itself, or the internal
    // authority that issued it); and the name (or address) must be one the
    // certificate is for. `timeout_ms` bounds the whole handshake.
    bool Connect(const std::string& host_name, const std::string& trusted_certificate_file,
                 uint32_t timeout_ms);

    // After a handshake: as Socket::Receive and Socket::SendAll, on the
    // decrypted stream. Receive returns 0 when the peer ended the stream
    // (a close notification, or the connection closed).
    int Receive(void* buffer, size_t size, uint32_t timeout_ms = kInfinite);
    bool SendAll(const void* data, size_t size, uint32_t timeout_ms = kInfinite);

    // Bytes already received and decrypted that Receive will give without
    // reading the socket. A connection with such bytes must not be parked
    // waiting for the socket to become readable: the socket may never be.
    size_t Pending() const;

    // Sends the close notification (best effort, bounded by `timeout_ms`).
    // The socket stays open; its owner closes it.
    void Shutdown(uint32_t timeout_ms = 1000);

    // The negotiated protocol ("TLSv1.3", ...), empty before a handshake.
    std::string Protocol() const;

    const std::string& ErrorText() const { return error_text_; }

    struct Impl;

private:
    Socket& socket_;
    std::unique_ptr<Impl> impl_;
    std::string error_text_;
};

}  // namespace platform
