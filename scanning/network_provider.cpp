#include "scanning/network_provider.h"

#include <cctype>
#include <filesystem>

#include "base/profile.h"
#include "scanning/folder_network.h"
#include "scanning/station_settings.h"

namespace tovak {

namespace {

// Whether `value` begins with `prefix`, without regard to ASCII case.
bool StartsWith(const std::string& value, const std::string& prefix) {
    if (value.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

NetworkSetting ParseNetworkSetting(const std::string& value) {
    NetworkSetting setting;
    if (value.empty()) return setting;
    if (StartsWith(value, "folder:")) {
        setting.folder_root = value.substr(7);
        setting.kind = !setting.folder_root.empty() && std::filesystem::path(setting.folder_root).is_absolute()
                           ? NetworkSetting::Kind::kFolder
                           : NetworkSetting::Kind::kInvalid;
        return setting;
    }
    if (value.size() == 3 && StartsWith(value, "smb")) return setting;
    if (StartsWith(value, "smb:")) {
        const std::string port = value.substr(4);
        if (port.empty()) return setting;
        unsigned long number = 0;
        for (char c : port) {
            if (c < '0' || c > '9' || number > 65535) {
                setting.kind = NetworkSetting::Kind::kInvalid;
                return setting;
            }
            number = number * 10 + static_cast<unsigned long>(c - '0');
        }
        if (number == 0 || number > 65535) {
            setting.kind = NetworkSetting::Kind::kInvalid;
            return setting;
        }
        setting.smb_port = static_cast<uint16_t>(number);
        return setting;
    }
    setting.kind = NetworkSetting::Kind::kInvalid;
    return setting;
}

namespace {

// The folder network, or the platform's LAN made by `make_lan`, as the
// "network" setting of `profile` says; null when it is not understood.
template <typename Interface, typename MakeLan>
std::unique_ptr<Interface> ForNetworkSetting(Profile& profile, MakeLan make_lan) {
    const NetworkSetting setting = ParseNetworkSetting(profile.Read(settings::kNetwork));
    switch (setting.kind) {
        case NetworkSetting::Kind::kFolder:
            return std::make_unique<FolderNetwork>(setting.folder_root);
        case NetworkSetting::Kind::kLan: {
            platform::LanOptions options;
            options.smb_port = setting.smb_port;
            return make_lan(options);
        }
        case NetworkSetting::Kind::kInvalid:
            break;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<NetworkProvider> CreateNetworkProvider(Profile& profile) {
    return ForNetworkSetting<NetworkProvider>(profile, [&profile](platform::LanOptions options) {
        options.known_stations = [&profile] { return StationNames(profile); };
        return platform::CreateLanProvider(options);
    });
}

std::unique_ptr<platform::ShareReader> CreateShareReader(Profile& profile) {
    return ForNetworkSetting<platform::ShareReader>(
        profile, [](const platform::LanOptions& options) { return platform::CreateLanShareReader(options); });
}

}  // namespace tovak
