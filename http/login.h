// The login state of the administration pages: a session that holds the
// variable "login" with the stamp of the administrator's account as stored
// now is logged in; a system whose GENERAL/user is empty is open to
// everybody.
//
// The stamp is a digest of the stored name and password: a change of either
// (on the General page, in the applet, in the installer, by hand) ends every
// log-in made before it, without a list of sessions to keep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovak {

class Profile;
class Session;

constexpr const char* kLoginVariable = "login";

// Whether an administrator is set (GENERAL user not empty). Without one the
// administration pages are open to all, and only a browser on the computer
// itself may change anything (the command gate).
bool AdministratorSet(Profile& profile);

// The stamp of the administrator's account as stored now.
std::string AccountStamp(Profile& profile);

// True when an administration page may be shown for the session: the
// session holds "login" with the current account stamp, or the configured
// administrator name is empty. `session` may be null (not logged in).
bool AdminAccessAllowed(const Session* session, Profile& profile);
// Whether the session holds the log-in of the administrator that
// GENERAL/user names (false while no administrator is set, when every
// computer may administer but no one is signed in).
bool AdministratorLoggedIn(const Session* session, Profile& profile);

struct LogInResult {
    enum class Outcome { kLoggedIn, kWrong, kWait } outcome = Outcome::kWrong;
    int64_t wait_seconds = 0;      // kWait: seconds until the next attempt is taken
    std::string new_session_id;    // kLoggedIn: the session's new identifier
};

// A log-in attempt from the client at `address` (dotted). Within the
// guessing limit (http/login_throttle.h) the name must equal GENERAL/user
// exactly (with case) and the password be the administrator's
// (VerifyAdminPassword, run whatever the name). On success the session
// gets a new identifier (the one it had before is dropped, so that an
// identifier planted before the log-in is worth nothing) and the current
// account stamp. Every attempt is a line of the access log with the address
// and the name, never the password.
LogInResult LogIn(Session* session, Profile& profile, std::string_view user_name,
                  std::string_view user_pass, std::string_view address);

// After the account was changed by this session's own page: the session
// keeps its log-in under the new stamp and a new identifier (into
// *new_session_id); every other log-in session has ended.
bool KeepLogInAfterAccountChange(Session* session, Profile& profile, std::string* new_session_id);

// Ends the session on the server (log out), logged with the address.
void LogOut(Session* session, std::string_view address);

}  // namespace tovak
