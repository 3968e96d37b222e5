// The folder network: a folder tree that stands for a LAN, for tests, the demo
// and the indexing of local folders. docs/folder-network.md describes it.
//
//   <root>/<workgroup>/<station>/<share>/<folders and files>
//
// The root stands for the provider "Microsoft Windows Network". A station
// folder may carry marks, files that are never listed:
//   .tovak-account      the station refuses access (5) until a connection
//                       with this account is made: first line the user,
//                       second line the password;
//   .tovak-unreachable  the station cannot be reached (53) at all;
//   .tovak-users        the accounts of people the station knows, a line
//                       "name:password" each ("DOMAIN\name" allowed);
//   .tovak-users.SHARE  the accounts that may open the share SHARE (found
//                       without regard to case), the same form; a share
//                       without one opens to every account the station
//                       knows. CheckAccount answers from these files.
// Names are found without regard to case, as on a Windows network; station
// names are reported as their folders spell them (a Windows network reports
// them in upper case).
//
// As a share reader it opens a file with a person's account, never with a
// connection made with Connect: the account must be one the station takes
// and, for a share with an account file of its own, one listed there (the
// answer CheckAccount gives); a station with none of the account marks
// opens to every account.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/network.h"
#include "platform/share_reader.h"

namespace tovak {

class FolderNetwork : public platform::NetworkProvider, public platform::ShareReader {
public:
    static constexpr const char* kAccountMark = ".tovak-account";
    static constexpr const char* kUnreachableMark = ".tovak-unreachable";
    static constexpr const char* kUsersMark = ".tovak-users";
    // Followed by the share's name: ".tovak-users.docs".
    static constexpr const char* kShareUsersPrefix = ".tovak-users.";
    // The administrative share every station has for CheckAccount, without
    // a folder: open to the accounts of ".tovak-users.ADMIN$", or without
    // that file to the station's own account (.tovak-account) alone.
    static constexpr const char* kAdministrativeShare = "ADMIN$";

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
    uint32_t CheckAccount(const std::u16string& station, const std::u16string& user, const std::u16string& password,
                          const std::vector<std::u16string>& shares, std::vector<uint32_t>* codes) override;

    uint32_t OpenFile(const std::u16string& path, const platform::ShareAccount& account,
                      std::unique_ptr<platform::ShareFile>* file) override;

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
    // The station's accounts of people: its account mark and account files.
    struct PersonAccounts {
        bool open_to_all = false;  // no mark and no account file: every account
        std::string station_file;  // .tovak-users, if any
        std::vector<std::pair<std::string, std::string>> share_files;  // upper-case share, path
        // Whether the station takes the account (name:password), and whether
        // it may open `share`.
        bool Knows(const Station& station, const std::string& user, const std::string& password) const;
        bool Opens(const std::string& share, const std::string& user, const std::string& password) const;
        bool HasFile(const std::string& share) const;
        bool Lists(const std::string& share, const std::string& user, const std::string& password) const;
    };
    PersonAccounts AccountsOf(const Station& station) const;
    // Whether `account` may open `share` of the station, as CheckAccount
    // answers: 0, 1326 the station does not take the account, 5 it may not
    // open the share, 53 unreachable.
    uint32_t CheckPersonAccess(const Station& station, const std::u16string& share,
                               const platform::ShareAccount& account) const;
    // The folder of a share path on the disk; a code when there is none.
    // ResolveFolder asks for the station's connection first, LocateFolder
    // finds the folder only.
    uint32_t ResolveFolder(const std::u16string& path, std::string* folder, bool* share_root);
    uint32_t LocateFolder(const Station& station, const platform::UncPath& target, std::string* folder);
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
