// The SMTP client: one HTML mail to one recipient list over one session,
// every step narrated to the mail log with LogMail.
//
// A session: connect (time limit), TLS at once on the implicit TLS port,
// greeting 220, EHLO (HELO when the server does not know EHLO), STARTTLS
// when the server offers it and TLS is not up yet (then EHLO again), AUTH
// LOGIN with the account (refused without TLS unless allowed),
// MAIL FROM:<sender>, one RCPT TO:<address> per recipient, DATA, the header
// block and the body, the final dot, QUIT. The mail counts as delivered at
// the 250 after the data. A TLS handshake that fails, a server certificate
// that does not prove the server's name or is not trusted, end the session:
// nothing more is sent.
//
// Before anything goes out the fields are checked: an empty host or sender,
// a subject, sender or recipient holding CR, LF or NUL, and an address that
// is not a plain address (local@domain) refuse the mail without a
// connection. The body goes out UTF-8, quoted-printable (no line longer than
// 76 octets), with every line that starts with "." doubled.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovak {

// Time limits of one session. RFC 5321 allows a client to wait 5 minutes for
// the greeting and the replies to MAIL and RCPT, 2 minutes for the reply to
// DATA and 10 minutes after the final dot; ours are shorter, because a page
// thread may be the one waiting (docs/mail.md).
struct SmtpTimeLimits {
    uint32_t connect_ms = 20000;
    uint32_t reply_ms = 60000;     // greeting and every command reply
    uint32_t data_end_ms = 120000; // the reply to the final dot
    uint32_t send_ms = 60000;      // the server takes none of our bytes
};

// TLS with the mail server (GENERAL mail_tls_port, mail_trusted_certificate,
// mail_auth_without_tls).
struct SmtpTlsSettings {
    // A connection to this port speaks TLS from the start (SMTPS); 0: none.
    uint16_t implicit_port = 465;
    // A PEM file of certificates to trust (the server's own, self-signed, or
    // the internal authority that issued it); empty: the system's trust
    // store.
    std::string trusted_certificate_file;
    // AUTH LOGIN over a connection without TLS (the account readable by
    // anyone on the way).
    bool auth_without_tls = false;
};

// The largest reply the client reads (all lines of one reply together).
constexpr size_t kMaxSmtpReply = 65536;

class SmtpClient {
public:
    SmtpClient();
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    // The AUTH LOGIN account; an empty user means no authentication.
    void SetUser(const std::string& user);
    void SetPassword(const std::string& password);
    void SetTimeLimits(const SmtpTimeLimits& limits);
    void SetTls(const SmtpTlsSettings& tls);

    // Sends one mail. `server` is a host name or dotted address, optionally
    // followed by ":" and a decimal port (missing or 0: 25). `recipient` is
    // one address or a list split at CR, LF, "%0D%0A", "," and ";". Returns 1
    // when the server accepted the mail, 0 otherwise (ErrorText then says
    // why).
    int Send(const std::string& server, const std::string& recipient, const std::string& sender,
             const std::string& subject, const std::string& body);

    const std::string& ErrorText() const { return error_text_; }
    uint32_t ErrorCode() const { return error_code_; }

    // Ends a session in progress at once (any thread, any time); later
    // sessions of this client are refused.
    void Cancel();

    struct Session;

private:
    class Steps;
    friend class Steps;

    std::string user_;
    std::string password_;
    SmtpTimeLimits limits_;
    SmtpTlsSettings tls_;
    std::string error_text_;
    uint32_t error_code_ = 0;

    std::mutex cancel_mutex_;
    std::atomic<bool> cancelled_{false};
    Session* session_ = nullptr;  // guarded by cancel_mutex_
};

// Every send of the process registers its client here, so that the stop of
// the service ends a mail in progress on any thread (the mail thread, a page
// thread sending a test mail). After StopAllMailSends every new send is
// refused until AllowMailSends.
void StopAllMailSends();
void AllowMailSends();
class MailSendRegistration {
public:
    explicit MailSendRegistration(SmtpClient& client);
    ~MailSendRegistration();
    MailSendRegistration(const MailSendRegistration&) = delete;
    MailSendRegistration& operator=(const MailSendRegistration&) = delete;
    // False when the service stops: the send must not start.
    bool Allowed() const { return allowed_; }

private:
    SmtpClient& client_;
    bool allowed_;
};

// Pieces of the client, exposed for the notification mails and the tests.
std::string Base64Encode(const std::string& data);
// Splits a recipient list at CR, LF, "%0D%0A", "," and ";"; each piece
// trimmed of blanks and tabs, empty pieces skipped.
std::vector<std::string> SplitRecipients(const std::string& list);
// local@domain: printable ASCII without blanks, angle brackets, quotes,
// parentheses, commas, semicolons, colons or backslashes; one "@" with text
// on both sides.
bool IsPlainAddress(const std::string& address);
// The subject as it goes into the header: plain when ASCII, else RFC 2047
// encoded words (UTF-8, base64).
std::string EncodeHeaderText(const std::string& text);
// The body as it goes on the wire after DATA: line ends made CR LF (bare CR
// and LF count as line ends), quoted-printable, dot-stuffed, ending with
// CR LF (the final "." line not included).
std::string WireBody(const std::string& body);

}  // namespace tovak
