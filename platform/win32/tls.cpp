// TLS with the system's own provider (Schannel, through SSPI).
//
// The client side is complete: handshake, the server's certificate checked
// by our own chain build (the system's roots, or the certificates of one
// trusted file) and the SSL policy of the system (the name), encryption and
// decryption of the stream, close notification.
//
// The server side needs the provider to accept connections. TlsServerAvailable
// finds out once by a handshake between two contexts in memory (a throwaway
// self-signed certificate of the system's making): where that fails (wine's
// Schannel has no server side), the failure and its status code are the
// reason the service gives for not listening with TLS. Reading the PEM files
// of the Linux build into the system's key store is not done yet, so even a
// provider that can serve answers that the build cannot: the reason says so.
#define SECURITY_WIN32
#include "platform/tls.h"

#include <windows.h>

#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/clock.h"
#include "platform/win32/win32_util.h"

namespace platform {

namespace {

// The SSL policy's flag for a chain that ends at a root the system does not
// know (wininet.h spells it; that header is not wanted here).
constexpr DWORD kIgnoreUnknownAuthority = 0x00000100;
// ... and for a name the certificate is not for.
constexpr DWORD kIgnoreNameMismatch = 0x00001000;

// Whether the certificate names the IPv4 address `ipv4` (host order) among
// its subject alternative names. The SSL policy checks DNS names only on
// some systems (wine among them), so an address is checked here.
bool CertificateNamesAddress(PCCERT_CONTEXT certificate, uint32_t ipv4) {
    const CERT_EXTENSION* extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2,
                                                        certificate->pCertInfo->cExtension,
                                                        certificate->pCertInfo->rgExtension);
    if (extension == nullptr) return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
        return false;
    }
    const unsigned char wanted[4] = {static_cast<unsigned char>(ipv4 >> 24), static_cast<unsigned char>(ipv4 >> 16),
                                     static_cast<unsigned char>(ipv4 >> 8), static_cast<unsigned char>(ipv4)};
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == 4 &&
                std::memcmp(entry.IPAddress.pbData, wanted, 4) == 0;
    }
    LocalFree(names);
    return found;
}

std::string StatusText(const char* step, SECURITY_STATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    std::string text = std::string(step) + " failed with " + code;
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length > 0 && message != nullptr) {
        std::string said = win32::Narrow(message, length);
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) {
            said.pop_back();
        }
        text += " (" + said + ")";
    }
    if (message != nullptr) LocalFree(message);
    return text;
}

// An SSPI handle (credentials or a context) and the call that frees it.
template <typename Handle, SECURITY_STATUS(SEC_ENTRY* kFree)(Handle*)>
class SspiHandle {
public:
    SspiHandle() { SecInvalidateHandle(&handle_); }
    ~SspiHandle() {
        if (SecIsValidHandle(&handle_)) kFree(&handle_);
    }
    SspiHandle(const SspiHandle&) = delete;
    SspiHandle& operator=(const SspiHandle&) = delete;
    Handle* get() { return &handle_; }

private:
    Handle handle_;
};
using Credentials = SspiHandle<CredHandle, FreeCredentialsHandle>;
using Context = SspiHandle<CtxtHandle, DeleteSecurityContext>;

struct ContextBuffer {
    SecBuffer buffer{0, SECBUFFER_TOKEN, nullptr};
    ~ContextBuffer() {
        if (buffer.pvBuffer != nullptr) FreeContextBuffer(buffer.pvBuffer);
    }
};

constexpr ULONG kClientFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                               ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                               ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                               ISC_REQ_MANUAL_CRED_VALIDATION;

bool AcquireClientCredentials(Credentials* credentials, std::string* error) {
    SCHANNEL_CRED config{};
    config.dwVersion = SCHANNEL_CRED_VERSION;
    config.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    config.dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
    wchar_t package[] = UNISP_NAME_W;
    SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                                       &config, nullptr, nullptr, credentials->get(),
                                                       nullptr);
    if (status != SEC_E_OK) {
        // Older systems refuse the TLS 1.3 bit: TLS 1.2 alone.
        config.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &config,
                                           nullptr, nullptr, credentials->get(), nullptr);
    }
    if (status != SEC_E_OK) {
        *error = StatusText("AcquireCredentialsHandle", status);
        return false;
    }
    return true;
}

// The certificates of a PEM file, in a memory store.
HCERTSTORE LoadPemStore(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read the trusted certificates " + path;
        return nullptr;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (store == nullptr) {
        *error = "cannot make a certificate store";
        return nullptr;
    }
    static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
    static const char kEnd[] = "-----END CERTIFICATE-----";
    int added = 0;
    for (size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at + 1)) {
        const size_t end = pem.find(kEnd, at);
        if (end == std::string::npos) break;
        const std::string block = pem.substr(at, end + sizeof kEnd - 1 - at);
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
            continue;
        }
        std::string der(size, '\0');
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                  &size, nullptr, nullptr)) {
            continue;
        }
        if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                             reinterpret_cast<const BYTE*>(der.data()), size,
                                             CERT_STORE_ADD_ALWAYS, nullptr)) {
            ++added;
        }
    }
    if (added == 0) {
        CertCloseStore(store, 0);
        *error = "cannot read the trusted certificates " + path + ": no certificate";
        return nullptr;
    }
    return store;
}

// Checks the server's certificate: its chain, and that it is for `host_name`.
bool VerifyServer(PCCERT_CONTEXT server, const std::string& host_name,
                  const std::string& trusted_file, std::string* error) {
    HCERTSTORE trusted = nullptr;
    if (!trusted_file.empty()) {
        trusted = LoadPemStore(trusted_file, error);
        if (trusted == nullptr) return false;
    }
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof chain_para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The certificates the server sent, and the trusted file's, help build
    // the chain.
    HCERTSTORE helpers = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (helpers != nullptr) {
        if (server->hCertStore != nullptr) CertAddStoreToCollection(helpers, server->hCertStore, 0, 0);
        if (trusted != nullptr) CertAddStoreToCollection(helpers, trusted, 0, 0);
    }
    const BOOL built = CertGetCertificateChain(nullptr, server, nullptr, helpers, &chain_para, 0,
                                               nullptr, &chain);
    bool ok = false;
    if (!built || chain == nullptr) {
        *error = "certificate verify failed: no chain";
    } else {
        DWORD ignore = 0;
        if (trusted != nullptr) {
            // The chain must end at a certificate of the trusted file; that
            // it is no root of the system is then no fault.
            const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
            bool anchored = false;
            for (DWORD i = 0; i < simple->cElement && !anchored; ++i) {
                PCCERT_CONTEXT found = CertFindCertificateInStore(
                    trusted, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, simple->rgpElement[i]->pCertContext,
                    nullptr);
                if (found != nullptr) {
                    anchored = true;
                    CertFreeCertificateContext(found);
                }
            }
            if (anchored) ignore = kIgnoreUnknownAuthority;
        }
        // A dotted address is matched against the certificate's address
        // entries here; the policy then checks the chain only.
        uint32_t address = 0;
        const bool by_address = ParseDottedAddress(host_name, &address);
        if (by_address) ignore |= kIgnoreNameMismatch;
        std::wstring name = win32::Wide(host_name);
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.fdwChecks = ignore;
        ssl.pwszServerName = name.data();
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &ssl;
        if ((ignore & kIgnoreUnknownAuthority) != 0) policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
            *error = "certificate verify failed: the policy check did not run";
        } else if (status.dwError != 0) {
            *error = StatusText("certificate verify", static_cast<SECURITY_STATUS>(status.dwError));
        } else if (by_address && !CertificateNamesAddress(server, address)) {
            *error = StatusText("certificate verify", CERT_E_CN_NO_MATCH);
        } else {
            ok = true;
        }
    }
    if (chain != nullptr) CertFreeCertificateChain(chain);
    if (helpers != nullptr) CertCloseStore(helpers, 0);
    if (trusted != nullptr) CertCloseStore(trusted, 0);
    return ok;
}

}  // namespace

bool TlsServerAvailable(std::string* reason) {
    static std::once_flag once;
    static std::string found;
    std::call_once(once, [] {
        // A throwaway certificate with a key of the system's making.
        const char subject_text[] = "CN=tovak-probe";
        DWORD size = 0;
        CertStrToNameA(X509_ASN_ENCODING, subject_text, CERT_X500_NAME_STR, nullptr, nullptr, &size,
                       nullptr);
        std::string encoded(size, '\0');
        CertStrToNameA(X509_ASN_ENCODING, subject_text, CERT_X500_NAME_STR, nullptr,
                       reinterpret_cast<BYTE*>(encoded.data()), &size, nullptr);
        CERT_NAME_BLOB subject{size, reinterpret_cast<BYTE*>(encoded.data())};
        PCCERT_CONTEXT certificate =
            CertCreateSelfSignCertificate(0, &subject, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (certificate == nullptr) {
            found = "the system cannot make a server certificate (CertCreateSelfSignCertificate: " +
                    std::to_string(GetLastError()) + ")";
            return;
        }
        SCHANNEL_CRED server_config{};
        server_config.dwVersion = SCHANNEL_CRED_VERSION;
        server_config.cCreds = 1;
        server_config.paCred = &certificate;
        server_config.grbitEnabledProtocols = SP_PROT_TLS1_2_SERVER;
        wchar_t package[] = UNISP_NAME_W;
        Credentials server_credentials;
        SECURITY_STATUS status =
            AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_INBOUND, nullptr, &server_config,
                                      nullptr, nullptr, server_credentials.get(), nullptr);
        if (status != SEC_E_OK) {
            found = "the system's TLS cannot act as a server: " +
                    StatusText("AcquireCredentialsHandle (inbound)", status);
        } else {
            Credentials client_credentials;
            std::string error;
            if (!AcquireClientCredentials(&client_credentials, &error)) {
                found = "the system's TLS cannot act as a client: " + error;
            } else {
                Context client;
                ContextBuffer hello;
                SecBufferDesc hello_desc{SECBUFFER_VERSION, 1, &hello.buffer};
                ULONG attributes = 0;
                wchar_t target[] = L"tovak-probe";
                status = InitializeSecurityContextW(client_credentials.get(), nullptr, target,
                                                    kClientFlags, 0, 0, nullptr, 0, client.get(),
                                                    &hello_desc, &attributes, nullptr);
                if (status != SEC_I_CONTINUE_NEEDED) {
                    found = "the system's TLS cannot start a handshake: " +
                            StatusText("InitializeSecurityContext", status);
                } else {
                    Context server;
                    SecBuffer in[2] = {{hello.buffer.cbBuffer, SECBUFFER_TOKEN, hello.buffer.pvBuffer},
                                       {0, SECBUFFER_EMPTY, nullptr}};
                    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};
                    ContextBuffer reply;
                    SecBufferDesc reply_desc{SECBUFFER_VERSION, 1, &reply.buffer};
                    status = AcceptSecurityContext(
                        server_credentials.get(), nullptr, &in_desc,
                        ASC_REQ_SEQUENCE_DETECT | ASC_REQ_REPLAY_DETECT | ASC_REQ_CONFIDENTIALITY |
                            ASC_REQ_EXTENDED_ERROR | ASC_REQ_ALLOCATE_MEMORY | ASC_REQ_STREAM,
                        SECURITY_NATIVE_DREP, server.get(), &reply_desc, &attributes, nullptr);
                    if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_OK) {
                        found = "the system's TLS cannot act as a server: " +
                                StatusText("AcceptSecurityContext", status);
                    } else {
                        found = "this build cannot yet read PEM certificate and key files into "
                                "the system's key store";
                    }
                }
            }
        }
        CertFreeCertificateContext(certificate);
    });
    if (reason != nullptr) *reason = found;
    return false;
}

struct TlsServerIdentity::Impl {};

TlsServerIdentity::TlsServerIdentity() = default;
TlsServerIdentity::~TlsServerIdentity() = default;

bool TlsServerIdentity::Load(const std::string&, const std::string&, std::string* error) {
    TlsServerAvailable(error);
    return false;
}

bool TlsServerIdentity::Loaded() const { return false; }

std::vector<std::string> TlsServerIdentity::Names() const { return {}; }

bool MakeSelfSignedCertificate(const std::vector<std::string>&, const std::string&,
                               const std::string&, std::string* error) {
    TlsServerAvailable(error);
    return false;
}

struct TlsStream::Impl {
    Credentials credentials;
    Context context;
    SecPkgContext_StreamSizes sizes{};
    std::string received;  // bytes read from the socket, not yet decrypted
    std::string plain;     // decrypted bytes not yet given out
    size_t plain_at = 0;
    bool ready = false;
    bool ended = false;
    std::wstring target;
};

TlsStream::TlsStream(Socket& socket) : socket_(socket), impl_(std::make_unique<Impl>()) {}

TlsStream::~TlsStream() = default;

namespace {

uint32_t Left(int64_t deadline) {
    if (deadline == 0) return kInfinite;
    const int64_t left = deadline - MonotonicMs();
    return left > 0 ? static_cast<uint32_t>(left) : 1;
}

}  // namespace

bool TlsStream::Accept(const TlsServerIdentity&, uint32_t) {
    TlsServerAvailable(&error_text_);
    SetLastSocketError(kSocketConnectionAborted);
    return false;
}

bool TlsStream::Connect(const std::string& host_name, const std::string& trusted_certificate_file,
                        uint32_t timeout_ms) {
    const int64_t deadline = timeout_ms == kInfinite ? 0 : MonotonicMs() + timeout_ms;
    if (!AcquireClientCredentials(&impl_->credentials, &error_text_)) {
        SetLastSocketError(kSocketConnectionAborted);
        return false;
    }
    impl_->target = win32::Wide(host_name);
    std::string& received = impl_->received;
    // More of the server's handshake, appended to what is held.
    const auto read_more = [&]() {
        char buffer[16384];
        const int count = socket_.Receive(buffer, sizeof buffer, Left(deadline));
        if (count <= 0) {
            error_text_ = count == 0 ? "the peer closed the connection" : SocketErrorMessage(LastSocketError());
            if (count == 0) SetLastSocketError(kSocketConnectionAborted);
            return false;
        }
        received.append(buffer, static_cast<size_t>(count));
        return true;
    };
    bool first = true;
    for (;;) {
        SecBuffer in[2] = {{static_cast<ULONG>(received.size()), SECBUFFER_TOKEN, received.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};
        ContextBuffer out;
        SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out.buffer};
        ULONG attributes = 0;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            impl_->credentials.get(), first ? nullptr : impl_->context.get(), impl_->target.data(),
            kClientFlags, 0, 0, first ? nullptr : &in_desc, 0, first ? impl_->context.get() : nullptr,
            &out_desc, &attributes, nullptr);
        first = false;
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            if (!read_more()) return false;
            continue;
        }
        if (out.buffer.cbBuffer > 0 && out.buffer.pvBuffer != nullptr) {
            if (!socket_.SendAll(out.buffer.pvBuffer, out.buffer.cbBuffer, Left(deadline))) {
                error_text_ = SocketErrorMessage(LastSocketError());
                return false;
            }
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            error_text_ = StatusText("the TLS handshake", status);
            SetLastSocketError(kSocketConnectionAborted);
            return false;
        }
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
            received.erase(0, received.size() - in[1].cbBuffer);
        } else {
            received.clear();
        }
        if (status == SEC_E_OK) break;
        if (received.empty() && !read_more()) return false;
    }
    PCCERT_CONTEXT server = nullptr;
    SECURITY_STATUS status =
        QueryContextAttributesW(impl_->context.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server);
    if (status != SEC_E_OK || server == nullptr) {
        error_text_ = "certificate verify failed: the server sent no certificate";
        SetLastSocketError(kSocketConnectionAborted);
        return false;
    }
    const bool verified = VerifyServer(server, host_name, trusted_certificate_file, &error_text_);
    CertFreeCertificateContext(server);
    if (!verified) {
        SetLastSocketError(kSocketConnectionAborted);
        return false;
    }
    status = QueryContextAttributesW(impl_->context.get(), SECPKG_ATTR_STREAM_SIZES, &impl_->sizes);
    if (status != SEC_E_OK) {
        error_text_ = StatusText("QueryContextAttributes", status);
        SetLastSocketError(kSocketConnectionAborted);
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
    const int64_t deadline = timeout_ms == kInfinite ? 0 : MonotonicMs() + timeout_ms;
    while (impl_->plain_at >= impl_->plain.size()) {
        impl_->plain.clear();
        impl_->plain_at = 0;
        if (impl_->ended) return 0;
        std::string& received = impl_->received;
        SECURITY_STATUS status = SEC_E_INCOMPLETE_MESSAGE;
        SecBuffer parts[4] = {};
        if (!received.empty()) {
            parts[0] = {static_cast<ULONG>(received.size()), SECBUFFER_DATA, received.data()};
            for (int i = 1; i < 4; ++i) parts[i] = {0, SECBUFFER_EMPTY, nullptr};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, parts};
            status = DecryptMessage(impl_->context.get(), &desc, 0, nullptr);
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            char chunk[16384];
            const int count = socket_.Receive(chunk, sizeof chunk, Left(deadline));
            if (count == 0) return 0;
            if (count < 0) {
                error_text_ = SocketErrorMessage(LastSocketError());
                return -1;
            }
            received.append(chunk, static_cast<size_t>(count));
            continue;
        }
        if (status == SEC_I_CONTEXT_EXPIRED) {
            impl_->ended = true;  // the peer's close notification
            received.clear();
            return 0;
        }
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
            error_text_ = StatusText("DecryptMessage", status);
            SetLastSocketError(kSocketConnectionAborted);
            return -1;
        }
        std::string extra;
        for (const SecBuffer& part : parts) {
            if (part.BufferType == SECBUFFER_DATA && part.cbBuffer > 0) {
                impl_->plain.append(static_cast<const char*>(part.pvBuffer), part.cbBuffer);
            } else if (part.BufferType == SECBUFFER_EXTRA && part.cbBuffer > 0) {
                extra.assign(static_cast<const char*>(part.pvBuffer), part.cbBuffer);
            }
        }
        received = std::move(extra);
        if (status == SEC_I_RENEGOTIATE) {
            // TLS 1.3 messages after the handshake (session tickets): the
            // provider takes them through the handshake call.
            SecBuffer in[2] = {{static_cast<ULONG>(received.size()), SECBUFFER_TOKEN, received.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};
            ContextBuffer out;
            SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out.buffer};
            ULONG attributes = 0;
            const SECURITY_STATUS again = InitializeSecurityContextW(
                impl_->credentials.get(), impl_->context.get(), impl_->target.data(), kClientFlags, 0,
                0, &in_desc, 0, nullptr, &out_desc, &attributes, nullptr);
            if (out.buffer.cbBuffer > 0) {
                socket_.SendAll(out.buffer.pvBuffer, out.buffer.cbBuffer, Left(deadline));
            }
            if (again != SEC_E_OK && again != SEC_I_CONTINUE_NEEDED) {
                error_text_ = StatusText("the TLS handshake", again);
                SetLastSocketError(kSocketConnectionAborted);
                return -1;
            }
            if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
                received.erase(0, received.size() - in[1].cbBuffer);
            } else {
                received.clear();
            }
        }
    }
    const size_t count = std::min(size, impl_->plain.size() - impl_->plain_at);
    std::memcpy(buffer, impl_->plain.data() + impl_->plain_at, count);
    impl_->plain_at += count;
    return static_cast<int>(count);
}

bool TlsStream::SendAll(const void* data, size_t size, uint32_t timeout_ms) {
    if (!impl_->ready) {
        SetLastSocketError(kSocketNotConnected);
        return false;
    }
    const int64_t deadline = timeout_ms == kInfinite ? 0 : MonotonicMs() + timeout_ms;
    const SecPkgContext_StreamSizes& sizes = impl_->sizes;
    const char* bytes = static_cast<const char*>(data);
    std::string record;
    while (size > 0) {
        const size_t piece = std::min<size_t>(size, sizes.cbMaximumMessage);
        record.assign(sizes.cbHeader + piece + sizes.cbTrailer, '\0');
        std::memcpy(record.data() + sizes.cbHeader, bytes, piece);
        SecBuffer parts[4] = {
            {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
            {static_cast<ULONG>(piece), SECBUFFER_DATA, record.data() + sizes.cbHeader},
            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + piece},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, parts};
        const SECURITY_STATUS status = EncryptMessage(impl_->context.get(), 0, &desc, 0);
        if (status != SEC_E_OK) {
            error_text_ = StatusText("EncryptMessage", status);
            SetLastSocketError(kSocketConnectionAborted);
            return false;
        }
        const size_t total = parts[0].cbBuffer + parts[1].cbBuffer + parts[2].cbBuffer;
        if (!socket_.SendAll(record.data(), total, Left(deadline))) {
            error_text_ = SocketErrorMessage(LastSocketError());
            return false;
        }
        bytes += piece;
        size -= piece;
    }
    return true;
}

size_t TlsStream::Pending() const {
    // Bytes read from the socket that are not yet decrypted count too: they
    // may hold a whole record.
    return impl_->plain.size() - impl_->plain_at + impl_->received.size();
}

void TlsStream::Shutdown(uint32_t timeout_ms) {
    if (!impl_->ready) return;
    impl_->ready = false;
    DWORD kind = SCHANNEL_SHUTDOWN;
    SecBuffer token{sizeof kind, SECBUFFER_TOKEN, &kind};
    SecBufferDesc token_desc{SECBUFFER_VERSION, 1, &token};
    if (ApplyControlToken(impl_->context.get(), &token_desc) != SEC_E_OK) return;
    ContextBuffer out;
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out.buffer};
    ULONG attributes = 0;
    InitializeSecurityContextW(impl_->credentials.get(), impl_->context.get(), impl_->target.data(),
                               kClientFlags, 0, 0, nullptr, 0, nullptr, &out_desc, &attributes, nullptr);
    if (out.buffer.cbBuffer > 0) socket_.SendAll(out.buffer.pvBuffer, out.buffer.cbBuffer, timeout_ms);
}

std::string TlsStream::Protocol() const {
    if (!impl_->ready) return std::string();
    SecPkgContext_ConnectionInfo info{};
    if (QueryContextAttributesW(impl_->context.get(), SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) {
        return std::string();
    }
    if (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) return "TLSv1.3";
    if (info.dwProtocol & SP_PROT_TLS1_2_CLIENT) return "TLSv1.2";
    return "TLS";
}

}  // namespace platform
