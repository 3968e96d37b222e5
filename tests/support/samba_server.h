// A real Samba server for tests: smbd (and, where Samba has it,
// samba-dcerpcd, which serves the share list) on 127.0.0.1 at a port of its
// own, with its configuration, state folders and user, all ended by the pids
// they wrote. The tests that use it run as root (useradd, smbpasswd) and are
// skipped only where smbd is not installed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/socket.h"

namespace tovak::testing {

constexpr const char* kSmbd = "/usr/sbin/smbd";
constexpr const char* kDcerpcd = "/usr/libexec/samba/samba-dcerpcd";
constexpr const char* kSambaPassword = "Tovak-test-1";

// Runs `command` with /bin/sh, output discarded; true when it exits with 0.
inline bool Shell(const std::string& command) {
    uint32_t exit_code = 1;
    return platform::RunProcess("/bin/sh", {"-c", "{ " + command + "; } </dev/null >/dev/null 2>&1"}, 60000,
                                &exit_code) &&
           exit_code == 0;
}

// Whether process `pid` still runs (a zombie counts as ended).
inline bool Alive(const std::string& pid) {
    std::string stat;
    if (!platform::ReadWholeFile("/proc/" + pid + "/stat", &stat)) return false;
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// A port that nothing listens on at the moment, chosen by the system.
inline uint16_t FreePort() {
    platform::Socket socket;
    return socket.Create() && socket.BindAnyAddress(0) ? socket.LocalPort() : 0;
}

// Port and user name differ from run to run: other runs of these tests on
// the machine must neither answer in place of this server nor remove its
// user.
class SambaServer {
public:
    struct Share {
        std::string name;
        std::filesystem::path path;
        bool guest = true;  // false: User() only (or those of AllowOnly)
    };

    SambaServer(const std::filesystem::path& base, uint16_t port) : base_(base), port_(port) {
        std::random_device random;
        user_ = "tovaksmb" + std::to_string(random() % 100000000);
    }
    ~SambaServer() { Stop(); }
    SambaServer(const SambaServer&) = delete;
    SambaServer& operator=(const SambaServer&) = delete;

    // A further user with the password kSambaPassword, made at Start and
    // removed at Stop; its name is User() followed by `suffix`.
    std::string AddUser(const std::string& suffix) {
        extra_users_.push_back(user_ + suffix);
        return extra_users_.back();
    }

    // The share `name` (not a guest share) is opened by `users` instead of
    // User() alone; before Start.
    void AllowOnly(const std::string& name, std::vector<std::string> users) { share_users_[name] = std::move(users); }

    // Starts the server with `shares` (read-only); empty, or what failed.
    std::string Start(const std::vector<Share>& shares) {
        namespace fs = std::filesystem;
        for (const char* folder : {"private", "lock", "state", "cache", "pid", "log", "ncalrpc"}) {
            fs::create_directories(base_ / folder);
        }
        const bool dcerpcd = platform::FileExists(kDcerpcd);
        const fs::path conf = base_ / "smb.conf";
        {
            std::ofstream out(conf);
            out << "[global]\n"
                << "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
                << "  smb ports = " << port_ << "\n  disable netbios = yes\n"
                << "  server role = standalone server\n"
                << "  private dir = " << (base_ / "private").string() << "\n"
                << "  lock directory = " << (base_ / "lock").string() << "\n"
                << "  state directory = " << (base_ / "state").string() << "\n"
                << "  cache directory = " << (base_ / "cache").string() << "\n"
                << "  pid directory = " << (base_ / "pid").string() << "\n"
                << "  ncalrpc dir = " << (base_ / "ncalrpc").string() << "\n"
                << "  log file = " << (base_ / "log" / "log.%m").string() << "\n"
                << "  map to guest = Bad User\n  restrict anonymous = 2\n"
                << "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n"
                << "  disable spoolss = yes\n"
                << (dcerpcd ? "  rpc start on demand helpers = no\n" : "");
            for (const Share& share : shares) {
                out << "[" << share.name << "]\n  path = " << share.path.string() << "\n  read only = yes\n"
                    << (share.guest ? "  guest ok = yes\n" : "  valid users = " + ValidUsers(share) + "\n");
            }
        }
        conf_ = conf.string();
        if (!Shell("id -u " + user_)) {
            if (!Shell("useradd -M " + user_)) return "useradd -M failed (the test runs smbd as root)";
            created_user_ = true;
        }
        for (const std::string& extra : extra_users_) {
            if (!Shell("id -u " + extra) && !Shell("useradd -M " + extra)) return "useradd -M failed";
        }
        std::vector<std::string> users = extra_users_;
        users.insert(users.begin(), user_);
        for (const std::string& user : users) {
            if (!Shell(std::string("printf '%s\\n%s\\n' '") + kSambaPassword + "' '" + kSambaPassword +
                       "' | smbpasswd -c '" + conf_ + "' -a -s " + user)) {
                return "smbpasswd -a failed";
            }
        }
        if (dcerpcd && !Shell(std::string(kDcerpcd) + " -s '" + conf_ + "' -D --libexec-rpcds")) {
            return "samba-dcerpcd did not start";
        }
        if (!Shell(std::string(kSmbd) + " -s '" + conf_ + "' -D")) return "smbd did not start";
        return std::string();
    }

    const std::string& User() const { return user_; }
    uint16_t Port() const { return port_; }
    const std::string& ConfigFile() const { return conf_; }
    std::string SmbdPid() const { return Pid("smbd"); }

    void Stop() {
        for (const char* name : {"smbd", "samba-dcerpcd"}) {
            const std::string pid = Pid(name);
            if (pid.empty()) continue;
            Shell("kill -CONT " + pid + "; kill " + pid);
            const int64_t deadline = platform::MonotonicMs() + 20000;
            while (Alive(pid) && platform::MonotonicMs() < deadline) platform::SleepMs(50);
        }
        std::error_code ignored;
        std::filesystem::remove(base_ / "pid" / "smbd.pid", ignored);
        std::filesystem::remove(base_ / "pid" / "samba-dcerpcd.pid", ignored);
        // The server's per-connection processes run as the user and may
        // still be ending: userdel refuses while they do.
        const int64_t deadline = platform::MonotonicMs() + 20000;
        while (created_user_ && !Shell("userdel " + user_) && platform::MonotonicMs() < deadline) {
            platform::SleepMs(100);
        }
        created_user_ = false;
        for (const std::string& extra : extra_users_) {
            while (Shell("id -u " + extra) && !Shell("userdel " + extra) && platform::MonotonicMs() < deadline) {
                platform::SleepMs(100);
            }
        }
    }

private:
    std::string ValidUsers(const Share& share) const {
        const auto found = share_users_.find(share.name);
        if (found == share_users_.end()) return user_;
        std::string names;
        for (const std::string& user : found->second) names += (names.empty() ? "" : " ") + user;
        return names;
    }

    std::string Pid(const std::string& name) const {
        std::string text;
        if (!platform::ReadWholeFile((base_ / "pid" / (name + ".pid")).string(), &text)) return std::string();
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; }), text.end());
        return text;
    }

    std::filesystem::path base_;
    uint16_t port_;
    std::string user_;
    std::string conf_;
    bool created_user_ = false;
    std::vector<std::string> extra_users_;
    std::map<std::string, std::vector<std::string>> share_users_;
};

}  // namespace tovak::testing
