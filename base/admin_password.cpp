#include "base/admin_password.h"

#include <string>

#include "base/profile.h"
#include "base/settings_schema.h"
#include "base/text_helpers.h"
#include "platform/password_hash.h"

namespace tovak {

namespace {

bool IsHashed(const std::string& stored) { return stored.rfind(Profile::kHashedMark, 0) == 0; }

}  // namespace

bool VerifyAdminPassword(Profile& profile, std::string_view password) {
    // Read gives a protected value plain and a hash as it is stored.
    const std::string stored = profile.Read(settings::kAdminPassword);
    if (IsHashed(stored)) {
        const size_t mark = std::string_view(Profile::kHashedMark).size();
        return platform::VerifyPassword(std::string(password), stored.substr(mark));
    }
    if (!SameTextInConstantTime(password, stored)) return false;
    if (!stored.empty()) profile.Write(settings::kAdminPassword, stored);
    return true;
}

bool AdminPasswordSet(Profile& profile) { return !profile.Read(settings::kAdminPassword).empty(); }

bool UpgradeAdminPassword(Profile& profile) {
    const std::string stored = profile.Read(settings::kAdminPassword);
    if (stored.empty() || IsHashed(stored)) return true;
    return profile.Write(settings::kAdminPassword, stored);
}

}  // namespace tovak
