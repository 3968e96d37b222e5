// The LAN on Linux: SMB through libsmbclient.
//
// The provider node lists the workgroups of the browse list (where the network
// still offers one) and, beside them, the known stations that no browse list
// names; a workgroup lists its servers, a server its disk shares. Accounts
// given to Connect are kept per station and handed to libsmbclient by its
// authentication callback; without one, a station is asked anonymously.
// libsmbclient's errno values become the Windows codes of the interface.
#include <libsmbclient.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/network.h"
#include "platform/text.h"

namespace platform {
namespace {

// Where a failing call was aimed: the errno values mean different things.
enum class Target { kServer, kShare, kFolder };

uint32_t CodeFromErrno(int err, Target target) {
    switch (err) {
        case EACCES:
        case EPERM: return kErrorAccessDenied;
        case ENOENT:
            if (target == Target::kServer) return kErrorBadNetPath;
            return target == Target::kShare ? kErrorBadNetName : kErrorPathNotFound;
        case ENODEV: return kErrorBadNetName;
        case ENOTDIR: return kErrorPathNotFound;
        // A station that refuses, resets or drops the connection (a reset
        // comes from libsmbclient as ENETRESET, a disconnect as ESHUTDOWN).
        case ECONNREFUSED:
        case ECONNRESET:
        case ENETRESET:
        case ESHUTDOWN:
        case ENOTCONN:
        case ECONNABORTED:
        case EHOSTUNREACH:
        case EHOSTDOWN:
        case ENETUNREACH:
        case ENETDOWN:
        case ETIMEDOUT:
        case EPIPE: return kErrorBadNetPath;
        case EINVAL: return kErrorInvalidName;
        case ENOMEM: return kErrorNotEnoughMemory;
        default: return ErrorFromErrno(err);
    }
}

thread_local uint32_t t_last_error = 0;

uint32_t Fail(uint32_t code) {
    t_last_error = code;
    SetLastError(code);
    return code;
}

std::string UpperUtf8(const std::u16string& text) { return WideToUtf8(ToUpper(text)); }

// Percent-encodes every byte outside the unreserved set, so that any name
// reaches libsmbclient's URL parser unchanged.
std::string UrlPart(const std::u16string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : WideToUtf8(text)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string UrlOf(const UncPath& path) {
    std::string url = "smb://" + UrlPart(path.station) + "/";
    if (!path.share.empty()) url += UrlPart(path.share) + "/";
    for (const std::u16string& folder : path.folders) url += UrlPart(folder) + "/";
    return url;
}

int64_t FileTimeOf(const struct timespec& t) {
    int64_t value = kFileTimeUnixEpoch + static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
    return value < 0 ? 0 : value;
}

bool IsStationName(const std::u16string& remote_name) {
    UncPath parts;
    return ParseUncPath(remote_name, &parts) && parts.share.empty();
}

NetResource Container(uint32_t display_type, std::u16string remote_name, std::u16string comment = {}) {
    NetResource resource;
    resource.type = kResourceAny;
    resource.display_type = display_type;
    resource.usage = kUsageContainer;
    resource.remote_name = std::move(remote_name);
    resource.comment = std::move(comment);
    resource.provider = kWindowsNetworkName;
    return resource;
}

struct ContextDeleter {
    void operator()(SMBCCTX* context) const { smbc_free_context(context, 1); }
};

struct Account {
    std::string domain;
    std::string user;
    std::string password;
};

class SmbProvider : public NetworkProvider {
public:
    explicit SmbProvider(LanOptions options) : options_(std::move(options)) {}

    uint32_t ListResources(const NetResource* parent, uint32_t type, std::vector<NetResource>* out) override {
        out->clear();
        if (parent == nullptr) {
            out->push_back(Container(kDisplayNetwork, kWindowsNetworkName));
            return kErrorSuccess;
        }
        if ((parent->usage & kUsageContainer) == 0) return Fail(kErrorNotContainer);
        UncPath station;
        if (ParseUncPath(parent->remote_name, &station)) {
            if (!station.share.empty()) return Fail(kErrorNotContainer);
            return ListShares(station, type, out);
        }
        if (parent->display_type == kDisplayNetwork) return ListNetwork(out);
        if (parent->display_type == kDisplayDomain) return ListWorkgroup(parent->remote_name, out);
        return Fail(kErrorNotContainer);
    }

    uint32_t Connect(const NetResource& resource, const std::u16string& user,
                     const std::u16string& password) override {
        UncPath target;
        if (!ParseUncPath(resource.remote_name, &target)) return Fail(kErrorBadNetPath);
        target.folders.clear();
        Account account;
        account.user = WideToUtf8(user);
        account.password = WideToUtf8(password);
        // "DOMAIN\user" names the account's domain.
        const size_t backslash = account.user.find('\\');
        if (backslash != std::string::npos) {
            account.domain = account.user.substr(0, backslash);
            account.user.erase(0, backslash + 1);
        }
        const std::string key = UpperUtf8(target.station);
        std::lock_guard<std::mutex> lock(mutex_);
        SMBCCTX* context = Context();
        if (context == nullptr) return Fail(kErrorNoNetwork);
        // Try the account before keeping it: a station that refuses it
        // answers 1326, one that cannot be reached 53.
        std::map<std::string, Account> previous = accounts_;
        accounts_[key] = account;
        Purge(context);
        errno = 0;
        SMBCFILE* dir = smbc_getFunctionOpendir(context)(context, UrlOf(target).c_str());
        if (dir == nullptr) {
            const int err = errno;
            accounts_ = std::move(previous);
            Purge(context);
            const uint32_t code = CodeFromErrno(err, target.share.empty() ? Target::kServer : Target::kShare);
            return Fail(code == kErrorAccessDenied ? kErrorLogonFailure : code);
        }
        smbc_getFunctionClosedir(context)(context, dir);
        return kErrorSuccess;
    }

    uint32_t CancelConnection(const std::u16string& name, bool /*force*/) override {
        UncPath target;
        if (!ParseUncPath(name, &target)) return Fail(kErrorNotConnected);
        std::lock_guard<std::mutex> lock(mutex_);
        if (accounts_.erase(UpperUtf8(target.station)) == 0) return Fail(kErrorNotConnected);
        if (SMBCCTX* context = Context()) Purge(context);
        return kErrorSuccess;
    }

    uint32_t LastProviderError(std::u16string* description) override {
        if (description != nullptr) {
            std::string text = SystemMessage(t_last_error);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            *description = Utf8ToWide(text);
        }
        return t_last_error;
    }

    uint32_t ListFolder(const std::u16string& path,
                        const std::function<bool(const NetFolderEntry&)>& visit) override {
        UncPath target;
        if (!ParseUncPath(path, &target)) return Fail(kErrorInvalidName);
        if (target.share.empty()) return Fail(kErrorBadNetPath);
        const bool share_root = target.folders.empty();
        // The entries are read under the lock and handed out after it, so
        // that a slow visitor holds up no other caller.
        std::vector<NetFolderEntry> entries;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            SMBCCTX* context = Context();
            if (context == nullptr) return Fail(kErrorNoNetwork);
            errno = 0;
            SMBCFILE* dir = smbc_getFunctionOpendir(context)(context, UrlOf(target).c_str());
            if (dir == nullptr) return Fail(CodeFromErrno(errno, share_root ? Target::kShare : Target::kFolder));
            auto read = smbc_getFunctionReaddirPlus2(context);
            struct stat info;
            while (const struct libsmb_file_info* file = read(context, dir, &info)) {
                if (file->name == nullptr) continue;
                const std::string name = file->name;
                if (share_root && (name == "." || name == "..")) continue;
                NetFolderEntry entry;
                entry.name = Utf8ToWide(name);
                entry.attributes = file->attrs;
                entry.last_write_time = FileTimeOf(file->mtime_ts);
                entry.last_access_time = FileTimeOf(file->atime_ts);
                entry.creation_time = file->btime_ts.tv_sec != 0 ? FileTimeOf(file->btime_ts) : entry.last_write_time;
                entry.size = (file->attrs & 0x10) ? 0 : file->size;
                // The server's file id (libsmbclient hands it over as the
                // inode), the identity by which a walk recognises a loop.
                entry.volume_id = static_cast<uint64_t>(info.st_dev);
                entry.file_id = static_cast<uint64_t>(info.st_ino);
                entries.push_back(std::move(entry));
            }
            smbc_getFunctionClosedir(context)(context, dir);
        }
        for (const NetFolderEntry& entry : entries) {
            if (!visit(entry)) break;
        }
        return kErrorSuccess;
    }

    NetFileId IdentifyFolder(const std::u16string& path) override {
        UncPath target;
        if (!ParseUncPath(path, &target) || target.share.empty()) return NetFileId{};
        std::lock_guard<std::mutex> lock(mutex_);
        SMBCCTX* context = Context();
        if (context == nullptr) return NetFileId{};
        struct stat info;
        if (smbc_getFunctionStat(context)(context, UrlOf(target).c_str(), &info) != 0) return NetFileId{};
        return NetFileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    }

private:
    struct DirEntry {
        unsigned type;
        std::u16string name;
        std::u16string comment;
    };

    // Reads one browse or share listing; the errno of opening it otherwise.
    int ReadListing(const std::string& url, std::vector<DirEntry>* entries) {
        entries->clear();
        std::lock_guard<std::mutex> lock(mutex_);
        SMBCCTX* context = Context();
        if (context == nullptr) return ENETDOWN;
        errno = 0;
        SMBCFILE* dir = smbc_getFunctionOpendir(context)(context, url.c_str());
        if (dir == nullptr) return errno != 0 ? errno : EIO;
        auto read = smbc_getFunctionReaddir(context);
        while (const struct smbc_dirent* item = read(context, dir)) {
            entries->push_back(DirEntry{item->smbc_type, Utf8ToWide(item->name),
                                        item->comment != nullptr ? Utf8ToWide(item->comment) : std::u16string()});
        }
        smbc_getFunctionClosedir(context)(context, dir);
        return 0;
    }

    // The workgroups of the browse list, then the known stations that none
    // of them lists. A network without a browse list is no failure.
    uint32_t ListNetwork(std::vector<NetResource>* out) {
        std::vector<DirEntry> workgroups;
        std::map<std::string, bool> listed;
        if (ReadListing("smb://", &workgroups) == 0) {
            for (const DirEntry& workgroup : workgroups) {
                if (workgroup.type != SMBC_WORKGROUP) continue;
                out->push_back(Container(kDisplayDomain, workgroup.name, workgroup.comment));
                std::vector<DirEntry> servers;
                if (ReadListing("smb://" + UrlPart(workgroup.name) + "/", &servers) != 0) continue;
                for (const DirEntry& server : servers) {
                    if (server.type == SMBC_SERVER) listed[UpperUtf8(server.name)] = true;
                }
            }
        }
        if (options_.known_stations) {
            for (const std::string& name : options_.known_stations()) {
                std::u16string wide = Utf8ToWide(name);
                if (wide.empty() || !IsStationName(u"\\\\" + wide)) continue;
                if (listed.count(UpperUtf8(wide)) != 0) continue;
                listed[UpperUtf8(wide)] = true;
                out->push_back(Container(kDisplayServer, u"\\\\" + wide));
            }
        }
        return kErrorSuccess;
    }

    uint32_t ListWorkgroup(const std::u16string& workgroup, std::vector<NetResource>* out) {
        std::vector<DirEntry> servers;
        if (const int err = ReadListing("smb://" + UrlPart(workgroup) + "/", &servers)) {
            return Fail(CodeFromErrno(err, Target::kServer));
        }
        for (const DirEntry& server : servers) {
            if (server.type == SMBC_SERVER) out->push_back(Container(kDisplayServer, u"\\\\" + server.name, server.comment));
        }
        return kErrorSuccess;
    }

    uint32_t ListShares(const UncPath& station, uint32_t type, std::vector<NetResource>* out) {
        std::vector<DirEntry> shares;
        if (const int err = ReadListing(UrlOf(station), &shares)) return Fail(CodeFromErrno(err, Target::kServer));
        for (const DirEntry& share : shares) {
            // Hidden shares (a trailing "$") are not listed, as on Windows.
            if (share.name.empty() || share.name.back() == u'$') continue;
            uint32_t share_type;
            if (share.type == SMBC_FILE_SHARE) {
                share_type = kResourceDisk;
            } else if (share.type == SMBC_PRINTER_SHARE) {
                share_type = kResourcePrint;
            } else {
                continue;
            }
            if (type != kResourceAny && type != share_type) continue;
            NetResource resource;
            resource.type = share_type;
            resource.display_type = kDisplayShare;
            resource.usage = kUsageConnectable;
            resource.remote_name = u"\\\\" + station.station + u"\\" + share.name;
            resource.comment = share.comment;
            resource.provider = kWindowsNetworkName;
            out->push_back(std::move(resource));
        }
        return kErrorSuccess;
    }

    // The libsmbclient context, made at first use. Called with mutex_ held.
    SMBCCTX* Context() {
        if (context_) return context_.get();
        std::unique_ptr<SMBCCTX, ContextDeleter> context(smbc_new_context());
        if (!context) return nullptr;
        smbc_setDebug(context.get(), 0);
        smbc_setOptionUserData(context.get(), this);
        smbc_setFunctionAuthDataWithContext(context.get(), &SmbProvider::Authenticate);
        // A refused account must fail, not fall back to an anonymous session.
        smbc_setOptionNoAutoAnonymousLogin(context.get(), 1);
        smbc_setTimeout(context.get(), static_cast<int>(options_.timeout_ms));
        if (options_.smb_port != 0) smbc_setPort(context.get(), options_.smb_port);
        // Browse lists are only offered over SMB1.
        smbc_setOptionProtocols(context.get(), "NT1", "SMB3");
        if (smbc_init_context(context.get()) == nullptr) return nullptr;
        context_ = std::move(context);
        return context_.get();
    }

    static void Purge(SMBCCTX* context) { smbc_getFunctionPurgeCachedServers(context)(context); }

    // libsmbclient asks for the account of `server`; called inside a
    // libsmbclient call, that is with mutex_ held.
    static void Authenticate(SMBCCTX* context, const char* server, const char* /*share*/, char* workgroup,
                             int workgroup_size, char* user, int user_size, char* password, int password_size) {
        auto* self = static_cast<SmbProvider*>(smbc_getOptionUserData(context));
        const auto it = self->accounts_.find(UpperUtf8(Utf8ToWide(server != nullptr ? server : "")));
        const Account none;
        const Account& account = it != self->accounts_.end() ? it->second : none;
        if (!account.domain.empty()) std::snprintf(workgroup, static_cast<size_t>(workgroup_size), "%s", account.domain.c_str());
        std::snprintf(user, static_cast<size_t>(user_size), "%s", account.user.c_str());
        std::snprintf(password, static_cast<size_t>(password_size), "%s", account.password.c_str());
    }

    const LanOptions options_;
    std::mutex mutex_;
    std::unique_ptr<SMBCCTX, ContextDeleter> context_;
    std::map<std::string, Account> accounts_;  // by upper-case station name
};

}  // namespace

std::unique_ptr<NetworkProvider> CreateLanProvider(const LanOptions& options) {
    return std::make_unique<SmbProvider>(options);
}

}  // namespace platform
