#include "cluster/cluster_sender.h"

#include "base/logs.h"
#include "base/profile.h"
#include "base/settings_schema.h"
#include "cluster/snapshot_sender.h"
#include "database/database_folder.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "search/hidden_shares.h"

namespace tovak {

ClusterConfig ReadClusterConfig(Profile& profile) {
    ClusterConfig config;
    config.url = platform::SystemToUtf8(profile.Read(settings::kClusterUrl));
    config.name = platform::SystemToUtf8(profile.Read(settings::kClusterName));
    config.site = platform::SystemToUtf8(profile.Read(settings::kClusterSite));
    config.user = platform::SystemToUtf8(profile.Read(settings::kClusterUser));
    config.password = platform::SystemToUtf8(profile.Read(settings::kClusterPassword));
    while (!config.url.empty() && config.url.back() == ' ') config.url.pop_back();
    if (config.site.empty()) platform::LocalHostName(&config.site);
    return config;
}

ClusterSender::ClusterSender(Profile& profile, std::string program_folder)
    : profile_(profile), program_folder_(std::move(program_folder)) {}

ClusterSender::~ClusterSender() { Stop(); }

bool ClusterSender::Start() {
    subscription_ = ObserveDatabaseGenerations([this](uint64_t, const std::string&) { RequestSend(); });
    return thread_.Start([this] { Run(); });
}

void ClusterSender::Stop() {
    subscription_.Reset();
    stop_ = true;
    wake_.Set();
    thread_.Join();
}

void ClusterSender::RequestSend() {
    requested_ = true;
    wake_.Set();
}

ClusterSender::Status ClusterSender::CurrentStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

void ClusterSender::Run() {
    while (!stop_) {
        wake_.Wait();
        while (!stop_ && requested_.exchange(false)) {
            const ClusterConfig config = ReadClusterConfig(profile_);
            if (!config.On()) continue;
            std::string folder;
            ResolveDatabaseFolder(profile_, program_folder_, &folder);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                status_.sending = true;
            }
            // The visibility the shares have now goes with their rows.
            const HiddenShares private_shares = PrivateShares(profile_);
            const SendOutcome outcome =
                SendSnapshot(config, folder, [this] { return stop_.load(); }, private_shares);
            if (!outcome.sent) {
                LogError("Cluster: the database could not be sent to " + config.url + ": " + outcome.error);
            } else if (!outcome.error.empty()) {
                LogError("Cluster: the database was sent, but " + outcome.error);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            status_.sending = false;
            status_.tried = true;
            status_.last_sent = outcome.sent;
            status_.rows = outcome.rows;
            status_.error = outcome.sent ? std::string() : outcome.error;
        }
    }
}

}  // namespace tovak
