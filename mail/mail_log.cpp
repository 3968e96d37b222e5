#include "mail/mail_log.h"

#include <algorithm>
#include <mutex>

#include "base/logs.h"
#include "base/text_helpers.h"

namespace tovak {

namespace {

// The process-wide mail log, for sends without a scope of their own.
std::mutex g_mail_mutex;
MailLog g_mail;

// The mail log bound to the calling thread by a MailLogScope, if any.
thread_local MailLog* t_mail_log = nullptr;

MailLog& CurrentMailLog() { return t_mail_log != nullptr ? *t_mail_log : g_mail; }

}  // namespace

void LogMail(const std::string& raw, bool stamped) {
    const std::string message = LogSafeText(raw);
    const std::string stamp = HttpDate();
    std::unique_lock<std::mutex> lock(g_mail_mutex, std::defer_lock);
    MailLog* log = t_mail_log;
    if (log == nullptr) {
        lock.lock();
        log = &g_mail;
    }
    const bool to_file = log->write_to_file;
    if (to_file) WriteMailsLog(stamp, message, stamped);
    if (stamped) {
        const std::string entry = message + " \r\n";
        const size_t room = kMailTextSize - 1 - std::min(log->text.size(), kMailTextSize - 1);
        log->text.append(entry, 0, std::min(room, entry.size()));
    }
    if (!to_file) log->transcript.push_back(stamp + " : " + message + " \n");
}

MailLogScope::MailLogScope(MailLog& log) : previous_(t_mail_log) { t_mail_log = &log; }
MailLogScope::~MailLogScope() { t_mail_log = previous_; }

void SetMailDiversion(bool write_to_file) { CurrentMailLog().write_to_file = write_to_file; }

bool MailDiversion() { return CurrentMailLog().write_to_file; }

std::vector<std::string>& MailTranscript() { return CurrentMailLog().transcript; }

std::string& MailText() { return CurrentMailLog().text; }

void ClearMailText() {
    if (t_mail_log != nullptr) {
        t_mail_log->text.clear();
        return;
    }
    std::lock_guard<std::mutex> lock(g_mail_mutex);
    g_mail.text.clear();
}

}  // namespace tovak
