// The folder network: a folder tree that stands for a LAN, for tests, the demo
// and the indexing of local folders. docs/folder-network.md describes it.
//
//   <root>/<workgroup>/<station>/<share>/<folders and files>
//
// The root stands for the provider "Microsoft Windows Network". A station
// folder may carry two marks, files that are never listed:
//   .tovak-account      the station refuses access (5) until a connection
//                       with this account is made: first line the user,
//                       second line the password;
//   .tovak-unreachable  the station cannot be reached (53) at all.
// Names are found without regard to case, as on a Windows network; station
// names are reported as their folders spell them (a Windows network reports
// them in upper case).
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/network.h"

namespace tovak {

class FolderNetwork : public platform::NetworkProvider {
public:
    static constexpr const char* kAccountMark = ".tovak-account";
    static constexpr const char* kUnreachableMark = ".tovak-unreachable";

    // `root`: the folder of the whole network.
    explicit FolderNetwork(std::string root);

    uint32_t ListResources(const platform::NetResource* parent, uint32_t type,
                           std::vector<platform::NetResource>* out) override;
    uint32_t Connect(const platform::NetResource& resource, const std::u16string& user,
                     const std::u16string& password) override;
    uint32_t CancelConnection(const std::u16string& name, bool force) override;
    uint32_t LastProviderError(std::u16string* description = nullptr) override;
    uint32_t ListFolder(const std::u16string& path,
                        const std::function<bool(const platform::NetFolderEntry&)>& visit) override;
    platform::NetFileId IdentifyFolder(const std::u16string& path) override;

    const std::string& root() const { return root_; }

private:
    struct Station {
        std::string folder;  // its path
        bool unreachable = false;
        bool guarded = false;  // has an account mark
        std::string user;
        std::string password;
    };

    // The station's folder and marks; 53 when there is none.
    uint32_t FindStation(const std::u16string& name, Station* station) const;
    // 0 when the station answers the caller: 53 unreachable, 5 refused.
    uint32_t CheckAccess(const Station& station) const;
    // The folder of a share path on the disk; a code when there is none.
    uint32_t ResolveFolder(const std::u16string& path, std::string* folder, bool* share_root);
    uint32_t ListShares(const std::u16string& station_name, uint32_t type,
                        std::vector<platform::NetResource>* out);

    const std::string root_;
    mutable std::mutex mutex_;
    std::set<std::string> connections_;  // station folders connected with their account
    // Folders found for listed paths (key: the station's folder, then the
    // share and folder names): a walk lists a folder's subfolders right after
    // the folder, so each is found with one look-up below its parent.
    std::unordered_map<std::string, std::string> found_folders_;
};

}  // namespace tovak
