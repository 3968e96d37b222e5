// The one process-wide object of the service program: the state the
// subsystems share (base/service_state.h) together with the HTTP server,
// and the start and stop sequences.
#pragma once

#include <memory>
#include <mutex>

#include "base/service_state.h"

namespace tovak {

class DocumentFactory;
class HttpServer;
class MailThread;
class ClusterSender;

class ServiceContext : public ServiceState {
public:
    ServiceContext();
    ~ServiceContext() override;

    // The pages and the search API the server answers with (pages/page_routes.h);
    // made by Initialize unless set before.
    std::unique_ptr<DocumentFactory> documents;
    std::unique_ptr<HttpServer> http_server;
    // Sends the notification mails; started by Initialize, ended by StopAll
    // (which also ends a test mail in progress on a page thread).
    std::unique_ptr<MailThread> mail_thread;
    // Sends each committed database to the cluster (cluster_sender points
    // at it); started by Initialize, ended by StopAll.
    std::unique_ptr<ClusterSender> cluster_thread;

    // The start sequence: logs, profiles, switches and schedules, the HTTP
    // server. False when a log cannot be opened or the server cannot start.
    bool Initialize();
    // The stop sequence; runs once even when called from two threads.
    void StopAll();

private:
    // HTTPS on GENERAL sslport when it is set (docs/security.md); every
    // reason not to offer it is an error-log and service-log line.
    void StartSecureServer();

    std::mutex stop_mutex_;
    bool stopped_ = false;
};

// The process-wide instance.
ServiceContext& Service();

}  // namespace tovak
