// The sending of the live database to the cluster, on a thread of its own:
// a commit (every published database generation) or the scan page's
// button asks for a send; the thread sends the whole database once, and
// asks made meanwhile are served by one more send after it. The committing
// thread and the searches never wait for it.
//
// A failed send keeps the site's previous snapshot in the engine, is logged
// to error.log with the engine's own text, and is tried again at the next
// commit or press of the button.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "cluster/cluster_tables.h"
#include "database/database_generation.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace tovak {

class Profile;

// The five settings of the cluster as the profile holds them (the password
// unprotected; the site's name the computer name when none is set).
ClusterConfig ReadClusterConfig(Profile& profile);

class ClusterSender {
public:
    ClusterSender(Profile& profile, std::string program_folder);
    ~ClusterSender();
    ClusterSender(const ClusterSender&) = delete;
    ClusterSender& operator=(const ClusterSender&) = delete;

    // Starts the thread and observes the commits.
    bool Start();
    // Ends the thread; a send in progress ends at its next piece.
    void Stop();

    // Asks for a send of the live database (no effect when the cluster is
    // off).
    void RequestSend();

    struct Status {
        bool sending = false;
        bool tried = false;        // a send has ended since the start
        bool last_sent = false;
        int64_t rows = 0;
        std::string error;         // of the last send, when it failed
    };
    Status CurrentStatus() const;

private:
    void Run();

    Profile& profile_;
    std::string program_folder_;
    platform::Thread thread_;
    platform::Event wake_{false, false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> requested_{false};
    GenerationSubscription subscription_;
    mutable std::mutex mutex_;
    Status status_;
};

}  // namespace tovak
