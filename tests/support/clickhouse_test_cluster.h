// A real ClickHouse cluster for tests: two shards and a front, three
// clickhouse-server processes on loopback (the front on 127.0.0.1, the
// shards on 127.0.0.2 and 127.0.0.3, all on the same free HTTP, TCP and
// interserver ports, as the servers of one deployment are), their data in a
// temporary folder, stopped by their own pids. Memory and threads are bound
// so that several such clusters fit on one machine.
//
// Under wine the servers cannot be started from the test program: the wine
// step of scripts/test starts a cluster with tovak-clickhouse-cluster and
// names its HTTP port in TOVAK_TEST_CLICKHOUSE_PORT; Start then empties that
// cluster's tables, and CanStop answers false (a test that stops a server
// ends before that step there).
//
// The front is no shard itself. Tovak speaks to it as the user "tovak"
// (password kClusterPassword); the shards' tables are reached by the front
// as "default".
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cluster/clickhouse_client.h"
#include "cluster/cluster_tables.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "tests/support/temp_folder.h"

namespace tovak::testing {

constexpr const char* kClickHouseServer = "/usr/sbin/clickhouse-server";
constexpr const char* kClusterName = "offices";
constexpr const char* kClusterPassword = "pa'ss\"<word>";

class ClickHouseTestCluster {
public:
    static constexpr int kServers = 3;  // 0 the front, 1 and 2 the shards

    // What each server may take (set before Start; the benchmark takes more).
    struct Limits {
        int64_t query_memory = 400000000;
        int64_t all_queries_memory = 800000000;
        int threads = 2;
    };
    Limits limits;

    ~ClickHouseTestCluster() { Stop(); }

    // Starts the three servers and waits until each answers; empty, or why
    // the cluster cannot run here (the caller skips).
    std::string Start() {
        if (std::getenv("WINECONFIGDIR") != nullptr) return External();
        if (!platform::FileExists(kClickHouseServer)) return "clickhouse-server is not installed";
        if (!PickPorts()) return "no free ports";
        for (int i = 0; i < kServers; ++i) {
            WriteConfig(i);
            if (!StartServer(i)) return "clickhouse-server " + std::to_string(i) + " did not start";
        }
        return std::string();
    }

    // The cluster the wine step started, emptied.
    std::string External() {
        const char* port = std::getenv("TOVAK_TEST_CLICKHOUSE_PORT");
        if (port == nullptr) return "no ClickHouse cluster was started for the wine run";
        http_port_ = static_cast<uint16_t>(std::atoi(port));
        external_ = true;
        for (int i = 0; i < kServers; ++i) {
            ClickHouseClient admin = Admin(i);
            for (const char* table : {kItemsTable, kAllItemsTable, kSitesTable}) {
                if (!admin.Execute(std::string("DROP TABLE IF EXISTS ") + table)) return admin.ErrorText();
            }
        }
        return std::string();
    }
    bool CanStop() const { return !external_; }

    // Starts server `i` again after StopServer (same data, same ports).
    bool StartServer(int i) {
        const std::string folder = Folder(i);
        if (!processes_[i].Start(kClickHouseServer, {"--config-file=" + folder + "/config.xml"})) return false;
        ClickHouseClient client(Address(i), {}, 2000);
        const int64_t deadline = platform::MonotonicMs() + 60000;
        while (!client.Ping()) {
            if (!processes_[i].Running() || platform::MonotonicMs() > deadline) return false;
            platform::SleepMs(20);
        }
        return true;
    }
    void StopServer(int i) {
        if (processes_[i].Running()) processes_[i].Kill();
    }
    void Stop() {
        for (int i = 0; i < kServers; ++i) StopServer(i);
    }

    uint16_t TcpPort() const { return tcp_port_; }
    std::string Host(int i) const { return "127.0.0." + std::to_string(i + 1); }
    EngineAddress Address(int i) const { return EngineAddress{Host(i), http_port_}; }
    std::string FrontUrl() const { return Address(0).Text(); }

    // The settings of a site that sends to this cluster.
    ClusterConfig Config(const std::string& site) const {
        ClusterConfig config;
        config.url = FrontUrl();
        config.name = kClusterName;
        config.site = site;
        config.user = "tovak";
        config.password = kClusterPassword;
        config.time_limit_ms = 20000;
        return config;
    }

    // A client of server `i` as the administrator.
    ClickHouseClient Admin(int i) const { return ClickHouseClient(Address(i), {}, 20000); }

private:
    std::string Folder(int i) const { return root_.path() + "/server" + std::to_string(i); }

    bool PickPorts() {
        uint16_t ports[3] = {};
        std::vector<platform::Socket> held;
        for (uint16_t& port : ports) {
            platform::Socket socket;
            if (!platform::StartSockets() || !socket.Create() || !socket.BindAnyAddress(0)) return false;
            port = socket.LocalPort();
            held.push_back(std::move(socket));
        }
        http_port_ = ports[0];
        tcp_port_ = ports[1];
        interserver_port_ = ports[2];
        return http_port_ != 0 && tcp_port_ != 0 && interserver_port_ != 0;
    }

    static std::string XmlText(const std::string& text) {
        std::string out;
        for (const char c : text) {
            switch (c) {
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '&': out += "&amp;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&apos;"; break;
                default: out.push_back(c);
            }
        }
        return out;
    }

    void WriteConfig(int i) const {
        const std::string folder = Folder(i);
        std::filesystem::create_directories(folder + "/data");
        std::ofstream config(folder + "/config.xml");
        config << "<yandex>\n"
               << "  <logger><level>warning</level><log>" << folder << "/server.log</log><errorlog>" << folder
               << "/error.log</errorlog><console>0</console></logger>\n"
               << "  <listen_host>" << Host(i) << "</listen_host>\n"
               << "  <http_port>" << http_port_ << "</http_port>\n"
               << "  <tcp_port>" << tcp_port_ << "</tcp_port>\n"
               << "  <interserver_http_port>" << interserver_port_ << "</interserver_http_port>\n"
               << "  <interserver_http_host>" << Host(i) << "</interserver_http_host>\n"
               << "  <path>" << folder << "/data/</path>\n"
               << "  <tmp_path>" << folder << "/tmp/</tmp_path>\n"
               << "  <user_files_path>" << folder << "/user_files/</user_files_path>\n"
               << "  <format_schema_path>" << folder << "/format_schemas/</format_schema_path>\n"
               << "  <users_config>" << folder << "/users.xml</users_config>\n"
               << "  <default_profile>default</default_profile>\n"
               << "  <default_database>default</default_database>\n"
               << "  <mark_cache_size>33554432</mark_cache_size>\n"
               << "  <uncompressed_cache_size>0</uncompressed_cache_size>\n"
               << "  <max_concurrent_queries>16</max_concurrent_queries>\n"
               << "  <remote_servers><" << kClusterName << ">\n";
        for (int shard = 1; shard < kServers; ++shard) {
            config << "    <shard><replica><host>" << Host(shard) << "</host><port>" << tcp_port_
                   << "</port></replica></shard>\n";
        }
        config << "  </" << kClusterName << "></remote_servers>\n</yandex>\n";
        std::ofstream users(folder + "/users.xml");
        const std::string profile =
            "<max_memory_usage>" + std::to_string(limits.query_memory) + "</max_memory_usage>"
            "<max_memory_usage_for_all_queries>" + std::to_string(limits.all_queries_memory) +
            "</max_memory_usage_for_all_queries><max_threads>" + std::to_string(limits.threads) +
            "</max_threads><background_pool_size>2</background_pool_size>";
        users << "<yandex>\n  <profiles><default>" << profile << "</default></profiles>\n"
              << "  <users>\n"
              << "    <default><password></password><networks><ip>127.0.0.0/8</ip></networks>"
                 "<profile>default</profile><quota>default</quota></default>\n"
              << "    <tovak><password>" << XmlText(kClusterPassword)
              << "</password><networks><ip>127.0.0.0/8</ip></networks>"
                 "<profile>default</profile><quota>default</quota></tovak>\n"
              << "  </users>\n  <quotas><default/></quotas>\n</yandex>\n";
    }

    TempFolder root_;
    platform::Process processes_[kServers];
    uint16_t http_port_ = 0;
    uint16_t tcp_port_ = 0;
    uint16_t interserver_port_ = 0;
    bool external_ = false;
};

}  // namespace tovak::testing
