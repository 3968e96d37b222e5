// A station of the Windows network, made up inside the wine prefix that runs
// the test. Wine reads \\STATION\share\... from the folder
// <prefix>/dosdevices/unc/station/share/..., finding each part without regard
// to case, so a folder tree created there is read through FindFirstFileW on
// UNC paths as a share of that station is.
#pragma once

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace tovak::testing {

// The prefix's "dosdevices/unc" folder as a path for the program running in
// wine; empty when the program does not run under wine. Wine gives its
// programs the prefix in WINECONFIGDIR as an NT path: "\??\Z:\home\me\.wine"
// where a drive reaches it, "\??\unix\home\me\.wine" otherwise. No setting of
// the caller is needed, so a fresh prefix and a developer's own both work.
inline std::filesystem::path WineUncFolder() {
    const char* config = std::getenv("WINECONFIGDIR");
    if (config == nullptr) return {};
    const std::string_view nt_path(config);
    if (!nt_path.starts_with("\\??\\") || nt_path.size() < 6) return {};
    std::string prefix(nt_path.substr(4));
    if (prefix[1] != ':') prefix = "\\\\?\\" + prefix;  // the same object in Win32 spelling
    return std::filesystem::path(prefix) / "dosdevices" / "unc";
}

// A station with a name of its own for this run (upper case, as the network
// reports NetBIOS names); its folder is removed with everything in it at the
// end. Valid() is false when the test does not run under wine.
class WineStation {
public:
    explicit WineStation(const std::string& stem) {
        const std::filesystem::path unc = WineUncFolder();
        if (unc.empty()) return;
        std::random_device random;
        name_ = stem + std::to_string(random() % 1000000);
        std::string folder_name = name_;
        for (char& c : folder_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        folder_ = unc / folder_name;
        std::error_code error;
        std::filesystem::create_directories(folder_, error);
        if (error) folder_.clear();
    }
    ~WineStation() {
        if (folder_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    WineStation(const WineStation&) = delete;
    WineStation& operator=(const WineStation&) = delete;

    bool Valid() const { return !folder_.empty(); }
    const std::string& name() const { return name_; }
    // The folder of the station: its shares are the folders in it.
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::string name_;
    std::filesystem::path folder_;
};

}  // namespace tovak::testing
