#include "http/login.h"

#include <string>

#include "base/admin_password.h"
#include "base/profile.h"
#include "base/service_state.h"
#include "http/session.h"

namespace tovak {

namespace {

// Compares without stopping at the first difference, so that the time taken
// tells nothing about how much of a password was right.
bool SameText(std::string_view a, std::string_view b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return difference == 0;
}

}  // namespace

bool AdminAccessAllowed(const Session* session, Profile& profile) {
    if (session != nullptr && GetSessionValue(*session, kLoginVariable, nullptr)) return true;
    return profile.Read(settings::kAdminUser).empty();
}

bool LogIn(Session* session, Profile& profile, std::string_view user_name,
           std::string_view user_pass) {
    if (session == nullptr) return false;
    std::string user = profile.Read(settings::kAdminUser);
    bool name_matches = SameText(user_name, user);
    // The hash is checked whatever the name, so the time taken does not tell
    // a wrong name from a wrong password.
    bool password_matches = VerifyAdminPassword(profile, user_pass);
    if (!name_matches || !password_matches) return false;
    SetSessionValue(*session, kLoginVariable, "1");
    return true;
}

}  // namespace tovak
