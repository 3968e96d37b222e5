// Passwords kept only for checking: a salted, deliberately slow hash, from
// which the password cannot be read back.
//
// Linux: libsodium's crypto_pwhash (Argon2id, 3 passes over 32 MiB), in its
// standard text form "$argon2id$v=19$m=32768,t=3,p=1$<salt>$<hash>".
// Windows: PBKDF2 with HMAC-SHA-256 (BCrypt), 600 000 iterations, a 16-byte
// salt: "$pbkdf2-sha256$600000$<salt hex>$<hash hex>".
// Each system checks the form it writes; a hash carries its own cost, so a
// later, higher cost still checks hashes written before it.
//
// At most a few hashes are worked out at once in a process; further callers
// wait their turn, so that many log-ins at once cannot take the memory.
#pragma once

#include <string>

namespace platform {

// The hash text of `plain` with a new random salt; false on failure
// (LastError set).
bool HashPassword(const std::string& plain, std::string* hash);

// Whether `plain` is the password `hash` was made from. False for a wrong
// password and for a text that is no hash of this system's form.
bool VerifyPassword(const std::string& plain, const std::string& hash);

}  // namespace platform
