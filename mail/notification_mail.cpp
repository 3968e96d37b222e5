#include "mail/notification_mail.h"

#include <vector>

#include "base/logs.h"
#include "mail/mail_log.h"
#include "base/profile.h"
#include "base/service_state.h"

namespace tovak {

namespace {

// A transcript line ("<stamp> : <message> \n") as the mail log holds it.
std::string FileLineOf(const std::string& line) {
    if (!line.empty() && line.back() == '\n' && (line.size() < 2 || line[line.size() - 2] != '\r')) {
        return line.substr(0, line.size() - 1) + "\r\n";
    }
    return line;
}

}  // namespace

MailServerSettings ReadMailServerSettings(Profile& profile) {
    MailServerSettings s;
    s.address = profile.Read(settings::kMailAddress);
    s.prefix = profile.Read(settings::kMailPrefix);
    s.hostname = profile.Read(settings::kMailHost);
    s.port = profile.Read(settings::kMailPort);
    if (s.port.empty()) s.port = settings::kMailPortUsed;
    s.username = profile.Read(settings::kMailUser);
    s.password = profile.Read(settings::kMailPassword);
    const int tls_port = profile.ReadInt(settings::kMailTlsPort);
    if (tls_port >= settings::kMailTlsPort.min && tls_port <= settings::kMailTlsPort.max) {
        s.tls.implicit_port = static_cast<uint16_t>(tls_port);
    }
    s.tls.trusted_certificate_file = profile.Read(settings::kMailTrustedCertificate);
    s.tls.auth_without_tls = profile.ReadInt(settings::kMailAuthWithoutTls) == 1;
    return s;
}

std::string MessageToHtml(const std::string& message) {
    std::string text = message;
    for (size_t at = 0; (at = text.find("%0D%0A", at)) != std::string::npos;) text.replace(at, 6, "\n");
    std::string html;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '&': html += "&amp;"; break;
            case '<': html += "&lt;"; break;
            case '>': html += "&gt;"; break;
            case '"': html += "&quot;"; break;
            case '\'': html += "&#39;"; break;
            case '\r':
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                html += "<br>\r\n";
                break;
            case '\n': html += "<br>\r\n"; break;
            default: html += c; break;
        }
    }
    return html;
}

MailOutcome SendHtmlMail(Profile& profile, const std::string& subject, const std::string& html,
                         const std::string& recipients, const SmtpTimeLimits& limits) {
    // The dialogue of this send is its own, and its failures announce no
    // errors mail.
    MailLog log;
    MailLogScope scope(log);
    ErrorsNotificationMute mute;

    MailOutcome outcome;
    const MailServerSettings settings = ReadMailServerSettings(profile);
    const std::vector<std::string> list = SplitRecipients(recipients);
    outcome.recipients = static_cast<int>(list.size());
    ClearMailText();
    if (list.empty()) {
        const std::string line = "failed to send \"" + subject + "\" mail; details: recipients list is empty";
        LogMail(line);
        LogError(line);
        outcome.text = MailText();
        return outcome;
    }

    SmtpClient client;
    client.SetUser(settings.username);
    client.SetPassword(settings.password);
    client.SetTimeLimits(limits);
    client.SetTls(settings.tls);
    MailSendRegistration registration(client);
    const std::string server = settings.hostname + ":" + settings.port;
    for (const std::string& recipient : list) {
        MailTranscript().clear();
        SetMailDiversion(false);
        LogMail("start send \"" + subject + "\" to " + recipient);
        const bool sent = registration.Allowed() &&
                          client.Send(server, recipient, settings.address, subject, html) == 1;
        if (!sent) {
            const std::string reason = registration.Allowed() ? client.ErrorText()
                                                               : "the mail was cancelled: the service stops";
            LogMail("failed to send \"" + subject + "\" to " + recipient);
            LogError("failed to send \"" + subject + "\" to " + recipient + "; details: " + reason);
        } else {
            ++outcome.accepted;
            MailTranscript().clear();
            LogMail("\"" + subject + "\" have been send to " + recipient + " successfully");
        }
        SetMailDiversion(true);
        const std::vector<std::string> lines = MailTranscript();
        for (const std::string& line : lines) LogMail(FileLineOf(line), false);
        MailTranscript().clear();
    }
    outcome.text = MailText();
    return outcome;
}

MailOutcome SendNotificationMail(Profile& profile, const std::string& subject, const std::string& message,
                                 const std::string& recipients, const SmtpTimeLimits& limits) {
    const std::string body = "<html>\r\n<head>\r\n<title>TOVAK - Event log</title>\r\n"
                             "<META http-equiv=Content-Type content=\"text/html; charset=UTF-8\">\r\n"
                             "<body>\r\n<p>\r\n" +
                             MessageToHtml(message) + "</p>\r\n</body>\r\n</html>";
    return SendHtmlMail(profile, subject, body, recipients, limits);
}

TestMailResult SendTestMail(ServiceState& state, const std::string& to, const std::string& subject,
                            const std::string& message) {
    const std::string used_subject = subject.empty() ? "Test Message From TOVAK" : subject;
    const std::string used_message = message.empty() ? "This is a test message from TOVAK.\r\n" : message;
    const MailOutcome outcome = SendNotificationMail(state.main_profile, used_subject, used_message, to);
    TestMailResult result;
    result.sent = outcome.recipients > 0 && outcome.accepted == outcome.recipients;
    result.log_text = outcome.text;
    return result;
}

}  // namespace tovak
