#include "http/login.h"

#include <string>

#include "base/admin_password.h"
#include "base/profile.h"
#include "base/service_state.h"
#include "base/text_helpers.h"
#include "http/session.h"

namespace tovak {

bool AdministratorSet(Profile& profile) { return !profile.Read(settings::kAdminUser).empty(); }

bool AdminAccessAllowed(const Session* session, Profile& profile) {
    if (session != nullptr && GetSessionValue(*session, kLoginVariable, nullptr)) return true;
    return !AdministratorSet(profile);
}

bool LogIn(Session* session, Profile& profile, std::string_view user_name,
           std::string_view user_pass) {
    if (session == nullptr) return false;
    std::string user = profile.Read(settings::kAdminUser);
    bool name_matches = SameTextInConstantTime(user_name, user);
    // The hash is checked whatever the name, so the time taken does not tell
    // a wrong name from a wrong password.
    bool password_matches = VerifyAdminPassword(profile, user_pass);
    if (!name_matches || !password_matches) return false;
    SetSessionValue(*session, kLoginVariable, "1");
    return true;
}

}  // namespace tovak
