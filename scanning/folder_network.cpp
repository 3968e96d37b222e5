#include "scanning/folder_network.h"

#include <algorithm>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace tovak {

using platform::FolderEntry;
using platform::NetFolderEntry;
using platform::NetResource;
using platform::UncPath;

namespace {

thread_local uint32_t t_last_error = 0;

uint32_t Fail(uint32_t code) {
    t_last_error = code;
    platform::SetLastError(code);
    return code;
}

std::string Upper(const std::string& text) { return platform::ToUpperUtf8(text); }

bool IsDots(const std::string& name) { return name == "." || name == ".."; }

// A "\" in a Linux file name would split its UNC path: such a name is shown
// with "/" in its place, a character no file name can hold, and a "/" in a
// path's part stands for it again on the disk. On Windows neither occurs.
const bool kSlashNames = platform::PathSeparator() == '/';

std::string ShownName(std::string name) {
    if (kSlashNames) std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::string DiskName(const std::u16string& part) {
    std::string name = platform::WideToUtf8(part);
    if (kSlashNames) std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// Name order of a Windows listing: without regard to case, "." and ".."
// first. Each name is upper-cased once per sort (SortByName), not once per
// comparison.
struct SortKey {
    int dots;  // 1 for ".", 2 for "..", 3 for every other name
    std::string upper;
    const std::string* name;
};

bool KeyBefore(const SortKey& a, const SortKey& b) {
    if (a.dots != b.dots) return a.dots < b.dots;
    return a.upper != b.upper ? a.upper < b.upper : *a.name < *b.name;
}

// Sorts `items` by the name `name_of` gives, in that order.
template <typename Item, typename NameOf>
void SortByName(std::vector<Item>& items, NameOf name_of) {
    std::vector<SortKey> keys;
    keys.reserve(items.size());
    for (const Item& item : items) {
        const std::string& name = name_of(item);
        keys.push_back({name == "." ? 1 : name == ".." ? 2 : 3, name == "." || name == ".." ? name : Upper(name),
                        &name});
    }
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return KeyBefore(keys[a], keys[b]); });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (size_t i : order) sorted.push_back(std::move(items[i]));
    items.swap(sorted);
}

// The subfolders of `folder` in name order; false (and the code) when it
// cannot be listed. Below a share a link is no subfolder (`links`).
bool Subfolders(const std::string& folder, std::vector<std::string>* names, uint32_t* code,
                platform::Links links = platform::Links::kFollow) {
    names->clear();
    const bool listed = platform::ListFolder(
        folder,
        [&](const FolderEntry& entry) {
            if ((entry.attributes & platform::kAttributeDirectory) && !IsDots(entry.name)) names->push_back(entry.name);
            return true;
        },
        links);
    if (!listed) {
        *code = platform::LastError();
        return false;
    }
    SortByName(*names, [](const std::string& name) -> const std::string& { return name; });
    return true;
}

// The subfolder of `folder` called `name`, found without regard to case and
// spelled as the folder itself spells it (a name written exactly so first);
// empty when there is none. The spelling comes from the listing, never from
// `name`: on Windows a path in any case opens the folder, and the same folder
// must always have the same path.
std::string FindSubfolder(const std::string& folder, const std::string& name,
                          platform::Links links = platform::Links::kFollow) {
    // Asked for by itself first: listing the folder costs a look at every
    // entry, and a walk asks for every folder of a path at each step.
    FolderEntry found;
    if (!IsDots(name) && platform::FindFolderEntry(folder, name, &found) &&
        (found.attributes & platform::kAttributeDirectory) && !IsDots(found.name)) {
        // FindFolderEntry follows a link: below a share it must be a folder
        // of its own.
        FolderEntry itself;
        const bool plain = links == platform::Links::kFollow ||
                           (platform::FindFolderEntry(folder, found.name, &itself, links) &&
                            (itself.attributes & platform::kAttributeDirectory));
        if (plain) return platform::JoinPath(folder, found.name);
    }
    std::vector<std::string> names;
    uint32_t code = 0;
    if (!Subfolders(folder, &names, &code, links)) return std::string();
    if (std::find(names.begin(), names.end(), name) != names.end()) return platform::JoinPath(folder, name);
    const std::string wanted = Upper(name);
    for (const std::string& candidate : names) {
        if (Upper(candidate) == wanted) return platform::JoinPath(folder, candidate);
    }
    return std::string();
}

// Below a share a link is not followed: nothing outside the share is reached.
constexpr platform::Links kBelowShare = platform::Links::kAsThemselves;

// Line `index` of `text` (LF or CR LF line ends); empty when missing.
std::string Line(const std::string& text, size_t index) {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start = text.find('\n', start);
        if (start == std::string::npos) return std::string();
        ++start;
    }
    std::string line = text.substr(start, text.find('\n', start) - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// A workgroup name as a resource carries it: one plain folder name.
bool IsPlainName(const std::string& name) {
    return !name.empty() && !IsDots(name) && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

NetResource Resource(uint32_t type, uint32_t display_type, uint32_t usage, std::u16string remote_name) {
    NetResource resource;
    resource.type = type;
    resource.display_type = display_type;
    resource.usage = usage;
    resource.remote_name = std::move(remote_name);
    resource.provider = platform::kWindowsNetworkName;
    return resource;
}

// An account name without its domain ("bob" of "OFFICE\bob"), and the
// domain.
std::string NamePart(const std::string& account, std::string* domain = nullptr) {
    const size_t backslash = account.find('\\');
    if (domain != nullptr) *domain = backslash == std::string::npos ? std::string() : account.substr(0, backslash);
    return backslash == std::string::npos ? account : account.substr(backslash + 1);
}

// Whether `listed` ("name" or "DOMAIN\name") names the account `given`:
// names without regard to case; domains too, when both carry one.
bool SameAccount(const std::string& listed, const std::string& given) {
    std::string listed_domain;
    std::string given_domain;
    if (Upper(NamePart(listed, &listed_domain)) != Upper(NamePart(given, &given_domain))) return false;
    return listed_domain.empty() || given_domain.empty() || Upper(listed_domain) == Upper(given_domain);
}

// Whether the account file `path` ("name:password" lines) lists the
// account: 1 with this password, 0 with another or not at all, -1 when there
// is no such file.
int AccountFileLists(const std::string& path, const std::string& user, const std::string& password) {
    std::string text;
    if (!platform::ReadWholeFile(path, &text)) return -1;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + from, end - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && SameAccount(std::string(line.substr(0, colon)), user) &&
            line.substr(colon + 1) == password) {
            return 1;
        }
        from = end + 1;
    }
    return 0;
}

}  // namespace

FolderNetwork::FolderNetwork(std::string root) : root_(std::move(root)) {}

uint32_t FolderNetwork::FindStation(const std::u16string& name, Station* station) const {
    const std::string wanted = platform::WideToUtf8(name);
    if (!IsPlainName(wanted)) return Fail(platform::kErrorBadNetPath);
    std::vector<std::string> workgroups;
    uint32_t code = 0;
    if (!Subfolders(root_, &workgroups, &code)) return Fail(platform::kErrorBadNetPath);
    for (const std::string& workgroup : workgroups) {
        const std::string folder = FindSubfolder(platform::JoinPath(root_, workgroup), wanted);
        if (folder.empty()) continue;
        *station = Station{};
        station->folder = folder;
        station->unreachable = platform::FileExists(platform::JoinPath(folder, kUnreachableMark));
        std::string account;
        if (platform::ReadWholeFile(platform::JoinPath(folder, kAccountMark), &account)) {
            station->guarded = true;
            station->user = Line(account, 0);
            station->password = Line(account, 1);
        }
        return platform::kErrorSuccess;
    }
    return Fail(platform::kErrorBadNetPath);
}

uint32_t FolderNetwork::CheckAccess(const Station& station) const {
    if (station.unreachable) return Fail(platform::kErrorBadNetPath);
    if (!station.guarded) return platform::kErrorSuccess;
    std::lock_guard<std::mutex> lock(mutex_);
    if (connections_.count(station.folder) == 0) return Fail(platform::kErrorAccessDenied);
    return platform::kErrorSuccess;
}

uint32_t FolderNetwork::ListResources(const NetResource* parent, uint32_t type, std::vector<NetResource>* out) {
    out->clear();
    if (parent == nullptr) {
        if (!platform::FolderExists(root_)) return Fail(platform::kErrorNoNetwork);
        out->push_back(Resource(platform::kResourceAny, platform::kDisplayNetwork, platform::kUsageContainer,
                                platform::kWindowsNetworkName));
        return platform::kErrorSuccess;
    }
    if ((parent->usage & platform::kUsageContainer) == 0) return Fail(platform::kErrorNotContainer);
    UncPath station;
    if (platform::ParseUncPath(parent->remote_name, &station)) {
        if (!station.share.empty()) return Fail(platform::kErrorNotContainer);
        return ListShares(station.station, type, out);
    }
    std::vector<std::string> names;
    uint32_t code = 0;
    if (parent->display_type == platform::kDisplayNetwork) {
        if (!Subfolders(root_, &names, &code)) return Fail(platform::kErrorNoNetwork);
        for (const std::string& name : names) {
            out->push_back(Resource(platform::kResourceAny, platform::kDisplayDomain, platform::kUsageContainer,
                                    platform::Utf8ToWide(name)));
        }
        return platform::kErrorSuccess;
    }
    if (parent->display_type == platform::kDisplayDomain) {
        const std::string name = platform::WideToUtf8(parent->remote_name);
        const std::string folder = IsPlainName(name) ? FindSubfolder(root_, name) : std::string();
        if (folder.empty() || !Subfolders(folder, &names, &code)) return Fail(platform::kErrorBadNetPath);
        for (const std::string& station_name : names) {
            out->push_back(Resource(platform::kResourceAny, platform::kDisplayServer, platform::kUsageContainer,
                                    u"\\\\" + platform::Utf8ToWide(station_name)));
        }
        return platform::kErrorSuccess;
    }
    return Fail(platform::kErrorNotContainer);
}

uint32_t FolderNetwork::ListShares(const std::u16string& station_name, uint32_t type, std::vector<NetResource>* out) {
    Station station;
    if (uint32_t code = FindStation(station_name, &station)) return code;
    if (uint32_t code = CheckAccess(station)) return code;
    std::vector<std::string> shares;
    uint32_t code = 0;
    if (!Subfolders(station.folder, &shares, &code)) return Fail(code);
    if (type != platform::kResourceAny && type != platform::kResourceDisk) return platform::kErrorSuccess;
    for (const std::string& share : shares) {
        out->push_back(Resource(platform::kResourceDisk, platform::kDisplayShare, platform::kUsageConnectable,
                                u"\\\\" + station_name + u"\\" + platform::Utf8ToWide(share)));
    }
    return platform::kErrorSuccess;
}

uint32_t FolderNetwork::Connect(const NetResource& resource, const std::u16string& user,
                                const std::u16string& password) {
    UncPath target;
    if (!platform::ParseUncPath(resource.remote_name, &target)) return Fail(platform::kErrorBadNetPath);
    Station station;
    if (uint32_t code = FindStation(target.station, &station)) return code;
    if (station.unreachable) return Fail(platform::kErrorBadNetPath);
    if (station.guarded &&
        (Upper(platform::WideToUtf8(user)) != Upper(station.user) || platform::WideToUtf8(password) != station.password)) {
        return Fail(platform::kErrorLogonFailure);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.insert(station.folder);
    return platform::kErrorSuccess;
}

uint32_t FolderNetwork::CancelConnection(const std::u16string& name, bool /*force*/) {
    UncPath target;
    Station station;
    if (!platform::ParseUncPath(name, &target) || FindStation(target.station, &station) != 0) {
        return Fail(platform::kErrorNotConnected);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (connections_.erase(station.folder) == 0) return Fail(platform::kErrorNotConnected);
    return platform::kErrorSuccess;
}

uint32_t FolderNetwork::LastProviderError(std::u16string* description) {
    if (description != nullptr) {
        std::string text = platform::SystemMessage(t_last_error);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        *description = platform::Utf8ToWide(text);
    }
    return t_last_error;
}

uint32_t FolderNetwork::ResolveFolder(const std::u16string& path, std::string* folder, bool* share_root) {
    UncPath target;
    if (!platform::ParseUncPath(path, &target, kSlashNames)) return Fail(platform::kErrorInvalidName);
    if (target.share.empty()) return Fail(platform::kErrorBadNetPath);
    Station station;
    if (uint32_t code = FindStation(target.station, &station)) return code;
    if (uint32_t code = CheckAccess(station)) return code;
    if (uint32_t code = LocateFolder(station, target, folder)) return code;
    *share_root = target.folders.empty();
    return platform::kErrorSuccess;
}

uint32_t FolderNetwork::LocateFolder(const Station& station, const UncPath& target, std::string* folder) {
    // The path's folder: below its parent's when that was found before (and
    // is still there), else from the station's folder down. The share may be
    // a link; below it a link is not followed.
    constexpr size_t kFoundFoldersLimit = 20000;
    std::string key = station.folder + '\0' + DiskName(target.share);
    for (size_t i = 0; i + 1 < target.folders.size(); ++i) key += '\0' + DiskName(target.folders[i]);
    std::string parent;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = found_folders_.find(key);
        if (found != found_folders_.end()) parent = found->second;
    }
    folder->clear();
    if (!parent.empty() && !target.folders.empty()) {
        *folder = FindSubfolder(parent, DiskName(target.folders.back()), kBelowShare);
    }
    if (folder->empty()) {
        *folder = FindSubfolder(station.folder, DiskName(target.share));
        if (folder->empty()) return Fail(platform::kErrorBadNetName);
        for (const std::u16string& part : target.folders) {
            *folder = FindSubfolder(*folder, DiskName(part), kBelowShare);
            if (folder->empty()) return Fail(platform::kErrorPathNotFound);
        }
    }
    if (!target.folders.empty()) key += '\0' + DiskName(target.folders.back());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (found_folders_.size() >= kFoundFoldersLimit) found_folders_.clear();
        found_folders_[key] = *folder;
    }
    return platform::kErrorSuccess;
}

uint32_t FolderNetwork::ListFolder(const std::u16string& path,
                                   const std::function<bool(const NetFolderEntry&)>& visit) {
    std::string folder;
    bool share_root = false;
    if (uint32_t code = ResolveFolder(path, &folder, &share_root)) return code;
    std::vector<FolderEntry> entries;
    const bool listed = platform::ListFolder(
        folder,
        [&](const FolderEntry& entry) {
            // Like a real share, a share root lists no "." and "..". Fifos,
            // sockets and devices are no files a user could open.
            if (!(share_root && IsDots(entry.name)) && !entry.special) entries.push_back(entry);
            return true;
        },
        platform::Links::kAsThemselves);
    if (!listed) return Fail(platform::LastError());
    SortByName(entries, [](const FolderEntry& entry) -> const std::string& { return entry.name; });
    NetFolderEntry net_entry;
    for (const FolderEntry& entry : entries) {
        net_entry.name = platform::Utf8ToWide(ShownName(entry.name));
        net_entry.attributes = entry.attributes;
        net_entry.creation_time = entry.creation_time;
        net_entry.last_access_time = entry.last_access_time;
        net_entry.last_write_time = entry.last_write_time;
        net_entry.size = entry.size;
        net_entry.volume_id = entry.volume;
        net_entry.file_id = entry.file_id;
        if (!visit(net_entry)) break;
    }
    return platform::kErrorSuccess;
}

platform::NetFileId FolderNetwork::IdentifyFolder(const std::u16string& path) {
    std::string folder;
    bool share_root = false;
    if (ResolveFolder(path, &folder, &share_root) != 0) return platform::NetFileId{};
    const size_t cut = folder.find_last_of(platform::PathSeparator());
    FolderEntry entry;
    if (cut == std::string::npos || !platform::FindFolderEntry(folder.substr(0, cut), folder.substr(cut + 1), &entry)) {
        return platform::NetFileId{};
    }
    return platform::NetFileId{entry.volume, entry.file_id};
}

namespace {

class FolderShareFile : public platform::ShareFile {
public:
    FolderShareFile(platform::File file, uint64_t size) : file_(std::move(file)), size_(size) {}
    uint64_t Size() const override { return size_; }
    uint32_t ReadAt(uint64_t offset, void* buffer, size_t size, size_t* read) override {
        *read = 0;
        if (size == 0 || offset >= size_) return platform::kErrorSuccess;
        const int64_t count = file_.ReadAt(static_cast<int64_t>(offset), buffer, size);
        if (count < 0) return Fail(platform::LastError());
        *read = static_cast<size_t>(count);
        return platform::kErrorSuccess;
    }

private:
    platform::File file_;
    uint64_t size_;
};

// The entry `name` of `folder` as itself (a link not followed), found
// without regard to case; false when there is none.
bool FindEntry(const std::string& folder, const std::string& name, FolderEntry* entry) {
    if (IsDots(name)) return false;
    if (platform::FindFolderEntry(folder, name, entry, kBelowShare)) return true;
    const std::string wanted = Upper(name);
    bool found = false;
    platform::ListFolder(
        folder,
        [&](const FolderEntry& candidate) {
            if (IsDots(candidate.name) || Upper(candidate.name) != wanted) return true;
            *entry = candidate;
            found = true;
            return false;
        },
        kBelowShare);
    return found;
}

}  // namespace

uint32_t FolderNetwork::CheckPersonAccess(const Station& station, const std::u16string& share,
                                         const platform::ShareAccount& account) const {
    if (station.unreachable) return Fail(platform::kErrorBadNetPath);
    // The same answer as CheckAccount gives a person signing in.
    const std::string user = platform::WideToUtf8(account.domain.empty() ? account.user
                                                                         : account.domain + u"\\" + account.user);
    const std::string password = platform::WideToUtf8(account.password);
    const PersonAccounts accounts = AccountsOf(station);
    if (!accounts.Knows(station, user, password)) return Fail(platform::kErrorLogonFailure);
    if (!accounts.Opens(platform::WideToUtf8(share), user, password)) return Fail(platform::kErrorAccessDenied);
    return platform::kErrorSuccess;
}

uint32_t FolderNetwork::OpenFile(const std::u16string& path, const platform::ShareAccount& account,
                                 std::unique_ptr<platform::ShareFile>* file) {
    file->reset();
    UncPath target;
    if (uint32_t code = platform::CheckShareFilePath(path, account, &target, kSlashNames)) return Fail(code);
    Station station;
    if (uint32_t code = FindStation(target.station, &station)) return code;
    if (uint32_t code = CheckPersonAccess(station, target.share, account)) return code;
    const std::string name = DiskName(target.folders.back());
    target.folders.pop_back();
    std::string folder;
    if (uint32_t code = LocateFolder(station, target, &folder)) return code;
    FolderEntry entry;
    if (!FindEntry(folder, name, &entry) || entry.special) return Fail(platform::kErrorFileNotFound);
    // A folder is no file to read, and a link is never followed: it could
    // lead outside the share.
    if (entry.attributes & (platform::kAttributeDirectory | platform::kAttributeReparsePoint)) {
        return Fail(platform::kErrorAccessDenied);
    }
    platform::File opened;
    if (!opened.Open(platform::JoinPath(folder, entry.name), platform::FileAccess::kRead,
                     platform::FileCreation::kOpenExisting)) {
        return Fail(platform::LastError());
    }
    const int64_t size = opened.Size();
    if (size < 0) return Fail(platform::LastError());
    *file = std::make_unique<FolderShareFile>(std::move(opened), static_cast<uint64_t>(size));
    return platform::kErrorSuccess;
}

}  // namespace tovak

namespace tovak {

FolderNetwork::PersonAccounts FolderNetwork::AccountsOf(const Station& station) const {
    PersonAccounts accounts;
    const std::string prefix = Upper(kShareUsersPrefix);
    const std::string users = Upper(kUsersMark);
    platform::ListFolder(station.folder, [&](const FolderEntry& entry) {
        if (entry.attributes & platform::kAttributeDirectory) return true;
        const std::string upper = Upper(entry.name);
        if (upper == users) accounts.station_file = platform::JoinPath(station.folder, entry.name);
        if (upper.size() > prefix.size() && upper.compare(0, prefix.size(), prefix) == 0) {
            accounts.share_files.emplace_back(upper.substr(prefix.size()), platform::JoinPath(station.folder, entry.name));
        }
        return true;
    });
    accounts.open_to_all = !station.guarded && accounts.station_file.empty() && accounts.share_files.empty();
    return accounts;
}

bool FolderNetwork::PersonAccounts::Knows(const Station& station, const std::string& user,
                                          const std::string& password) const {
    if (open_to_all) return true;
    if (station.guarded && SameAccount(station.user, user) && station.password == password) return true;
    if (!station_file.empty() && AccountFileLists(station_file, user, password) == 1) return true;
    for (const auto& file : share_files) {
        if (AccountFileLists(file.second, user, password) == 1) return true;
    }
    return false;
}

bool FolderNetwork::PersonAccounts::Opens(const std::string& share, const std::string& user,
                                          const std::string& password) const {
    return !HasFile(share) || Lists(share, user, password);
}

bool FolderNetwork::PersonAccounts::HasFile(const std::string& share) const {
    const std::string wanted = Upper(share);
    return std::any_of(share_files.begin(), share_files.end(), [&](const auto& file) { return file.first == wanted; });
}

bool FolderNetwork::PersonAccounts::Lists(const std::string& share, const std::string& user,
                                          const std::string& password) const {
    const std::string wanted = Upper(share);
    for (const auto& file : share_files) {
        if (file.first == wanted && AccountFileLists(file.second, user, password) == 1) return true;
    }
    return false;
}

uint32_t FolderNetwork::CheckAccount(const std::u16string& station_name, const std::u16string& user,
                                     const std::u16string& password, const std::vector<std::u16string>& shares,
                                     std::vector<uint32_t>* codes) {
    codes->assign(shares.size(), platform::kErrorAccessDenied);
    Station station;
    if (uint32_t code = FindStation(station_name, &station)) return code;
    if (station.unreachable) return Fail(platform::kErrorBadNetPath);
    const std::string name = platform::WideToUtf8(user);
    const std::string pass = platform::WideToUtf8(password);
    const PersonAccounts accounts = AccountsOf(station);
    if (!accounts.Knows(station, name, pass)) return Fail(platform::kErrorLogonFailure);
    for (size_t i = 0; i < shares.size(); ++i) {
        const std::string share = platform::WideToUtf8(shares[i]);
        if (Upper(share) == Upper(kAdministrativeShare)) {
            // Every station has it: open to the accounts of its own file, or
            // without one to the station's account alone.
            const bool listed = accounts.Lists(share, name, pass);
            const bool own = station.guarded && SameAccount(station.user, name) && station.password == pass;
            const bool has_file = accounts.HasFile(share);
            (*codes)[i] = (has_file ? listed : own) ? platform::kErrorSuccess : platform::kErrorAccessDenied;
            continue;
        }
        if (!IsPlainName(share) || FindSubfolder(station.folder, DiskName(shares[i])).empty()) {
            (*codes)[i] = platform::kErrorBadNetName;
            continue;
        }
        (*codes)[i] = accounts.Opens(share, name, pass) ? platform::kErrorSuccess : platform::kErrorAccessDenied;
    }
    return platform::kErrorSuccess;
}

}  // namespace tovak
