#include "base/admin_password.h"

#include <string>

#include "base/profile.h"
#include "base/text_helpers.h"
#include "platform/password_hash.h"

namespace tovak {

namespace {

constexpr const char* kGeneral = "GENERAL";
constexpr const char* kPasswordKey = "password";

bool IsHashed(const std::string& stored) { return stored.rfind(Profile::kHashedMark, 0) == 0; }


}  // namespace

bool VerifyAdminPassword(Profile& profile, std::string_view password) {
    // GetString gives a protected value plain and a hash as it is stored.
    const std::string stored = profile.GetString(kGeneral, kPasswordKey, "");
    if (IsHashed(stored)) {
        return platform::VerifyPassword(std::string(password), stored.substr(std::string_view(Profile::kHashedMark).size()));
    }
    if (!SameTextInConstantTime(password, stored)) return false;
    if (!stored.empty()) profile.WriteString(kGeneral, kPasswordKey, stored.c_str());
    return true;
}

bool AdminPasswordSet(Profile& profile) { return !profile.GetString(kGeneral, kPasswordKey, "").empty(); }

bool UpgradeAdminPassword(Profile& profile) {
    const std::string stored = profile.GetString(kGeneral, kPasswordKey, "");
    if (stored.empty() || IsHashed(stored)) return true;
    return profile.WriteString(kGeneral, kPasswordKey, stored.c_str());
}

}  // namespace tovak
