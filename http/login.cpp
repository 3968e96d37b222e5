/*
 * Ties an administrator's log-in to a session through a stamp, a hash of the configured user name
 * and the stored password that is kept in the session variable kLoginVariable. LogIn asks the
 * throttle first, then checks name and password, renews the session and writes the stamp. Later
 * checks compute the stamp again from the profile and compare, so a change of either setting ends
 * the log-ins made before it. KeepLogInAfterAccountChange writes the new stamp into one session to
 * spare it.
 */
#include "http/login.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/admin_password.h"
#include "base/logs.h"
#include "base/profile.h"
#include "base/service_state.h"
#include "base/text_helpers.h"
#include "http/login_throttle.h"
#include "http/session.h"

namespace tovak {

namespace {

constexpr size_t kLoggedNameLimit = 100;

std::string Stamp(std::string_view user, std::string_view stored_password) {
    // FNV-1a over both, 64 bits: only compared with itself, in memory.
    uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](std::string_view text) {
        for (const char c : text) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
    };
    add(user);
    // The zero byte marks where the name ends: without it "ab" with "c" and "a" with "bc" would
    // give the same stamp. The length is explicit because a view made from the literal alone would
    // stop at the zero and be empty.
    add(std::string_view("\0", 1));
    add(stored_password);
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

std::string Quoted(std::string_view name) {
    return "\"" + std::string(name.substr(0, kLoggedNameLimit)) + "\"";
}

}  // namespace

bool AdministratorSet(Profile& profile) { return !profile.Read(settings::kAdminUser).empty(); }

std::string AccountStamp(Profile& profile) {
    return Stamp(profile.Read(settings::kAdminUser), profile.Read(settings::kAdminPassword));
}

// With no administrator configured the answer is true even for a null session, so true does not
// prove a log-in; AdministratorLoggedIn does.
bool AdminAccessAllowed(const Session* session, Profile& profile) {
    const std::string user = profile.Read(settings::kAdminUser);
    if (user.empty()) return true;
    std::string stamp;
    if (session == nullptr || !GetSessionValue(*session, kLoginVariable, &stamp)) return false;
    return stamp == Stamp(user, profile.Read(settings::kAdminPassword));
}

bool AdministratorLoggedIn(const Session* session, Profile& profile) {
    return !profile.Read(settings::kAdminUser).empty() && AdminAccessAllowed(session, profile);
}

LogInResult LogIn(Session* session, Profile& profile, std::string_view user_name,
                  std::string_view user_pass, std::string_view address) {
    LogInResult result;
    const std::string who = Quoted(user_name) + " from " + std::string(address);
    // Asked before the password is checked: an attempt made during the wait returns here and is
    // not counted as another failure.
    const int64_t wait = LogInAttempts().WaitSeconds(address, user_name);
    if (wait > 0) {
        result.outcome = LogInResult::Outcome::kWait;
        result.wait_seconds = wait;
        LogAccess("Log-in refused (too many failed log-ins, " + std::to_string(wait) +
                  " s to wait): user " + who);
        return result;
    }
    const std::string user = profile.Read(settings::kAdminUser);
    const bool name_matches = SameTextInConstantTime(user_name, user);
    // The hash is checked whatever the name, so the time taken does not tell
    // a wrong name from a wrong password.
    const bool password_matches = VerifyAdminPassword(profile, user_pass);
    // The test for an empty `user` matters because an empty `user_name` would match it.
    if (session == nullptr || !name_matches || !password_matches || user.empty()) {
        LogInAttempts().Failed(address, user_name);
        LogAccess("Log-in failed: user " + who);
        return result;
    }
    // A failed renewal leaves the throttle untouched, neither Failed nor Succeeded, and no stamp
    // is written.
    if (!RenewSession(*session, &result.new_session_id)) {
        LogAccess("Log-in failed (no new session): user " + who);
        return result;
    }
    LogInAttempts().Succeeded(address, user_name);
    // The stamp after the check: a password of an older form has just been
    // stored as a hash.
    SetSessionValue(*session, kLoginVariable, AccountStamp(profile));
    LogAccess("Log-in succeeded: user " + who);
    result.outcome = LogInResult::Outcome::kLoggedIn;
    return result;
}

bool KeepLogInAfterAccountChange(Session* session, Profile& profile, std::string* new_session_id) {
    // Only the presence of a stamp is tested, as its value no longer matches once the account has
    // changed. Call this after the profile holds the new values, which AccountStamp reads.
    if (session == nullptr || !GetSessionValue(*session, kLoginVariable, nullptr)) return false;
    if (!RenewSession(*session, new_session_id)) return false;
    // Every other log-in holds the old stamp: AdminAccessAllowed refuses it.
    SetSessionValue(*session, kLoginVariable, AccountStamp(profile));
    return true;
}

void LogOut(Session* session, std::string_view address) {
    if (session == nullptr) return;
    EndSession(*session);
    LogAccess("Log-out from " + std::string(address));
}

}  // namespace tovak
