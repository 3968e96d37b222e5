// The log of a mail send: mails.log, the transcript of the SMTP dialogue and
// the text that a test mail shows on its page.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tovak {

// Writes a mail event: to mails.log (base/logs.h) while the diversion is
// set, else into the transcript; a stamped message also goes into the mail
// text.
void LogMail(const std::string& message, bool stamped = true);

// Mail diversion: while set, LogMail writes to mails.log; while cleared, it
// collects into the transcript list.
//
// The diversion flag, the transcript list and the mail text buffer belong to
// one send: a sender binds a MailLog of its own to its thread with a
// MailLogScope, and the functions below then act on that log, so that two
// mails sent at the same time on two threads keep their own transcripts.
// Without a scope they act on one process-wide log.
struct MailLog {
    bool write_to_file = true;
    std::vector<std::string> transcript;
    std::string text;  // at most kMailTextSize - 1 characters
};
class MailLogScope {
public:
    explicit MailLogScope(MailLog& log);
    ~MailLogScope();
    MailLogScope(const MailLogScope&) = delete;
    MailLogScope& operator=(const MailLogScope&) = delete;

private:
    MailLog* previous_;
};

void SetMailDiversion(bool write_to_file);
bool MailDiversion();
std::vector<std::string>& MailTranscript();
// The mail text buffer: stamped messages each followed by " \r\n", at most
// 10239 characters in all.
constexpr size_t kMailTextSize = 10240;
std::string& MailText();
void ClearMailText();

}  // namespace tovak
