// The administrator's password (GENERAL "password"): Tovak.ini keeps it as a
// salted slow hash (Profile::kHashedMark and platform/password_hash.h), so
// that neither the file nor its length gives it away. The log-in page, the
// Control Panel applet and the installer check it here.
//
// Older installations kept it protected (reversibly) or, edited by hand,
// plain. Such a value is still accepted, once: the check that accepts it
// stores the hash in its place, and so does any save of the GENERAL section
// through Profile::WriteSection.
#pragma once

#include <string_view>

namespace tovak {

class Profile;

// Whether `password` is the administrator's password. An empty stored
// password is matched by the empty password only (an administrator without
// a password). A protected or plain stored value that matches is replaced
// by its hash before the return.
bool VerifyAdminPassword(Profile& profile, std::string_view password);

// Whether an administrator's password is stored (in any form).
bool AdminPasswordSet(Profile& profile);

// Replaces a protected or plain stored password by its hash; true when the
// stored value is a hash or empty afterwards.
bool UpgradeAdminPassword(Profile& profile);

}  // namespace tovak
