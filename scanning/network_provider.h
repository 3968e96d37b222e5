// The network the scanner reads: the interface of platform/network.h, and the
// choice of provider by the GENERAL key "network":
//   missing or empty          the platform's own LAN (the Windows network on
//                             Windows, SMB on Linux)
//   "smb" or "smb:<port>"     the same; on Linux with that SMB port
//   "folder:<absolute path>"  the folder network rooted there
//                             (scanning/folder_network.h)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/network.h"
#include "platform/share_reader.h"

namespace tovak {

class Profile;

using platform::NetFolderEntry;
using platform::NetResource;
using platform::NetworkProvider;

struct NetworkSetting {
    enum class Kind { kLan, kFolder, kInvalid };
    Kind kind = Kind::kLan;
    std::string folder_root;  // kFolder
    uint16_t smb_port = 0;    // kLan; 0 is the standard port
};

NetworkSetting ParseNetworkSetting(const std::string& value);

// The provider for the "network" setting of `profile` (which must outlive
// it: the SMB provider reads the known stations from it). Null when the
// setting is not understood or asks for what the platform cannot do.
std::unique_ptr<NetworkProvider> CreateNetworkProvider(Profile& profile);

// The reader of files of that network's shares with a person's own account
// (platform/share_reader.h); null where the provider would be.
std::unique_ptr<platform::ShareReader> CreateShareReader(Profile& profile);

}  // namespace tovak
