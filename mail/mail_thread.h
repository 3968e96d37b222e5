// The mail thread: the notification mails go out from here, one after the
// other, so that the scan, the scheduler and the pages that announce them
// never wait on a mail server.
//
// It observes NotifyHook (base/logs.h):
// - kind 0 (a scan ended): with "nofications_scan_enable" on, the scan
//   report is composed at once on the announcing thread (it reads the scan
//   report before the worker loop empties it) and queued;
// - kind 1 (errors and warnings): with "nofications_err_enable" on, an
//   errors mail falls due. Immediately ("nofications_err_scheduletype" 0):
//   the first error of a quiet period waits errors_collect_ms for the lines
//   that follow it, and no two errors mails go out within
//   errors_interval_ms; the lines logged meanwhile go into the next mail.
//   On a schedule (1 or 2): the schedule announces two or three times in its
//   minute; one mail goes out per minute.
// The errors mail holds the lines of newerrors.log from the offset kept in
// "nofications_err_offset" (advanced only when a recipient accepted the
// mail); an empty digest is sent only from a schedule or at the end of a
// scan and only with "nofications_err_emtlg" off.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "mail/smtp_client.h"
#include "platform/thread.h"

namespace tovak {

class ServiceState;

struct MailThreadTimings {
    uint32_t errors_collect_ms = 30000;    // an error waits this long for the lines after it
    uint32_t errors_interval_ms = 300000;  // at most one immediate errors mail per this time
    SmtpTimeLimits limits;
};

class MailThread {
public:
    explicit MailThread(ServiceState& state, const MailThreadTimings& timings = MailThreadTimings());
    ~MailThread();
    MailThread(const MailThread&) = delete;
    MailThread& operator=(const MailThread&) = delete;

    // Starts the thread and observes NotifyHook and every logged error (the
    // errors notification at once, see ErrorLogged). False when the thread
    // cannot be started (logged).
    bool Start();
    // Stops observing, ends a mail in progress (and every other send of the
    // process, see StopAllMailSends) and waits for the thread. Mails still
    // queued are dropped with a line in mails.log.
    void Stop();

    // What the NotifyHook observer calls (any thread; never blocks on mail).
    void Announce(int kind);
    // What the error observer calls on the thread that logged: announces the
    // errors notification when its schedule is "immediately", unless it waits
    // for a running scan (ServiceState::errors_trigger; nothing is read from
    // Tovak.ini here).
    void ErrorLogged();

    // Mails the thread has finished (sent, failed or found empty), and
    // whether an errors mail is waiting for its time; for tests that wait.
    int64_t Finished() const;
    bool ErrorsMailPending() const;

private:
    struct Job {
        std::string subject;
        std::string html;
        std::string recipients;
    };
    void Run();
    // False when nothing went out (an empty digest that is not sent).
    bool SendErrorsMail(bool allow_empty);

    ServiceState& state_;
    MailThreadTimings timings_;
    platform::Thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    bool stopping_ = false;
    std::deque<Job> queue_;
    bool errors_due_ = false;
    bool errors_allow_empty_ = false;
    int64_t errors_due_at_ = 0;         // monotonic ms
    int64_t last_errors_mail_at_ = -1;  // monotonic ms of the last errors mail
    std::string last_scheduled_minute_;
    int64_t finished_ = 0;
};

}  // namespace tovak
