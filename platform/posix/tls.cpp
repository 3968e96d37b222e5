// TLS with OpenSSL. The library reads and writes through a BIO of our own
// that calls the platform socket, so that the socket's time limits and
// Interrupt hold inside a handshake as they do outside one.
#include "platform/tls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <mutex>

#include "platform/clock.h"

namespace platform {

namespace {

std::string OpenSslError(const char* fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : fallback;
}

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

// The state the BIO sees: the socket and the deadline of the running call.
struct BioState {
    Socket* socket = nullptr;
    int64_t deadline = 0;  // 0: no limit
    uint32_t socket_error = 0;  // the socket's error of the last failed call
};

uint32_t TimeLeft(const BioState& state) {
    if (state.deadline == 0) return kInfinite;
    const int64_t left = state.deadline - MonotonicMs();
    // 0 would mean "look without waiting"; an elapsed limit waits 1 ms.
    return left > 0 ? static_cast<uint32_t>(left) : 1;
}

int BioRead(BIO* bio, char* buffer, int size) {
    auto* state = static_cast<BioState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0) return 0;
    const int count = state->socket->Receive(buffer, static_cast<size_t>(size), TimeLeft(*state));
    if (count < 0) {
        state->socket_error = LastSocketError();
        // A time limit leaves the session usable: the library keeps what it
        // has of a record and goes on with the next call.
        if (state->socket_error == kSocketTimedOut) BIO_set_retry_read(bio);
    }
    if (count == 0) state->socket_error = 0;
    return count;
}

int BioWrite(BIO* bio, const char* data, int size) {
    auto* state = static_cast<BioState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0) return 0;
    if (!state->socket->SendAll(data, static_cast<size_t>(size), TimeLeft(*state))) {
        state->socket_error = LastSocketError();
        return -1;
    }
    return size;
}

long BioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* SocketBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tovak socket");
        BIO_meth_set_read(made, BioRead);
        BIO_meth_set_write(made, BioWrite);
        BIO_meth_set_ctrl(made, BioControl);
        BIO_meth_set_create(made, [](BIO* bio) {
            BIO_set_init(bio, 1);
            return 1;
        });
        return made;
    }();
    return method;
}

// Writes `text` to a new file `path` with `mode`; false with *error.
bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode, std::string* error) {
    const std::string temporary = path + ".new";
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = "cannot create " + temporary;
        return false;
    }
    fchmod(fd, mode);  // whatever the umask took away or left
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written <= 0) {
            close(fd);
            unlink(temporary.c_str());
            *error = "cannot write " + temporary;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    if (fsync(fd) != 0 || close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

bool IsDottedAddress(const std::string& name) {
    uint32_t ignored = 0;
    return ParseDottedAddress(name, &ignored);
}

}  // namespace

bool TlsServerAvailable(std::string* reason) {
    if (reason != nullptr) reason->clear();
    return true;
}

struct TlsServerIdentity::Impl {
    SslCtxPtr ctx;
    std::vector<std::string> names;
};

TlsServerIdentity::TlsServerIdentity() = default;
TlsServerIdentity::~TlsServerIdentity() = default;

bool TlsServerIdentity::Loaded() const { return impl_ && impl_->ctx; }

std::vector<std::string> TlsServerIdentity::Names() const {
    return Loaded() ? impl_->names : std::vector<std::string>();
}

bool TlsServerIdentity::Load(const std::string& certificate_path, const std::string& key_path,
                             std::string* error) {
    ERR_clear_error();
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) {
        *error = OpenSslError("cannot make a TLS context");
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), certificate_path.c_str()) != 1) {
        *error = "cannot read the certificate " + certificate_path + ": " +
                 OpenSslError("not a PEM certificate");
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx.get(), key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
        *error = "cannot read the private key " + key_path + ": " + OpenSslError("not a PEM key");
        return false;
    }
    if (SSL_CTX_check_private_key(ctx.get()) != 1) {
        *error = "the private key " + key_path + " does not belong to the certificate " +
                 certificate_path;
        ERR_clear_error();
        return false;
    }
    auto impl = std::make_unique<Impl>();
    if (X509* certificate = SSL_CTX_get0_certificate(ctx.get())) {
        auto* alt = static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
        for (int i = 0; alt != nullptr && i < sk_GENERAL_NAME_num(alt); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(alt, i);
            if (name->type == GEN_DNS) {
                const ASN1_STRING* text = name->d.dNSName;
                impl->names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                         static_cast<size_t>(ASN1_STRING_length(text)));
            } else if (name->type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) == 4) {
                const unsigned char* b = ASN1_STRING_get0_data(name->d.iPAddress);
                impl->names.push_back(DottedAddress((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) |
                                                    (uint32_t(b[2]) << 8) | b[3]));
            }
        }
        GENERAL_NAMES_free(alt);
    }
    impl->ctx = std::move(ctx);
    impl_ = std::move(impl);
    return true;
}

bool MakeSelfSignedCertificate(const std::vector<std::string>& names,
                               const std::string& certificate_path, const std::string& key_path,
                               std::string* error) {
    if (names.empty()) {
        *error = "no name for the certificate";
        return false;
    }
    ERR_clear_error();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate) {
        *error = OpenSslError("cannot make a key");
        return false;
    }
    X509* cert = certificate.get();
    X509_set_version(cert, 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        *error = OpenSslError("no random serial number");
        return false;
    }
    serial[0] &= 0x7F;  // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert, key.get());
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Tovak"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(names[0].c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, subject);

    std::string alt_text;
    for (const std::string& name : names) {
        if (name.empty() || name.find_first_of(",\r\n") != std::string::npos) continue;
        if (!alt_text.empty()) alt_text += ",";
        alt_text += (IsDottedAddress(name) ? "IP:" : "DNS:") + name;
    }
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    const std::pair<int, std::string> extensions[] = {
        {NID_subject_alt_name, alt_text},
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_key_identifier, "hash"},
    };
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
        if (extension == nullptr) {
            *error = OpenSslError("cannot make a certificate extension");
            return false;
        }
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (X509_sign(cert, key.get(), EVP_sha256()) == 0) {
        *error = OpenSslError("cannot sign the certificate");
        return false;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> key_pem(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> cert_pem(BIO_new(BIO_s_mem()), BIO_free);
    if (!key_pem || !cert_pem ||
        PEM_write_bio_PrivateKey(key_pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(cert_pem.get(), cert) != 1) {
        *error = OpenSslError("cannot write PEM");
        return false;
    }
    if (!WriteNewFile(key_path, BioText(key_pem.get()), 0600, error)) return false;
    if (!WriteNewFile(certificate_path, BioText(cert_pem.get()), 0644, error)) {
        unlink(key_path.c_str());
        return false;
    }
    return true;
}

struct TlsStream::Impl {
    SslCtxPtr client_ctx;  // the client's own context
    SslPtr ssl;
    BioState bio_state;
    bool ready = false;
};

TlsStream::TlsStream(Socket& socket) : socket_(socket), impl_(std::make_unique<Impl>()) {
    impl_->bio_state.socket = &socket_;
}

TlsStream::~TlsStream() = default;

namespace {

// After a failed SSL call: the reason, and the socket error to leave behind.
std::string FailureText(SSL* ssl, int result, const BioState& state, uint32_t* code) {
    const int kind = SSL_get_error(ssl, result);
    if ((kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) &&
        state.socket_error != 0) {
        *code = state.socket_error;
        ERR_clear_error();
        return SocketErrorMessage(state.socket_error);
    }
    *code = kSocketConnectionAborted;
    if (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return "the peer closed the connection";
    }
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        ERR_clear_error();
        return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    }
    return OpenSslError("TLS protocol error");
}

}  // namespace

bool TlsStream::Accept(const TlsServerIdentity& identity, uint32_t timeout_ms) {
    ERR_clear_error();
    if (!identity.Loaded()) {
        error_text_ = "no server certificate";
        SetLastSocketError(kSocketConnectionAborted);
        return false;
    }
    impl_->ssl.reset(SSL_new(identity.impl()->ctx.get()));
    BIO* bio = impl_->ssl ? BIO_new(SocketBioMethod()) : nullptr;
    if (bio == nullptr) {
        error_text_ = OpenSslError("cannot make a TLS session");
        SetLastSocketError(kSocketNoBuffers);
        return false;
    }
    BIO_set_data(bio, &impl_->bio_state);
    SSL_set_bio(impl_->ssl.get(), bio, bio);
    impl_->bio_state.deadline = timeout_ms == kInfinite ? 0 : MonotonicMs() + timeout_ms;
    impl_->bio_state.socket_error = 0;
    const int result = SSL_accept(impl_->ssl.get());
    impl_->bio_state.deadline = 0;
    if (result != 1) {
        uint32_t code = 0;
        error_text_ = FailureText(impl_->ssl.get(), result, impl_->bio_state, &code);
        SetLastSocketError(code);
        return false;
    }
    impl_->ready = true;
    return true;
}

bool TlsStream::Connect(const std::string& host_name, const std::string& trusted_certificate_file,
                        uint32_t timeout_ms) {
    ERR_clear_error();
    impl_->client_ctx.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX* ctx = impl_->client_ctx.get();
    if (ctx == nullptr) {
        error_text_ = OpenSslError("cannot make a TLS context");
        SetLastSocketError(kSocketNoBuffers);
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const bool trust_loaded =
        trusted_certificate_file.empty()
            ? SSL_CTX_set_default_verify_paths(ctx) == 1
            : SSL_CTX_load_verify_locations(ctx, trusted_certificate_file.c_str(), nullptr) == 1;
    if (!trust_loaded) {
        error_text_ = "cannot read the trusted certificates" +
                      (trusted_certificate_file.empty() ? std::string()
                                                        : " " + trusted_certificate_file) +
                      ": " + OpenSslError("no certificate");
        SetLastSocketError(kSocketConnectionAborted);
        return false;
    }
    if (!trusted_certificate_file.empty()) {
        // A self-signed server certificate named in the file is an anchor
        // of its own; it need not be an authority.
        X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx), X509_V_FLAG_PARTIAL_CHAIN);
    }
    impl_->ssl.reset(SSL_new(ctx));
    BIO* bio = impl_->ssl ? BIO_new(SocketBioMethod()) : nullptr;
    if (bio == nullptr) {
        error_text_ = OpenSslError("cannot make a TLS session");
        SetLastSocketError(kSocketNoBuffers);
        return false;
    }
    SSL* ssl = impl_->ssl.get();
    BIO_set_data(bio, &impl_->bio_state);
    SSL_set_bio(ssl, bio, bio);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (IsDottedAddress(host_name)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host_name.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host_name.c_str());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, host_name.c_str());
    }
    impl_->bio_state.deadline = timeout_ms == kInfinite ? 0 : MonotonicMs() + timeout_ms;
    impl_->bio_state.socket_error = 0;
    const int result = SSL_connect(ssl);
    impl_->bio_state.deadline = 0;
    if (result != 1) {
        uint32_t code = 0;
        error_text_ = FailureText(ssl, result, impl_->bio_state, &code);
        SetLastSocketError(code);
        return false;
    }
    impl_->ready = true;
    return true;
}

int TlsStream::Receive(void* buffer, size_t size, uint32_t timeout_ms) {
    if (!impl_->ready) {
        SetLastSocketError(kSocketNotConnected);
        return -1;
    }
    if (size == 0) return 0;
    ERR_clear_error();
    impl_->bio_state.deadline = timeout_ms == kInfinite ? 0 : MonotonicMs() + timeout_ms;
    impl_->bio_state.socket_error = 0;
    size_t count = 0;
    const int result = SSL_read_ex(impl_->ssl.get(), buffer, size, &count);
    impl_->bio_state.deadline = 0;
    if (result == 1) return static_cast<int>(count);
    const int kind = SSL_get_error(impl_->ssl.get(), result);
    if (kind == SSL_ERROR_ZERO_RETURN ||
        (kind == SSL_ERROR_SYSCALL && impl_->bio_state.socket_error == 0 && ERR_peek_error() == 0)) {
        ERR_clear_error();
        return 0;  // close notification, or the connection closed
    }
    uint32_t code = 0;
    error_text_ = FailureText(impl_->ssl.get(), result, impl_->bio_state, &code);
    SetLastSocketError(code);
    return -1;
}

bool TlsStream::SendAll(const void* data, size_t size, uint32_t timeout_ms) {
    if (!impl_->ready) {
        SetLastSocketError(kSocketNotConnected);
        return false;
    }
    ERR_clear_error();
    impl_->bio_state.deadline = timeout_ms == kInfinite ? 0 : MonotonicMs() + timeout_ms;
    impl_->bio_state.socket_error = 0;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        size_t written = 0;
        const int result = SSL_write_ex(impl_->ssl.get(), bytes, size, &written);
        if (result != 1) {
            impl_->bio_state.deadline = 0;
            uint32_t code = 0;
            error_text_ = FailureText(impl_->ssl.get(), result, impl_->bio_state, &code);
            SetLastSocketError(code);
            return false;
        }
        bytes += written;
        size -= written;
    }
    impl_->bio_state.deadline = 0;
    return true;
}

size_t TlsStream::Pending() const {
    if (!impl_->ready) return 0;
    return static_cast<size_t>(SSL_pending(impl_->ssl.get()));
}

void TlsStream::Shutdown(uint32_t timeout_ms) {
    if (!impl_->ready) return;
    impl_->bio_state.deadline = MonotonicMs() + timeout_ms;
    SSL_shutdown(impl_->ssl.get());
    impl_->bio_state.deadline = 0;
    ERR_clear_error();
    impl_->ready = false;
}

std::string TlsStream::Protocol() const {
    if (!impl_->ssl) return std::string();
    return SSL_get_version(impl_->ssl.get());
}

}  // namespace platform
