// HTML mails to lists of recipients through the configured mail server, with
// their mail-log lines; the test mail of the mail-server page.
//
// Each recipient gets a mail of its own in a session of its own; a failure
// for one does not stop the others. The dialogue of each send is collected
// in a mail log of the send's own (mail/mail_log.h MailLogScope): mails.log gets
// one line for a delivered mail and the whole dialogue for a failed one, and
// the caller gets the mail text (every step line of all sessions).
//
// Failures go to the error log; they never announce an errors mail (the
// mail path does not mail about itself).
#pragma once

#include <string>

#include "mail/smtp_client.h"

namespace tovak {

class Profile;
class ServiceState;

// The mail-server keys of "GENERAL".
struct MailServerSettings {
    std::string address;   // mail_address: the sender
    std::string prefix;    // mail_prefix (default "tovak notification")
    std::string hostname;  // mail_hostname
    std::string port;      // mail_port (absent or empty: "25")
    std::string username;  // mail_username; empty: no AUTH
    std::string password;  // mail_password (plain, as the profile gives it)
    SmtpTlsSettings tls;   // mail_tls_port, mail_trusted_certificate, mail_auth_without_tls
};
MailServerSettings ReadMailServerSettings(Profile& profile);

struct MailOutcome {
    int recipients = 0;  // recipients named by the list
    int accepted = 0;    // recipients whose server accepted the mail
    // Every stamped step line of the sends, each followed by " \r\n", at
    // most kMailTextSize - 1 characters: what the test-mail page shows.
    std::string text;
};

// Sends `html` as it is to every recipient of `recipients` (split at CR, LF,
// "%0D%0A", "," and ";").
MailOutcome SendHtmlMail(Profile& profile, const std::string& subject, const std::string& html,
                         const std::string& recipients, const SmtpTimeLimits& limits = SmtpTimeLimits());

// A plain text made HTML: escaped, every line end (CR LF, "%0D%0A", bare CR,
// bare LF) made "<br>" followed by a line break.
std::string MessageToHtml(const std::string& message);

// The notification mail of a plain-text message: the message inside the
// event-log page skeleton, sent with SendHtmlMail.
MailOutcome SendNotificationMail(Profile& profile, const std::string& subject, const std::string& message,
                                 const std::string& recipients,
                                 const SmtpTimeLimits& limits = SmtpTimeLimits());

// The test mail of the mail-server page. Sends `message` with `subject` to
// the list `to` on the calling thread through the configured server;
// an empty subject becomes "Test Message From TOVAK" and an empty message
// "This is a test message from TOVAK.\r\n". Blocks for the dialogue, within
// the time limits of SmtpTimeLimits; the stop of the service ends it at once.
//
// `sent` is true when every recipient's server accepted the mail; `log_text`
// is the mail text to show in the page's "Log of the events for sending
// mail" box (HTML-escape it there).
struct TestMailResult {
    bool sent = false;
    std::string log_text;
};
TestMailResult SendTestMail(ServiceState& state, const std::string& to, const std::string& subject,
                            const std::string& message);

}  // namespace tovak
