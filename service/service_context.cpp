#include "service/service_context.h"

#include "base/logs.h"
#include "cluster/cluster_sender.h"
#include "database/database_folder.h"
#include "search/local_search.h"
#include "search/search_accelerator.h"
#include "search/search_statistics.h"
#include "http/document_factory.h"
#include "http/host_check.h"
#include "http/http_server.h"
#include "mail/mail_log.h"
#include "mail/mail_thread.h"
#include "pages/page_routes.h"
#include "platform/file.h"
#include "platform/machine.h"
#include "platform/tls.h"
#include "scanning/network_provider.h"

namespace tovak {

ServiceContext::ServiceContext() {
    // The process-wide mail text starts empty with each service.
    ClearMailText();
}

ServiceContext::~ServiceContext() {
    StopAll();
    http_server.reset();
    documents.reset();
    mail_thread.reset();
    cluster_sender = nullptr;
    cluster_thread.reset();
}

ServiceContext& Service() {
    static ServiceContext context;
    return context;
}

bool ServiceContext::Initialize() {
    if (program_folder.empty()) program_folder = platform::ProgramFolder();
    if (!OpenLogs(program_folder)) return false;
    main_profile.OpenIn(program_folder);
    stats_profile.OpenIn(program_folder, "SearchRes");
    ReadLogSwitches(true);
    ReadScheduleSettings();
    if (!network) {
        network = CreateNetworkProvider(main_profile);
        if (!network) {
            LogError("Fatal error: the network setting \"" + main_profile.Read(settings::kNetwork) +
                     "\" is not understood");
            return false;
        }
    }
    if (!share_reader) share_reader = CreateShareReader(main_profile);
    mail_thread = std::make_unique<MailThread>(*this);
    mail_thread->Start();
    cluster_thread = std::make_unique<ClusterSender>(main_profile, program_folder);
    cluster_thread->Start();
    cluster_sender = cluster_thread.get();

    // The first search finds the in-memory index of the live database ready
    // (about a second per million items, before the port answers).
    SetSearchAcceleratorMemoryLimit(
        SearchIndexMemoryLimit(main_profile.ReadInt(settings::kSearchIndexMemory), platform::PhysicalMemoryBytes()));
    if (std::string database; ExistingDatabaseFolder(main_profile, program_folder, &database)) {
        PrepareSearchIndex(database);
    }
    if (!documents) documents = std::make_unique<PageFactory>();
    http_server = std::make_unique<HttpServer>(*this, documents.get());
    if (!http_server->Start(main_profile.ReadInt(settings::kServerPort, kDefaultServerPort))) {
        LogError("Fatal error: HTTP Server creation error");
        http_server.reset();
        return false;
    }
    StartSecureServer();
    // The stop and request events were created unsignalled with the context.
    return true;
}

void ServiceContext::StartSecureServer() {
    const int port = main_profile.ReadInt(settings::kSslPort);
    if (port <= 0) return;
    auto refuse = [port](const std::string& why) {
        const std::string text = "warning: HTTPS is not offered on port " + std::to_string(port) + ": " + why;
        LogError(text);
        LogService(text);
    };
    std::string reason;
    if (!platform::TlsServerAvailable(&reason)) {
        refuse(reason);
        return;
    }
    std::string certificate = main_profile.Read(settings::kSslCertificate);
    std::string key = main_profile.Read(settings::kSslKey);
    if (certificate.empty() && key.empty()) {
        // None named: a self-signed pair for this computer's names, made at
        // the first start and kept in the program folder (the key readable
        // by the service's account only).
        certificate = platform::JoinPath(program_folder, "Tovak.crt");
        key = platform::JoinPath(program_folder, "Tovak.key");
        if (!platform::FileExists(certificate) || !platform::FileExists(key)) {
            const std::vector<std::string> names = AllowedHosts().ComputerNamesAndAddresses();
            if (!platform::MakeSelfSignedCertificate(names, certificate, key, &reason)) {
                refuse(reason);
                return;
            }
            std::string listed;
            for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
            LogService("A self-signed certificate for " + listed + " was made: " + certificate);
        }
    } else if (certificate.empty() || key.empty()) {
        refuse("sslcert and sslkey must name both files, or neither");
        return;
    }
    auto identity = std::make_shared<platform::TlsServerIdentity>();
    if (!identity->Load(certificate, key, &reason)) {
        refuse(reason);
        return;
    }
    if (!http_server->StartSecure(port, std::move(identity))) {
        refuse("the port cannot be used (access.log says why)");
        return;
    }
    secure_port = http_server->SecurePort();
}

void ServiceContext::StopAll() {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    stop_event.Set();
    // A mail in progress ends at once; the scan that ends now queues none.
    if (mail_thread) mail_thread->Stop();
    if (cluster_thread) cluster_thread->Stop();
    worker_thread.Join();
    if (http_server) http_server->Stop();
    // The search statistics that wait for their write reach SearchRes.ini.
    SearchStatistics::FlushAll();
    StopSearchAcceleratorBuild();
    stop_completed.Set();
}

}  // namespace tovak
