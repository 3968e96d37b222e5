#include "scanning/folder_lister.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "base/profile.h"
#include "base/search_gate.h"
#include "base/service_state.h"
#include "base/settings_schema.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "scanning/network_enumeration.h"
#include "scanning/station_settings.h"

namespace tovak {

namespace {

bool CountsAsConnected(uint32_t code) {
    return code == platform::kErrorSuccess || code == platform::kErrorAlreadyAssigned ||
           code == platform::kErrorDeviceAlreadyRemembered;
}

// The connection made with the station's account while a share walk lists
// its folders: made by the first listing that is refused, kept for the
// walk's later listings and cancelled when the walk ends. (A connection per
// folder would cost a refused listing, a log-on and a log-off for every
// folder: over a link with a round trip of milliseconds most of the walk.)
class StationAccount {
public:
    StationAccount(ServiceState& context, std::string station) : context_(context), station_(std::move(station)) {}
    ~StationAccount() {
        if (!connected_) return;
        try {
            context_.network->CancelConnection(remote_name_, true);
        } catch (...) {
            // The connection is left to the provider.
        }
    }
    StationAccount(const StationAccount&) = delete;
    StationAccount& operator=(const StationAccount&) = delete;

    // Connects (or joins the connection); 0 or the code that stands for the
    // refusal (`refused`, the listing's own, when the station has no
    // section).
    uint32_t Acquire(uint32_t refused) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connected_) return platform::kErrorSuccess;
        Profile& profile = context_.main_profile;
        if (!StationSectionExists(profile, station_)) return refused;
        const std::string section = StationSectionName(station_);
        const std::string user = profile.Read(settings::kStationUser, section);
        const std::string password = profile.Read(settings::kStationPassword, section);
        if (user.empty()) return platform::kErrorLogonTypeNotGranted;
        const platform::NetResource resource = StationResource(station_);
        const uint32_t connected =
            context_.network->Connect(resource, platform::Utf8ToWide(user), platform::Utf8ToWide(password));
        if (!CountsAsConnected(connected)) return connected;
        remote_name_ = resource.remote_name;
        connected_ = true;
        return platform::kErrorSuccess;
    }

private:
    ServiceState& context_;
    const std::string station_;
    std::mutex mutex_;
    bool connected_ = false;
    std::u16string remote_name_;
};

// Lists `path`; a share that refuses access is listed again with the
// station's account.
FolderListing ListOne(ServiceState& context, StationAccount& account, const std::u16string& path) {
    FolderListing listing;
    platform::NetworkProvider& network = *context.network;
    const auto keep = [&](const platform::NetFolderEntry& entry) {
        listing.entries.push_back(entry);
        return true;
    };
    uint32_t code = network.ListFolder(path, keep);
    if (code != platform::kErrorSuccess) {
        listing.entries.clear();
        listing.code = code;
        if (code != platform::kErrorAccessDenied && code != platform::kErrorLogonTypeNotGranted) return listing;
        // The share refuses access: connect with the station's account and
        // list again.
        const uint32_t connected = account.Acquire(code);
        if (connected != platform::kErrorSuccess) {
            listing.code = connected;
            listing.refused = true;
            return listing;
        }
        code = network.ListFolder(path, keep);
        listing.connected = true;
        if (code != platform::kErrorSuccess) {
            listing.entries.clear();
            listing.code = code;
            listing.refused = true;
            return listing;
        }
    }
    listing.listed = true;
    if (!listing.connected) listing.code = 0;
    return listing;
}

class SerialLister : public FolderLister {
public:
    SerialLister(ServiceState& context, std::string station) : context_(context), account_(context, std::move(station)) {}
    FolderListing Take(const std::u16string& path) override { return ListOne(context_, account_, path); }
    void Ahead(const std::vector<std::u16string>&) override {}

private:
    ServiceState& context_;
    StationAccount account_;
};

// Lists the walk's next folders on threads of its own. A folder is listed
// once: by a thread when it was asked ahead, else by the walk itself.
class AheadLister : public FolderLister {
public:
    AheadLister(ServiceState& context, std::string station, int threads)
        : context_(context), account_(context, std::move(station)) {
        for (int i = 0; i < threads; ++i) {
            platform::Thread thread;
            if (thread.Start([this] { Work(); })) threads_.push_back(std::move(thread));
        }
    }

    ~AheadLister() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        for (platform::Thread& thread : threads_) thread.Join();
    }

    FolderListing Take(const std::u16string& path) override {
        std::unique_lock<std::mutex> lock(mutex_);
        auto found = requests_.find(path);
        if (found == requests_.end() || (found->second.state == State::kQueued)) {
            // Nobody lists it yet: the walk lists it itself.
            if (found != requests_.end()) requests_.erase(found);
            lock.unlock();
            return ListOne(context_, account_, path);
        }
        done_.wait(lock, [&] { return found->second.state == State::kDone; });
        FolderListing listing = std::move(found->second.listing);
        requests_.erase(found);
        return listing;
    }

    void Ahead(const std::vector<std::u16string>& paths) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Nearest first: the order of this call ranks every request.
            for (auto& [path, request] : requests_) request.rank = kAheadLimit;
            for (size_t i = 0; i < paths.size(); ++i) {
                auto found = requests_.find(paths[i]);
                if (found != requests_.end()) {
                    found->second.rank = i;
                } else if (requests_.size() < kAheadLimit) {
                    requests_[paths[i]].rank = i;
                }
            }
        }
        wake_.notify_all();
    }

private:
    enum class State { kQueued, kListing, kDone };
    struct Request {
        State state = State::kQueued;
        size_t rank = 0;
        FolderListing listing;
    };

    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            auto next = requests_.end();
            wake_.wait(lock, [&] {
                if (closing_) return true;
                next = requests_.end();
                for (auto it = requests_.begin(); it != requests_.end(); ++it) {
                    if (it->second.state == State::kQueued && (next == requests_.end() || it->second.rank < next->second.rank))
                        next = it;
                }
                return next != requests_.end();
            });
            if (closing_) return;
            next->second.state = State::kListing;
            const std::u16string path = next->first;
            lock.unlock();
            FolderListing listing;
            try {
                // Searches keep priority over the listings ahead too; a stop
                // lets the walk end without waiting for them.
                WaitSearchGate();
                if (!context_.stop_event.IsSet()) listing = ListOne(context_, account_, path);
            } catch (...) {
                listing = FolderListing{};
                listing.code = platform::kErrorNotEnoughMemory;
            }
            lock.lock();
            auto found = requests_.find(path);
            if (found != requests_.end()) {
                found->second.listing = std::move(listing);
                found->second.state = State::kDone;
            }
            done_.notify_all();
        }
    }

    ServiceState& context_;
    StationAccount account_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool closing_ = false;
    std::map<std::u16string, Request> requests_;
    std::vector<platform::Thread> threads_;
};

}  // namespace

std::unique_ptr<FolderLister> CreateFolderLister(ServiceState& context, const std::string& station, int listings) {
    if (listings <= 1) return std::make_unique<SerialLister>(context, station);
    return std::make_unique<AheadLister>(context, station, listings - 1);
}

}  // namespace tovak
