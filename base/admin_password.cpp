#include "base/admin_password.h"

#include <string>

#include "base/profile.h"
#include "platform/password_hash.h"

namespace tovak {

namespace {

constexpr const char* kGeneral = "GENERAL";
constexpr const char* kPasswordKey = "password";

bool IsHashed(const std::string& stored) { return stored.rfind(Profile::kHashedMark, 0) == 0; }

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

bool VerifyAdminPassword(Profile& profile, std::string_view password) {
    // GetString gives a protected value plain and a hash as it is stored.
    const std::string stored = profile.GetString(kGeneral, kPasswordKey, "");
    if (IsHashed(stored)) {
        return platform::VerifyPassword(std::string(password), stored.substr(std::string_view(Profile::kHashedMark).size()));
    }
    if (!SameText(password, stored)) return false;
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
