// The network provider: the containers, stations and shares of a LAN, the
// connections made with a station's account, and the listing of one folder of
// a share.
//
// The vocabulary is the Windows network provider's: resources carry its scope,
// type, display type and usage values, paths are UNC paths
// ("\\STATION\share\folder"), failures are Windows system error codes. Three implementations: the
// Windows network (WNet, Windows only), SMB through libsmbclient (Linux), and
// the folder network of scanning/folder_network.h (a folder tree that stands
// for a LAN, both platforms).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Scope of an enumeration (only the whole network is used).
constexpr uint32_t kScopeGlobalNet = 2;

// Resource types.
constexpr uint32_t kResourceAny = 0;
constexpr uint32_t kResourceDisk = 1;
constexpr uint32_t kResourcePrint = 2;

// Display types.
constexpr uint32_t kDisplayGeneric = 0;
constexpr uint32_t kDisplayDomain = 1;   // a workgroup or domain
constexpr uint32_t kDisplayServer = 2;   // a station
constexpr uint32_t kDisplayShare = 3;
constexpr uint32_t kDisplayNetwork = 6;  // a network provider

// Usage bits.
constexpr uint32_t kUsageConnectable = 1;
constexpr uint32_t kUsageContainer = 2;

// The name of the Windows network provider; the other providers stand for it.
constexpr const char16_t* kWindowsNetworkName = u"Microsoft Windows Network";

// Windows codes the providers answer beyond those of platform/error.h.
constexpr uint32_t kErrorNotContainer = 1207;
constexpr uint32_t kErrorNotConnected = 2250;

// A network resource, as the Windows network provider describes one.
struct NetResource {
    uint32_t scope = kScopeGlobalNet;
    uint32_t type = kResourceAny;
    uint32_t display_type = kDisplayGeneric;
    uint32_t usage = 0;
    std::u16string local_name;
    // Provider: its name. Workgroup: its name. Station: "\\NAME". Share:
    // "\\NAME\share".
    std::u16string remote_name;
    std::u16string comment;
    std::u16string provider;
};

// One entry of a folder listing of a share.
struct NetFolderEntry {
    std::u16string name;
    uint32_t attributes = 0;  // platform::FileAttribute bits
    // FILETIME values (100-nanosecond intervals since 1601, UTC).
    int64_t creation_time = 0;
    int64_t last_access_time = 0;
    int64_t last_write_time = 0;
    uint64_t size = 0;
    // The entry's identity as its server reports it (the folder network: the
    // device and inode; SMB: the server's file id); file_id 0 is unknown.
    uint64_t volume_id = 0;
    uint64_t file_id = 0;
};

// The identity of a folder, as NetFolderEntry carries it.
struct NetFileId {
    uint64_t volume_id = 0;
    uint64_t file_id = 0;  // 0: unknown
    bool Known() const { return file_id != 0; }
    bool operator==(const NetFileId&) const = default;
};

// The operations may be called from several threads at once; the last
// error is kept per thread.
class NetworkProvider {
public:
    virtual ~NetworkProvider() = default;

    // Replaces *out with the resources of `type` (kResourceAny or
    // kResourceDisk; containers are always listed) below `parent`; a null
    // parent is the top of the whole network, which lists the provider.
    // Returns 0 or the code of opening the enumeration: 5 when the station
    // refuses access, 53 when it cannot be reached, 1207 for a parent that is
    // not a container, 1208 when LastProviderError holds the detail. A
    // failure after the enumeration started ends the list early.
    virtual uint32_t ListResources(const NetResource* parent, uint32_t type,
                                   std::vector<NetResource>* out) = 0;

    // Connects to `resource` (a station, or a share of one) with an account,
    // without a local device. 0 when connected; 85 and 1202 also mean that a
    // connection exists. Until it is cancelled, the station's shares and
    // folders are read with that account.
    virtual uint32_t Connect(const NetResource& resource, const std::u16string& user,
                             const std::u16string& password) = 0;
    // Cancels the connection to `name` ("\\STATION" or a share of it),
    // whether or not files are open when `force` is set. 2250 when there is
    // none.
    virtual uint32_t CancelConnection(const std::u16string& name, bool force) = 0;

    // The provider's own error code for the calling thread's last failure
    // (with its text, when `description` is given).
    virtual uint32_t LastProviderError(std::u16string* description = nullptr) = 0;

    // Lists the folder `path` ("\\STATION\share" or a folder below it),
    // calling `visit` for each entry until it returns false. A share root
    // lists no "." and ".." entries; a folder below one lists both. An empty
    // folder lists nothing and answers 0. Otherwise the code of starting the
    // listing: 5 refused access, 53 station not reachable, 67 no such share,
    // 3 no such folder.
    virtual uint32_t ListFolder(const std::u16string& path,
                                const std::function<bool(const NetFolderEntry&)>& visit) = 0;

    // The identity of the folder `path` itself (a share root included), for
    // a walk that must recognise a folder it is already inside; an unknown
    // identity (file_id 0) where the provider cannot tell.
    virtual NetFileId IdentifyFolder(const std::u16string& /*path*/) { return NetFileId{}; }

    // Asks the server of `station` itself whether a person's account may
    // open some of its shares, on a connection of this call's own: the
    // accounts given to Connect, the scan's connections and other callers
    // are neither used nor changed. `user` is "name" or "DOMAIN\name".
    // Answers 0 when the server accepts the account, and then sets
    // (*codes)[i] to the code of opening shares[i]: 0 it may open it, 5 it
    // may not, 67 no such share. 1326 when the server refuses the account
    // (wrong name or password), 53 when it cannot be reached, 50 when the
    // provider cannot check accounts. The password is not kept.
    virtual uint32_t CheckAccount(const std::u16string& /*station*/, const std::u16string& /*user*/,
                                  const std::u16string& /*password*/, const std::vector<std::u16string>& /*shares*/,
                                  std::vector<uint32_t>* /*codes*/) {
        return 50;
    }
};

// The parts of a UNC path "\\STATION\share\folder\...". False when the path
// does not begin with two backslashes or names no station, or when a part is
// empty (a single trailing backslash aside), "." or "..", or holds a slash or
// a NUL: such a path could reach outside its share.
struct UncPath {
    std::u16string station;
    std::u16string share;                // empty for "\\STATION"
    std::vector<std::u16string> folders;  // below the share
};
bool ParseUncPath(const std::u16string& path, UncPath* out);
// The same, with `slash_in_names` letting "/" stand inside a part: the folder
// network shows a "\" of a Linux file name as "/" (scanning/folder_network.h).
bool ParseUncPath(const std::u16string& path, UncPath* out, bool slash_in_names);

// Settings of the platform's own LAN provider.
struct LanOptions {
    // SMB port (Linux); 0 is the standard port.
    uint16_t smb_port = 0;
    // Longest wait for a station to answer, in milliseconds (Linux).
    uint32_t timeout_ms = 5000;
    // Station names (UTF-8) that are listed below the provider even when no
    // browse list names them (Linux); asked at each such listing.
    std::function<std::vector<std::string>()> known_stations;
};

// The Windows network on Windows, SMB on Linux. Null when the options ask
// for what the platform cannot do (a port on Windows).
std::unique_ptr<NetworkProvider> CreateLanProvider(const LanOptions& options);

}  // namespace platform
