// The login state of the administration pages: a session that holds the
// variable "login" is logged in; a system whose GENERAL/user is empty is
// open to everybody.
#pragma once

#include <string_view>

namespace tovak {

class Profile;
class Session;

constexpr const char* kLoginVariable = "login";

// Whether an administrator is set (GENERAL user not empty). Without one the
// administration pages are open to all, and only a browser on the computer
// itself may change anything (the command gate).
bool AdministratorSet(Profile& profile);

// True when an administration page may be shown for the session: the
// session holds "login" (its value is not looked at), or the configured
// administrator name is empty. `session` may be null (not logged in).
bool AdminAccessAllowed(const Session* session, Profile& profile);

// Logs the session in when the name equals GENERAL/user exactly (with case)
// and the password is the administrator's (VerifyAdminPassword). True when the session is now logged
// in.
bool LogIn(Session* session, Profile& profile, std::string_view user_name,
           std::string_view user_pass);

}  // namespace tovak
