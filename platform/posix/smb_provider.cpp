// The LAN on Linux: SMB through libsmbclient.
//
// The provider node lists the workgroups of the browse list (where the network
// still offers one) and, beside them, the known stations that no browse list
// names; a workgroup lists its servers, a server its disk shares. Accounts
// given to Connect are kept per station and handed to libsmbclient by its
// authentication callback; without one, a station is asked anonymously.
// libsmbclient's errno values become the Windows codes of the interface.
#include <libsmbclient.h>
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/network.h"
#include "platform/posix/smb_library.h"
#include "platform/text.h"

// libsmbclient keeps its temporary memory frames in thread-local storage only
// once it has been given thread functions (what smbc_thread_posix, which this
// library version does not export, would do); without them two threads that
// call it at once, even on contexts of their own, corrupt each other's
// frames. The hooks are those of Samba's util library (lib/util/smb_threads.h;
// smb_thread_set_functions is part of its exported interface
// SAMBA_UTIL_0.0.1), found in the library libsmbclient loaded.
extern "C" {
struct smb_thread_functions {
    int (*create_mutex)(const char* lockname, void** pplock, const char* location);
    void (*destroy_mutex)(void* plock, const char* location);
    int (*lock_mutex)(void* plock, int lock_type, const char* location);
    int (*create_tls)(const char* keyname, void** ppkey, const char* location);
    void (*destroy_tls)(void** pkey, const char* location);
    int (*set_tls)(void* pkey, const void* pval, const char* location);
    void* (*get_tls)(void* pkey, const char* location);
};
}

namespace platform {
namespace {

// The thread functions on pthreads, as Samba's own POSIX implementation
// writes them.
int CreateMutex(const char*, void** lock, const char*) {
    auto* mutex = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (mutex == nullptr) return ENOMEM;
    if (const int err = pthread_mutex_init(mutex, nullptr)) {
        std::free(mutex);
        return err;
    }
    *lock = mutex;
    return 0;
}
void DestroyMutex(void* lock, const char*) {
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(lock));
    std::free(lock);
}
int LockMutex(void* lock, int type, const char*) {
    constexpr int kLock = 1;  // SMB_THREAD_LOCK; 2 is SMB_THREAD_UNLOCK
    auto* mutex = static_cast<pthread_mutex_t*>(lock);
    return type == kLock ? pthread_mutex_lock(mutex) : pthread_mutex_unlock(mutex);
}
int CreateTls(const char*, void** key, const char*) {
    auto* made = static_cast<pthread_key_t*>(std::malloc(sizeof(pthread_key_t)));
    if (made == nullptr) return ENOMEM;
    if (const int err = pthread_key_create(made, nullptr)) {
        std::free(made);
        return err;
    }
    *key = made;
    return 0;
}
void DestroyTls(void** key, const char*) {
    if (*key == nullptr) return;
    pthread_key_delete(*static_cast<pthread_key_t*>(*key));
    std::free(*key);
    *key = nullptr;
}
// A key not made yet (the library asks before its first frame) holds
// nothing.
int SetTls(void* key, const void* value, const char*) {
    return key == nullptr ? -1 : pthread_setspecific(*static_cast<pthread_key_t*>(key), value);
}
void* GetTls(void* key, const char*) {
    return key == nullptr ? nullptr : pthread_getspecific(*static_cast<pthread_key_t*>(key));
}

// Without the hooks every call of the library is made one at a time.
bool g_threads_enabled = false;
std::mutex& OneCallAtATime() {
    static std::mutex mutex;
    return mutex;
}

// Calls overlap unless TOVAK_SMB_PARALLEL=0 is in the environment (the
// administrator's way back to one call at a time).
bool OverlapWanted() {
    const char* parallel = std::getenv("TOVAK_SMB_PARALLEL");
    return parallel == nullptr || std::string(parallel) != "0";
}

void EnableThreads() {
    static const smb_thread_functions functions = {CreateMutex, DestroyMutex, LockMutex, CreateTls,
                                                   DestroyTls,  SetTls,       GetTls};
    static std::once_flag once;
    std::call_once(once, [] {
        if (!OverlapWanted()) return;
        using SetFunctions = int (*)(const smb_thread_functions*);
        void* symbol = ::dlsym(RTLD_DEFAULT, "smb_thread_set_functions");
        if (symbol == nullptr) return;
        // Before any other call of the library: its once-only set-up and
        // every temporary frame made afterwards use the hooks.
        reinterpret_cast<SetFunctions>(symbol)(&functions);
        // The security mechanisms are registered by the first log-on of the
        // process, behind a plain flag that a second thread already sees set
        // while the first still fills (and sorts) the table: done here, once,
        // before any thread logs on.
        using Init = int32_t (*)();
        if (void* init = ::dlsym(RTLD_DEFAULT, "gensec_init")) reinterpret_cast<Init>(init)();
        g_threads_enabled = true;
    });
}

// Making or freeing a context reads and writes the library's global
// configuration, which every call reads: it waits until no call is in
// flight, and calls wait while it runs.
class ContextGate {
public:
    void BeginCall() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !changing_ && changers_waiting_ == 0; });
        ++calls_;
    }
    void EndCall() {
        std::lock_guard<std::mutex> lock(mutex_);
        --calls_;
        changed_.notify_all();
    }
    template <typename Change>
    void Exclusive(Change change) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++changers_waiting_;
        changed_.wait(lock, [&] { return !changing_ && calls_ == 0; });
        --changers_waiting_;
        changing_ = true;
        lock.unlock();
        change();
        lock.lock();
        changing_ = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    int changers_waiting_ = 0;
    bool changing_ = false;
};

ContextGate& Gate() {
    static ContextGate gate;
    return gate;
}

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
    void operator()(SMBCCTX* context) const {
        Gate().Exclusive([&] { smbc_free_context(context, 1); });
    }
};

struct Account {
    std::string domain;
    std::string user;
    std::string password;
};

class SmbProvider : public NetworkProvider {
public:
    explicit SmbProvider(LanOptions options) : options_(std::move(options)) { EnableThreads(); }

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
        // Try the account before keeping it: a station that refuses it
        // answers 1326, one that cannot be reached 53.
        std::optional<Account> previous;
        {
            std::lock_guard<std::mutex> lock(accounts_mutex_);
            const auto found = accounts_.find(key);
            if (found != accounts_.end()) previous = found->second;
            accounts_[key] = account;
        }
        ++generation_;
        Lease lease(*this, key);
        SMBCCTX* context = lease.get();
        if (context == nullptr) return Fail(kErrorNoNetwork);
        errno = 0;
        SMBCFILE* dir = smbc_getFunctionOpendir(context)(context, UrlOf(target).c_str());
        if (dir == nullptr) {
            const int err = errno;
            {
                std::lock_guard<std::mutex> lock(accounts_mutex_);
                if (previous) {
                    accounts_[key] = *previous;
                } else {
                    accounts_.erase(key);
                }
            }
            ++generation_;
            const uint32_t code = CodeFromErrno(err, target.share.empty() ? Target::kServer : Target::kShare);
            return Fail(code == kErrorAccessDenied ? kErrorLogonFailure : code);
        }
        smbc_getFunctionClosedir(context)(context, dir);
        return kErrorSuccess;
    }

    uint32_t CancelConnection(const std::u16string& name, bool /*force*/) override {
        UncPath target;
        if (!ParseUncPath(name, &target)) return Fail(kErrorNotConnected);
        {
            std::lock_guard<std::mutex> lock(accounts_mutex_);
            if (accounts_.erase(UpperUtf8(target.station)) == 0) return Fail(kErrorNotConnected);
        }
        // Every context forgets its sessions before its next use.
        ++generation_;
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
        // The entries are read on a context of this call's own (several
        // listings may be in flight at once, each on its own connection) and
        // handed out after it is returned, so that a slow visitor holds up
        // no other caller.
        std::vector<NetFolderEntry> entries;
        // A listing that fails with "out of memory" or "invalid argument",
        // which a server answers for no folder its parent just listed, is
        // tried again on a fresh context (the failed one is dropped).
        for (int attempt = 0;; ++attempt) {
            Lease lease(*this, UpperUtf8(target.station));
            SMBCCTX* context = lease.get();
            if (context == nullptr) return Fail(kErrorNoNetwork);
            errno = 0;
            SMBCFILE* dir = smbc_getFunctionOpendir(context)(context, UrlOf(target).c_str());
            if (dir == nullptr) {
                const int err = errno;
                // A connection the server reset or closed under the listing
                // (a server process that ends takes every connection of this
                // client with it) is made again for the next attempt; a
                // station that refuses or does not answer is not asked twice.
                const bool dropped = err == ECONNRESET || err == ENETRESET || err == ESHUTDOWN || err == ENOTCONN ||
                                     err == ECONNABORTED || err == EPIPE;
                if ((err == ENOMEM || err == EINVAL || dropped) && attempt < 2) {
                    lease.Discard();
                    continue;
                }
                return Fail(CodeFromErrno(err, share_root ? Target::kShare : Target::kFolder));
            }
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
            break;
        }
        for (const NetFolderEntry& entry : entries) {
            if (!visit(entry)) break;
        }
        return kErrorSuccess;
    }

    NetFileId IdentifyFolder(const std::u16string& path) override {
        UncPath target;
        if (!ParseUncPath(path, &target) || target.share.empty()) return NetFileId{};
        Lease lease(*this, UpperUtf8(target.station));
        SMBCCTX* context = lease.get();
        if (context == nullptr) return NetFileId{};
        struct stat info;
        if (smbc_getFunctionStat(context)(context, UrlOf(target).c_str(), &info) != 0) return NetFileId{};
        return NetFileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    }

    // A context of this call's own, made for the check and freed after it:
    // its authentication callback hands out the given account only, so the
    // stations' stored accounts and the pool's sessions are neither used nor
    // changed, and no session of the person outlives the check.
    uint32_t CheckAccount(const std::u16string& station, const std::u16string& user, const std::u16string& password,
                          const std::vector<std::u16string>& shares, std::vector<uint32_t>* codes) override {
        codes->assign(shares.size(), kErrorAccessDenied);
        UncPath server;
        if (!ParseUncPath(u"\\\\" + station, &server) || !server.share.empty()) return Fail(kErrorBadNetPath);
        CheckAuth auth;
        auth.account.user = WideToUtf8(user);
        auth.account.password = WideToUtf8(password);
        const size_t backslash = auth.account.user.find('\\');
        if (backslash != std::string::npos) {
            auth.account.domain = auth.account.user.substr(0, backslash);
            auth.account.user.erase(0, backslash + 1);
        }
        std::unique_lock<std::mutex> serial;
        if (!g_threads_enabled) serial = std::unique_lock<std::mutex>(OneCallAtATime());
        std::unique_ptr<SMBCCTX, ContextDeleter> context;
        Gate().Exclusive([&] { context = NewContext(&auth); });
        if (!context) return Fail(kErrorNoNetwork);
        uint32_t result = kErrorSuccess;
        Gate().BeginCall();
        // The share list needs a session with the account: a server that
        // refuses the account refuses it (1326); the shares are tried after.
        errno = 0;
        SMBCFILE* dir = smbc_getFunctionOpendir(context.get())(context.get(), UrlOf(server).c_str());
        if (dir == nullptr) {
            const int err = errno;
            result = err == EACCES || err == EPERM ? kErrorLogonFailure : CodeFromErrno(err, Target::kServer);
        } else {
            smbc_getFunctionClosedir(context.get())(context.get(), dir);
            for (size_t i = 0; i < shares.size(); ++i) {
                UncPath checked;
                if (!ParseUncPath(u"\\\\" + station + u"\\" + shares[i], &checked) || checked.share.empty() ||
                    !checked.folders.empty()) {
                    (*codes)[i] = kErrorBadNetName;
                    continue;
                }
                errno = 0;
                SMBCFILE* root = smbc_getFunctionOpendir(context.get())(context.get(), UrlOf(checked).c_str());
                if (root == nullptr) {
                    (*codes)[i] = CodeFromErrno(errno, Target::kShare);
                    continue;
                }
                smbc_getFunctionClosedir(context.get())(context.get(), root);
                (*codes)[i] = kErrorSuccess;
            }
        }
        Gate().EndCall();
        context.reset();
        auth.Wipe();
        return result == kErrorSuccess ? result : Fail(result);
    }

private:
    // The account of one check, which its context's callback hands out.
    struct CheckAuth {
        Account account;
        void Wipe() {
            for (std::string* text : {&account.domain, &account.user, &account.password}) {
                volatile char* bytes = text->data();
                for (size_t i = 0; i < text->size(); ++i) bytes[i] = '\0';
                text->clear();
            }
        }
        ~CheckAuth() { Wipe(); }
    };

    struct DirEntry {
        unsigned type;
        std::u16string name;
        std::u16string comment;
    };

    // Reads one browse or share listing; the errno of opening it otherwise.
    int ReadListing(const std::string& url, std::vector<DirEntry>* entries) {
        entries->clear();
        Lease lease(*this, url);
        SMBCCTX* context = lease.get();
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

    // A libsmbclient context is used by one thread at a time: each call
    // takes one from the pool (making one when none is free) and gives it
    // back. A context that missed a change of the accounts forgets its
    // sessions before it is used again.
    struct Pooled {
        std::unique_ptr<SMBCCTX, ContextDeleter> context;
        uint64_t generation = 0;
    };

    class Lease {
    public:
        // `station`: the contexts of one station are kept apart, so that a
        // context holds a connection to one server only and a station is
        // asked over as many connections as calls are in flight to it.
        Lease(SmbProvider& provider, std::string station) : provider_(provider), station_(std::move(station)) {
            if (!g_threads_enabled) serial_ = std::unique_lock<std::mutex>(OneCallAtATime());
            {
                std::lock_guard<std::mutex> lock(provider_.pool_mutex_);
                std::vector<Pooled>& idle = provider_.idle_[station_];
                if (!idle.empty()) {
                    pooled_ = std::move(idle.back());
                    idle.pop_back();
                }
            }
            if (!pooled_.context) {
                Gate().Exclusive([&] { pooled_.context = provider_.NewContext(); });
                pooled_.generation = provider_.generation_;
            }
            if (!pooled_.context) return;
            Gate().BeginCall();
            in_call_ = true;
            const uint64_t now = provider_.generation_;
            if (pooled_.generation != now) {
                Purge(pooled_.context.get());
                pooled_.generation = now;
            }
        }
        ~Lease() {
            if (in_call_) Gate().EndCall();
            if (!pooled_.context) return;
            if (discard_) {
                Gate().Exclusive([&] { smbc_free_context(pooled_.context.release(), 1); });
                return;
            }
            std::lock_guard<std::mutex> lock(provider_.pool_mutex_);
            provider_.idle_[station_].push_back(std::move(pooled_));
        }
        // The context is not used again (a call on it failed oddly).
        void Discard() { discard_ = true; }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        SMBCCTX* get() const { return pooled_.context.get(); }

    private:
        std::unique_lock<std::mutex> serial_;
        SmbProvider& provider_;
        const std::string station_;
        Pooled pooled_;
        bool in_call_ = false;
        bool discard_ = false;
    };

    // Called inside the gate's Exclusive. With `check` the context answers
    // with that account alone (CheckAccount), and keeps no credentials cache.
    std::unique_ptr<SMBCCTX, ContextDeleter> NewContext(CheckAuth* check = nullptr) {
        std::unique_ptr<SMBCCTX, ContextDeleter> context(smbc_new_context());
        if (!context) return nullptr;
        smbc_setDebug(context.get(), 0);
        if (check != nullptr) {
            smbc_setOptionUserData(context.get(), check);
            smbc_setFunctionAuthDataWithContext(context.get(), &SmbProvider::AuthenticateCheck);
            smbc_setOptionUseCCache(context.get(), 0);
            smbc_setOptionUseKerberos(context.get(), 0);
        } else {
            smbc_setOptionUserData(context.get(), this);
            smbc_setFunctionAuthDataWithContext(context.get(), &SmbProvider::Authenticate);
        }
        // A refused account must fail, not fall back to an anonymous session.
        smbc_setOptionNoAutoAnonymousLogin(context.get(), 1);
        smbc_setTimeout(context.get(), static_cast<int>(options_.timeout_ms));
        if (options_.smb_port != 0) smbc_setPort(context.get(), options_.smb_port);
        // Browse lists are only offered over SMB1.
        smbc_setOptionProtocols(context.get(), "NT1", "SMB3");
        if (smbc_init_context(context.get()) == nullptr) {
            // Freed here: the deleter would wait for the gate this runs in.
            smbc_free_context(context.release(), 1);
            return nullptr;
        }
        return context;
    }

    static void Purge(SMBCCTX* context) { smbc_getFunctionPurgeCachedServers(context)(context); }

    // libsmbclient asks for the account of `server`, inside a call on the
    // thread that holds the context.
    static void Authenticate(SMBCCTX* context, const char* server, const char* /*share*/, char* workgroup,
                             int workgroup_size, char* user, int user_size, char* password, int password_size) {
        auto* self = static_cast<SmbProvider*>(smbc_getOptionUserData(context));
        Account account;
        {
            std::lock_guard<std::mutex> lock(self->accounts_mutex_);
            const auto it = self->accounts_.find(UpperUtf8(Utf8ToWide(server != nullptr ? server : "")));
            if (it != self->accounts_.end()) account = it->second;
        }
        if (!account.domain.empty()) std::snprintf(workgroup, static_cast<size_t>(workgroup_size), "%s", account.domain.c_str());
        std::snprintf(user, static_cast<size_t>(user_size), "%s", account.user.c_str());
        std::snprintf(password, static_cast<size_t>(password_size), "%s", account.password.c_str());
    }

    static void AuthenticateCheck(SMBCCTX* context, const char* /*server*/, const char* /*share*/, char* workgroup,
                                  int workgroup_size, char* user, int user_size, char* password, int password_size) {
        const Account& account = static_cast<CheckAuth*>(smbc_getOptionUserData(context))->account;
        if (!account.domain.empty()) std::snprintf(workgroup, static_cast<size_t>(workgroup_size), "%s", account.domain.c_str());
        std::snprintf(user, static_cast<size_t>(user_size), "%s", account.user.c_str());
        std::snprintf(password, static_cast<size_t>(password_size), "%s", account.password.c_str());
    }

    const LanOptions options_;
    std::mutex pool_mutex_;
    std::map<std::string, std::vector<Pooled>> idle_;  // by upper-case station name
    std::atomic<uint64_t> generation_{0};
    std::mutex accounts_mutex_;
    std::map<std::string, Account> accounts_;  // by upper-case station name
};

}  // namespace

std::unique_ptr<NetworkProvider> CreateLanProvider(const LanOptions& options) {
    return std::make_unique<SmbProvider>(options);
}

namespace smb {

void EnableThreads() { platform::EnableThreads(); }

std::unique_lock<std::mutex> SerialCalls() {
    return g_threads_enabled ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(OneCallAtATime());
}

void BeginCall() { Gate().BeginCall(); }
void EndCall() { Gate().EndCall(); }
void Exclusive(const std::function<void()>& change) { Gate().Exclusive(change); }

std::string UrlOf(const UncPath& path) { return platform::UrlOf(path); }

uint32_t CodeFromErrno(int err, Target target) {
    switch (target) {
        case Target::kServer: return platform::CodeFromErrno(err, platform::Target::kServer);
        case Target::kShare: return platform::CodeFromErrno(err, platform::Target::kShare);
        case Target::kFolder: break;
    }
    return platform::CodeFromErrno(err, platform::Target::kFolder);
}

}  // namespace smb

}  // namespace platform
