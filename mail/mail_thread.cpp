#include "mail/mail_thread.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/logs.h"
#include "mail/mail_log.h"
#include "base/profile.h"
#include "base/service_state.h"
#include "base/text_helpers.h"
#include "mail/notification_mail.h"
#include "mail/report_mails.h"
#include "platform/clock.h"
#include "platform/error.h"

namespace tovak {

namespace {

bool IsOn(Profile& profile, const settings::Key& key) { return profile.Read(key) == "on"; }

std::string MinuteKey() {
    const platform::CivilTime t = platform::CurrentClock().LocalNow();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    return text;
}

}  // namespace

MailThread::MailThread(ServiceState& state, const MailThreadTimings& timings) : state_(state), timings_(timings) {}

MailThread::~MailThread() { Stop(); }

bool MailThread::Start() {
    AllowMailSends();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) return true;
        running_ = true;
        stopping_ = false;
    }
    if (!thread_.Start([this] { Run(); })) {
        LogError("Could not create mail thread, details: " + SystemErrorText(platform::LastError()));
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        return false;
    }
    SetNotifyObserver([this](int kind) { Announce(kind); });
    SetErrorObserver([this] { ErrorLogged(); });
    return true;
}

void MailThread::Stop() {
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        stopping_ = true;
        dropped = queue_.size() + (errors_due_ ? 1 : 0);
        queue_.clear();
        errors_due_ = false;
    }
    SetErrorObserver({});
    SetNotifyObserver({});
    StopAllMailSends();
    wake_.notify_all();
    thread_.Join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    if (dropped > 0) {
        LogMail(std::to_string(dropped) + " notification mail" + (dropped == 1 ? " was" : "s were") +
                " not sent: the service stops");
    }
}

int64_t MailThread::Finished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

bool MailThread::ErrorsMailPending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_due_;
}

void MailThread::ErrorLogged() {
    const ServiceState::ErrorsTrigger& trigger = state_.errors_trigger;
    if (trigger.schedule_type != 0) return;
    if (trigger.wait_for_scan && state_.scan_state > 0) return;
    NotifyHook(kNotifyErrors);
}

void MailThread::Announce(int kind) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_ || stopping_) return;
    }
    Profile& profile = state_.main_profile;
    if (kind == kNotifyScanLog) {
        if (!IsOn(profile, settings::kScanMailEnable)) return;
        // The report is read now: the worker loop empties it after the scan.
        const ScanReport report = CurrentScanReport();
        ComposedMail mail = ComposeScanReport(state_, report);
        Job job{std::move(mail.subject), std::move(mail.html),
                profile.Read(settings::kScanMailRecipients)};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            queue_.push_back(std::move(job));
        }
        wake_.notify_all();
        return;
    }
    if (kind != kNotifyErrors || !IsOn(profile, settings::kErrorsEnable)) return;

    const int type = profile.ReadInt(settings::kErrorsScheduleType);
    const int64_t now = platform::MonotonicMs();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        if (type != 0) {
            // A schedule (or the end of a scan): once per minute, at once.
            const std::string minute = MinuteKey();
            if (minute == last_scheduled_minute_) return;
            last_scheduled_minute_ = minute;
            errors_due_ = true;
            errors_due_at_ = now;
            errors_allow_empty_ = !IsOn(profile, settings::kErrorsNotEmpty);
        } else if (!errors_due_) {
            // Immediately, batched: the lines that follow are collected, and
            // the mails keep their distance.
            errors_due_ = true;
            errors_allow_empty_ = false;
            errors_due_at_ = now + timings_.errors_collect_ms;
            if (last_errors_mail_at_ >= 0) {
                errors_due_at_ = std::max(errors_due_at_, last_errors_mail_at_ + timings_.errors_interval_ms);
            }
        }
    }
    wake_.notify_all();
}

void MailThread::Run() {
    // This thread's failures are logged, never mailed about.
    ErrorsNotificationMute mute;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!queue_.empty()) {
            const Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            SendHtmlMail(state_.main_profile, job.subject, job.html, job.recipients, timings_.limits);
            lock.lock();
            ++finished_;
            continue;
        }
        const int64_t now = platform::MonotonicMs();
        if (errors_due_ && now >= errors_due_at_) {
            errors_due_ = false;
            const bool allow_empty = errors_allow_empty_;
            lock.unlock();
            const bool sent = SendErrorsMail(allow_empty);
            lock.lock();
            if (sent) last_errors_mail_at_ = platform::MonotonicMs();
            ++finished_;
            continue;
        }
        if (errors_due_) {
            wake_.wait_for(lock, std::chrono::milliseconds(errors_due_at_ - now));
        } else {
            wake_.wait(lock);
        }
    }
}

bool MailThread::SendErrorsMail(bool allow_empty) {
    Profile& profile = state_.main_profile;
    const std::string stored = profile.Read(settings::kErrorsOffset);
    const int64_t offset = std::strtoll(stored.c_str(), nullptr, 10);
    const ErrorsDigest digest = ComposeErrorsDigest(state_, offset);
    if (digest.line_count == 0 && !allow_empty) {
        if (digest.restarted) profile.Write(settings::kErrorsOffset, "0");
        return false;
    }
    const MailOutcome outcome =
        SendHtmlMail(profile, digest.mail.subject, digest.mail.html,
                     profile.Read(settings::kErrorsRecipients), timings_.limits);
    // The lines count as mailed once a recipient has them.
    if (outcome.accepted > 0) {
        profile.Write(settings::kErrorsOffset, std::to_string(digest.end_offset));
    }
    return true;
}

}  // namespace tovak
