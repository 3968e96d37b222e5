// Protection of stored secrets, machine scope: what one program protects, any
// program on the same machine can read back, and nothing else can.
//
// Windows: the data protection service (CryptProtectData, local machine).
// Linux: authenticated encryption with a machine key file created on first use
// with owner-only permissions.
#pragma once

#include <string>

namespace platform {

// Protects `plain`; false on failure (LastError set).
bool ProtectSecret(const std::string& plain, std::string* protected_bytes);
// Gives back the plain text; false when the bytes do not authenticate.
bool UnprotectSecret(const std::string& protected_bytes, std::string* plain);

// Linux: where the machine key lives (default /etc/tovak/machine.key, or the
// TOVAK_MACHINE_KEY environment variable). Tests point it elsewhere.
void SetMachineKeyPath(const std::string& path);

}  // namespace platform
