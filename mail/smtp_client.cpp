#include "mail/smtp_client.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/logs.h"
#include "mail/mail_log.h"
#include "base/text_helpers.h"
#include "platform/error.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace tovak {

namespace {

// The reply kinds: what each command expects and how its check is logged.
struct ReplyKind {
    int expected;
    const char* step;
    const char* success;
};
constexpr ReplyKind kGreeting{220, "checking connection with server", "Service ready"};
constexpr ReplyKind kHello{250, "requesting session", "Granted"};
constexpr ReplyKind kStartTls{220, "requesting TLS", "Ready to start TLS"};
constexpr ReplyKind kAuth{334, "requesting authentication", "Authentication requested"};
constexpr ReplyKind kAuthUser{334, "verifying username", "Successfull"};
constexpr ReplyKind kAuthPassword{235, "verifying password", "Successfull"};
constexpr ReplyKind kMailFrom{250, "checking response from server", "Requested mail action completed"};
constexpr ReplyKind kRcptTo{250, "checking response from server", "Requested mail action completed"};
constexpr ReplyKind kData{354, "checking response from server", "Start mail input; end with <CRLF>.<CRLF>"};
constexpr ReplyKind kDataEnd{250, "checking response from server", "Requested mail action completed"};
constexpr ReplyKind kQuit{221, "checking response from server", "Service closing transmission channel"};

void Step(const std::string& text) { LogMail("   " + text); }

// A text safe to put into a log line: control characters shown as "?".
std::string Printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

bool HasLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The text of a system or socket error code.
std::string ErrorTextOf(uint32_t code) {
    if (code == platform::kSocketInvalidArgument) return "Host cannot be connected";
    if (code == 0) return "no system errors occurred...";
    std::string text = platform::SystemMessage(code);
    if (text.empty()) text = platform::SocketErrorMessage(code);
    if (text.empty()) return "Cannot format error message...";
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// "Thu, 01 Jan 2009 00:00:00 +0000": the date of the header block.
std::string MailDate() {
    std::string date = HttpDate();
    const size_t gmt = date.rfind(" GMT");
    if (gmt != std::string::npos) date.replace(gmt, 4, " +0000");
    return date;
}

std::string MessageId(const std::string& sender) {
    unsigned char random[12] = {};
    platform::SecureRandom(random, sizeof random);
    std::string id;
    char hex[3];
    for (unsigned char byte : random) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        id += hex;
    }
    const size_t at = sender.rfind('@');
    const std::string domain = at == std::string::npos ? "tovak.local" : sender.substr(at + 1);
    return "<" + id + "." + std::to_string(platform::CurrentClock().NowMs()) + "@" + domain + ">";
}

std::set<SmtpClient*>& ActiveClients() {
    static std::set<SmtpClient*> clients;
    return clients;
}
std::mutex& ActiveMutex() {
    static std::mutex mutex;
    return mutex;
}
bool g_mail_stopping = false;  // guarded by ActiveMutex

}  // namespace

// One session's connection and the texts that must never reach a log. Once
// TLS is up, every byte goes through it.
struct SmtpClient::Session {
    platform::Socket socket;
    std::unique_ptr<platform::TlsStream> tls;  // ends before the socket
    std::vector<std::string> secrets;  // the AUTH payloads and the password
    std::string pending;               // received bytes after the last reply

    int Receive(void* buffer, size_t size, uint32_t timeout_ms) {
        return tls ? tls->Receive(buffer, size, timeout_ms) : socket.Receive(buffer, size, timeout_ms);
    }
    bool SendAll(const void* data, size_t size, uint32_t timeout_ms) {
        return tls ? tls->SendAll(data, size, timeout_ms) : socket.SendAll(data, size, timeout_ms);
    }
};

std::string Base64Encode(const std::string& data) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t v = (static_cast<unsigned char>(data[i]) << 16) |
                           (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < data.size()) {
        uint32_t v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<std::string> SplitRecipients(const std::string& list) {
    std::string text = list;
    for (size_t at = 0; (at = text.find("%0D%0A", at)) != std::string::npos;) text.replace(at, 6, "\n");
    for (size_t at = 0; (at = text.find("%0d%0a", at)) != std::string::npos;) text.replace(at, 6, "\n");
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == ',' || c == ';') {
            piece = Trim(piece);
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    piece = Trim(piece);
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

bool IsPlainAddress(const std::string& address) {
    if (address.empty() || address.size() > 254) return false;
    const size_t at = address.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == address.size()) return false;
    if (address.find('@', at + 1) != std::string::npos) return false;
    for (char c : address) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) return false;
        if (std::string("<>()[]\",;:\\").find(c) != std::string::npos) return false;
    }
    return true;
}

std::string EncodeHeaderText(const std::string& text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
    if (ascii) return text;
    // Encoded words of at most 75 characters: 45 bytes of text each, never
    // cutting a UTF-8 sequence.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = std::min(text.size(), i + 45);
        while (end < text.size() && end > i + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64Encode(text.substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

std::string WireBody(const std::string& body) {
    // The lines, whatever their ends.
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);

    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    auto emit = [&out](const std::string& wire_line) {
        // Dot-stuffing: the server takes one leading dot away again.
        if (!wire_line.empty() && wire_line[0] == '.') out += '.';
        out += wire_line;
        out += "\r\n";
    };
    for (const std::string& text : lines) {
        std::string encoded;
        for (size_t i = 0; i < text.size(); ++i) {
            const unsigned char u = static_cast<unsigned char>(text[i]);
            const bool last = i + 1 == text.size();
            std::string token;
            if ((u >= 33 && u <= 126 && u != '=') || ((u == ' ' || u == '\t') && !last)) {
                token = std::string(1, static_cast<char>(u));
            } else {
                token = {'=', kHex[u >> 4], kHex[u & 15]};
            }
            // Soft line break: at most 76 octets per line, "=" included.
            if (encoded.size() + token.size() > 75) {
                emit(encoded + "=");
                encoded.clear();
            }
            encoded += token;
        }
        emit(encoded);
    }
    return out;
}

SmtpClient::SmtpClient() = default;
SmtpClient::~SmtpClient() = default;

void SmtpClient::SetUser(const std::string& user) { user_ = user; }
void SmtpClient::SetPassword(const std::string& password) { password_ = password; }
void SmtpClient::SetTimeLimits(const SmtpTimeLimits& limits) { limits_ = limits; }
void SmtpClient::SetTls(const SmtpTlsSettings& tls) { tls_ = tls; }

void SmtpClient::Cancel() {
    std::lock_guard<std::mutex> lock(cancel_mutex_);
    cancelled_ = true;
    if (session_ != nullptr) session_->socket.Interrupt();
}

namespace {

// The steps of one session; a failure leaves the reason in the client's
// error text and code.
class SessionRun {
public:
    SessionRun(SmtpClient::Session& session, const SmtpTimeLimits& limits, std::string& error_text,
               uint32_t& error_code, const std::atomic<bool>& cancelled)
        : session_(session), limits_(limits), error_text_(error_text), error_code_(error_code), cancelled_(cancelled) {}

    // Sets the error from the last socket error.
    void SocketError() {
        error_code_ = platform::LastSocketError();
        if (error_code_ == platform::kSocketInterrupted && cancelled_) {
            error_text_ += "the mail was cancelled: the service stops";
        } else if (error_code_ == platform::kSocketTimedOut) {
            error_text_ += "the mail server did not answer in time (" + ErrorTextOf(error_code_) + ")";
        } else {
            error_text_ += ErrorTextOf(error_code_);
        }
    }

    // Removes what must never reach a log from a server's text.
    std::string Scrub(std::string text) const {
        for (const std::string& secret : session_.secrets) {
            if (secret.empty()) continue;
            for (size_t at = 0; (at = text.find(secret, at)) != std::string::npos;) {
                text.replace(at, secret.size(), "***");
                at += 3;
            }
        }
        return text;
    }

    bool SendCommand(const std::string& text, const ReplyKind& kind, uint32_t reply_ms) {
        if (!session_.SendAll(text.data(), text.size(), limits_.send_ms)) {
            SocketError();
            Step(std::string(kind.step) + " - failed; details: " + error_text_);
            return false;
        }
        return CheckReply(kind, reply_ms);
    }

    bool SendCommand(const std::string& text, const ReplyKind& kind) {
        return SendCommand(text, kind, limits_.reply_ms);
    }

    // Reads one whole reply: complete at its last CRLF-terminated line whose
    // fourth character is a blank (or that has just the code), however the
    // bytes arrive.
    bool CheckReply(const ReplyKind& kind, uint32_t reply_ms) {
        std::string reply;
        bool complete = false;
        while (!complete) {
            size_t end;
            while (!complete && (end = session_.pending.find('\n')) != std::string::npos) {
                std::string line = session_.pending.substr(0, end + 1);
                session_.pending.erase(0, end + 1);
                reply += line;
                std::string bare = line;
                while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
                if (bare.size() <= 3 || bare[3] != '-') complete = true;
            }
            if (complete) break;
            if (reply.size() + session_.pending.size() > kMaxSmtpReply) {
                error_code_ = 0;
                error_text_ += "the mail server's reply is longer than " + std::to_string(kMaxSmtpReply) + " bytes";
                Step(std::string(kind.step) + " - failed; details: " + error_text_);
                return false;
            }
            char buffer[1024];
            const int count = session_.Receive(buffer, sizeof buffer, reply_ms);
            if (count < 0) {
                SocketError();
                Step(std::string(kind.step) + " - failed; details: " + error_text_);
                return false;
            }
            if (count == 0) {
                error_code_ = platform::kSocketConnectionAborted;
                error_text_ += "the mail server closed the connection";
                Step(std::string(kind.step) + " - failed; details: " + error_text_);
                return false;
            }
            session_.pending.append(buffer, static_cast<size_t>(count));
        }
        last_reply_ = reply;
        int code = 0;
        for (size_t i = 0; i < 3 && i < reply.size(); ++i) {
            if (reply[i] < '0' || reply[i] > '9') {
                code = -1;
                break;
            }
            code = code * 10 + (reply[i] - '0');
        }
        if (code != kind.expected) {
            std::string text = reply;
            for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.replace(at, 2, " ");
            for (char& c : text) {
                if (c == '\n' || c == '\r') c = ' ';
            }
            error_code_ = 0;
            error_text_ += Printable(Scrub(text));
            Step(std::string(kind.step) + " - failed; details: " + error_text_);
            return false;
        }
        Step(std::string(kind.step) + " - " + kind.success);
        return true;
    }

    // The whole text of the last complete reply, its CR LF included.
    const std::string& LastReply() const { return last_reply_; }

private:
    std::string last_reply_;
    SmtpClient::Session& session_;
    const SmtpTimeLimits& limits_;
    std::string& error_text_;
    uint32_t& error_code_;
    const std::atomic<bool>& cancelled_;
};

}  // namespace

namespace {

// Where a mail goes: "host[:port]", a missing or zero port meaning 25.
struct MailServerAddress {
    std::string host;
    int port = 25;
};

MailServerAddress ParseMailServer(const std::string& server) {
    MailServerAddress address;
    const size_t colon = server.find(':');
    address.host = Trim(server.substr(0, colon));
    int port = 0;
    if (colon != std::string::npos) {
        for (char c : server.substr(colon + 1)) {
            if (c < '0' || c > '9' || port > 65535) break;
            port = port * 10 + (c - '0');
        }
    }
    address.port = port == 0 || port > 65535 ? 25 : port;
    return address;
}

// Why the fields refuse the mail before any connection; empty when they do
// not.
std::string RefusalOf(const std::string& host, const std::string& sender, const std::string& subject,
                      const std::vector<std::string>& recipients) {
    if (host.empty()) return "no mail server host name is set";
    if (Trim(sender).empty()) return "no sender address is set";
    if (HasLineBreakOrNul(subject)) return "the subject holds a line break or a NUL character";
    if (HasLineBreakOrNul(sender) || !IsPlainAddress(Trim(sender))) {
        return "the sender \"" + Printable(sender) + "\" is not a plain mail address";
    }
    if (recipients.empty()) return "no recipient address is given";
    if (HasLineBreakOrNul(host)) return "the mail server host name holds a line break or a NUL character";
    for (const std::string& address : recipients) {
        if (!IsPlainAddress(address)) return "the recipient \"" + Printable(address) + "\" is not a plain mail address";
    }
    return std::string();
}

// Whether an EHLO reply names the STARTTLS extension on one of its lines.
bool OffersStartTls(const std::string& reply) {
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = reply.find('\n', start);
        if (end == std::string::npos) end = reply.size();
        std::string keyword = reply.size() > start + 4 ? reply.substr(start + 4, end - start - 4) : std::string();
        while (!keyword.empty() && (keyword.back() == '\r' || keyword.back() == ' ')) keyword.pop_back();
        for (char& c : keyword) c = AsciiLower(c);
        if (keyword == "starttls") return true;
        start = end + 1;
    }
    return false;
}

// The header block, the body and the final dot, as they go after DATA.
std::string ComposeMessage(const std::string& from, const std::vector<std::string>& recipients,
                           const std::string& subject, const std::string& body) {
    std::string to_header;
    for (const std::string& address : recipients) to_header += (to_header.empty() ? "" : ", ") + address;
    return "Date: " + MailDate() + "\r\nFrom: Tovak <" + from +
           ">\r\nX-Mailer: Tovak Notification Mailer 1.0\r\nX-Priority: 3 (Normal)\r\nTo: " + to_header +
           "\r\nSubject: " + EncodeHeaderText(subject) + "\r\nMessage-ID: " + MessageId(from) +
           "\r\nMIME-Version: 1.0\r\nContent-type: text/html; charset=UTF-8\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
           WireBody(body) + ".\r\n";
}

}  // namespace

// The steps of one session after the fields were checked; each returns false
// with the reason in the client's error text.
class SmtpClient::Steps {
public:
    Steps(SmtpClient& client, Session& session)
        : client_(client),
          session_(session),
          run_(session, client.limits_, client.error_text_, client.error_code_, client.cancelled_) {}

    // The name lookup: the first IPv4 address of the host.
    bool Resolve(const std::string& host, uint32_t* address) {
        platform::HostAddresses addresses;
        if (!platform::ResolveHostName(host, &addresses)) {
            run_.SocketError();
            LogMail("getting host address - failed; details: " + client_.error_text_);
            return false;
        }
        if (addresses.ipv4.empty()) {
            LogMail("getting host address - failed; details: unknown host name were passed");
            client_.error_text_ += "unknown host name were passed";
            return false;
        }
        *address = addresses.ipv4.front();
        LogMail("IP Address: " + platform::DottedAddress(*address));
        LogMail("Host Name: " + Printable(addresses.official_name));
        char family[16];
        std::snprintf(family, sizeof family, "%02d", addresses.family);
        LogMail(std::string("Address Family: ") + family);
        LogMail("getting host address - successfully");
        return true;
    }

    // The socket, the lookup, the connection and the greeting.
    bool Connect(const MailServerAddress& server) {
        if (!session_.socket.Create()) {
            run_.SocketError();
            LogMail("create socket - failed; details: " + client_.error_text_);
            return false;
        }
        LogMail("create socket - successfully");
        uint32_t address = 0;
        if (!Resolve(server.host, &address)) return false;
        const std::string step = "connecting [IP Address: " + platform::DottedAddress(address) +
                                 "; Port: " + std::to_string(server.port) + "]";
        if (!session_.socket.Connect(address, static_cast<uint16_t>(server.port), client_.limits_.connect_ms)) {
            const uint32_t code = platform::LastSocketError();
            std::string details;
            if (code == platform::kSocketConnectionAborted) {
                details =
                    "Software caused connection abort. An established connection was aborted by the software in "
                    "your host machine, possibly due to a data transmission time-out or protocol error. ";
                client_.error_code_ = code;
                client_.error_text_ += details;
            } else {
                run_.SocketError();
                details = client_.error_text_;
            }
            char code_text[32];
            std::snprintf(code_text, sizeof code_text, " [WSAE0x%08X]", code);
            LogMail(step + " - failed; details: " + details + code_text);
            return false;
        }
        LogMail(step + " - successfully");
        // On the implicit TLS port the server speaks TLS from the first byte.
        const uint16_t implicit_port = client_.tls_.implicit_port;
        if (implicit_port != 0 && server.port == implicit_port && !StartTls(server.host)) return false;
        return run_.CheckReply(kGreeting, client_.limits_.reply_ms);
    }

    // EHLO, then STARTTLS when the server offers it (and EHLO again inside
    // TLS, as the server forgets what it said before), then AUTH LOGIN with
    // an account: never over a connection without TLS unless the settings
    // allow it.
    bool Authenticate(const MailServerAddress& server) {
        bool offers_tls = false;
        if (!Hello(&offers_tls)) return false;
        if (!session_.tls && offers_tls) {
            if (!run_.SendCommand("STARTTLS\r\n", kStartTls)) return false;
            // Bytes the server sent after its 220 came before TLS: whoever
            // put them there, they are no reply of the TLS session.
            session_.pending.clear();
            if (!StartTls(server.host) || !Hello(&offers_tls)) return false;
        }
        if (client_.user_.empty()) return true;
        if (!session_.tls && !client_.tls_.auth_without_tls) {
            client_.error_code_ = 0;
            client_.error_text_ +=
                "the mail server offers no TLS, and the account is not sent without it (GENERAL "
                "mail_auth_without_tls=1 allows it)";
            Step(std::string(kAuth.step) + " - failed; details: " + client_.error_text_);
            return false;
        }
        return run_.SendCommand("AUTH LOGIN\r\n", kAuth) &&
               run_.SendCommand(Base64Encode(client_.user_) + "\r\n", kAuthUser) &&
               run_.SendCommand(Base64Encode(client_.password_) + "\r\n", kAuthPassword);
    }

    // EHLO; a server that does not know it (a 5xx reply) gets HELO.
    // *offers_tls: the EHLO reply names STARTTLS.
    bool Hello(bool* offers_tls) {
        *offers_tls = false;
        std::string local_name;
        if (!platform::LocalHostName(&local_name, 101) || local_name.empty()) local_name = "localhost";
        if (run_.SendCommand("EHLO " + local_name + "\r\n", kHello)) {
            *offers_tls = OffersStartTls(run_.LastReply());
            return true;
        }
        const std::string& reply = run_.LastReply();
        if (client_.error_code_ != 0 || reply.empty() || reply[0] != '5') return false;
        client_.error_text_.clear();
        return run_.SendCommand("HELO " + local_name + "\r\n", kHello);
    }

    // The TLS handshake on the connected socket, the server's certificate
    // checked for `host`.
    bool StartTls(const std::string& host) {
        session_.tls = std::make_unique<platform::TlsStream>(session_.socket);
        if (session_.tls->Connect(host, client_.tls_.trusted_certificate_file, client_.limits_.connect_ms)) {
            LogMail("starting TLS - successfully (" + session_.tls->Protocol() + ")");
            return true;
        }
        client_.error_code_ = platform::LastSocketError();
        if (client_.error_code_ == platform::kSocketInterrupted && client_.cancelled_) {
            client_.error_text_ += "the mail was cancelled: the service stops";
        } else {
            client_.error_text_ += "no TLS with the mail server: " + Printable(session_.tls->ErrorText());
        }
        LogMail("starting TLS - failed; details: " + client_.error_text_);
        return false;
    }

    bool MailFrom(const std::string& from) {
        Step("checking sender account and address...");
        if (!run_.SendCommand("MAIL FROM:<" + from + ">\r\n", kMailFrom)) {
            Step("failed to check sender account and address; details: " + client_.error_text_);
            client_.error_text_ += "[error while MAIL FROM command]";
            return false;
        }
        Step("sender account and address is correct");
        return true;
    }

    // Every recipient is named; a refused one is reported in *refused_text,
    // the others still get the mail. False when none was accepted or the
    // connection failed.
    bool RcptTo(const std::vector<std::string>& recipients, std::string* refused_text) {
        Step("checking recipient address...");
        size_t accepted = 0;
        for (const std::string& address : recipients) {
            client_.error_text_.clear();
            if (run_.SendCommand("RCPT TO:<" + address + ">\r\n", kRcptTo)) {
                ++accepted;
                continue;
            }
            Step("failed to check recipient address; details: " + client_.error_text_);
            if (client_.error_code_ != 0) {  // the connection itself failed
                client_.error_text_ += "[error while RCPT TO command]";
                return false;
            }
            *refused_text += (refused_text->empty() ? "" : "; ") + client_.error_text_;
        }
        client_.error_text_ = *refused_text;
        if (accepted == 0) {
            client_.error_text_ += "[error while RCPT TO command]";
            return false;
        }
        Step("recipient address is correct");
        return true;
    }

    bool Data(const std::string& message) {
        Step("sending data...");
        client_.error_text_.clear();
        bool sent = run_.SendCommand("DATA\r\n", kData);
        if (sent) {
            if (!session_.SendAll(message.data(), message.size(), client_.limits_.send_ms)) {
                run_.SocketError();
                sent = false;
            } else {
                sent = run_.CheckReply(kDataEnd, client_.limits_.data_end_ms);
            }
        }
        if (!sent) {
            Step("failed to send data; details: " + client_.error_text_);
            client_.error_text_ += "[error sending data]";
            return false;
        }
        Step("data sent successfully");
        return true;
    }

    // The mail is delivered: a failed goodbye is reported but changes that
    // no more, and leaves the error text as it was.
    void Quit() {
        Step("disconnecting...");
        std::string kept;
        std::swap(kept, client_.error_text_);
        if (!run_.SendCommand("QUIT\r\n", kQuit)) {
            Step("failed to disconnect; details: " + client_.error_text_);
        } else {
            Step("disconnected successfully");
        }
        client_.error_text_ = kept;
    }

private:
    SmtpClient& client_;
    Session& session_;
    SessionRun run_;
};

int SmtpClient::Send(const std::string& server, const std::string& recipient, const std::string& sender,
                     const std::string& subject, const std::string& body) {
    error_text_.clear();
    error_code_ = 0;

    const MailServerAddress address = ParseMailServer(server);
    const std::vector<std::string> recipients = SplitRecipients(recipient);
    const std::string refusal = RefusalOf(address.host, sender, subject, recipients);
    if (!refusal.empty()) {
        error_text_ = refusal + " [mail refused, nothing sent]";
        Step("refused to send the mail; details: " + refusal);
        return 0;
    }
    const std::string from = Trim(sender);

    Session session;
    {
        std::lock_guard<std::mutex> lock(cancel_mutex_);
        if (cancelled_) {
            error_text_ = "the mail was cancelled: the service stops [error while connecting]";
            Step("failed to connect");
            return 0;
        }
        session_ = &session;
    }
    struct Detach {
        SmtpClient& client;
        ~Detach() {
            std::lock_guard<std::mutex> lock(client.cancel_mutex_);
            client.session_ = nullptr;
        }
    } detach{*this};

    if (!user_.empty()) {
        session.secrets = {Base64Encode(user_), Base64Encode(password_)};
        // The plain password too, unless it is so short that hiding it would
        // garble the server's text.
        if (password_.size() >= 4) session.secrets.push_back(password_);
    }
    Steps steps(*this, session);

    Step("connecting to mail server...");
    if (!steps.Connect(address) || !steps.Authenticate(address)) {
        Step("failed to connect");
        error_text_ += "[error while connecting]";
        return 0;
    }
    Step("connected successfully");

    std::string refused_text;
    if (!steps.MailFrom(from) || !steps.RcptTo(recipients, &refused_text) ||
        !steps.Data(ComposeMessage(from, recipients, subject, body))) {
        return 0;
    }
    if (!refused_text.empty()) error_text_ = refused_text + " [sent to the other recipients]";
    steps.Quit();
    return 1;
}

MailSendRegistration::MailSendRegistration(SmtpClient& client) : client_(client) {
    std::lock_guard<std::mutex> lock(ActiveMutex());
    allowed_ = !g_mail_stopping;
    if (allowed_) ActiveClients().insert(&client_);
}

MailSendRegistration::~MailSendRegistration() {
    std::lock_guard<std::mutex> lock(ActiveMutex());
    ActiveClients().erase(&client_);
}

void StopAllMailSends() {
    std::lock_guard<std::mutex> lock(ActiveMutex());
    g_mail_stopping = true;
    for (SmtpClient* client : ActiveClients()) client->Cancel();
}

void AllowMailSends() {
    std::lock_guard<std::mutex> lock(ActiveMutex());
    g_mail_stopping = false;
}

}  // namespace tovak
