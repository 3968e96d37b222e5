#include "scanning/folder_lister.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/profile.h"
#include "base/search_gate.h"
#include "base/service_state.h"
#include "base/settings_schema.h"
#include "platform/error.h"
#include "platform/file.h"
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
        if (found == requests_.end() || found->second.state == State::kQueued) {
            // Nobody lists it yet: it is the next listing of the threads (so
            // that no more than their number are ever in flight).
            if (threads_.empty()) {
                if (found != requests_.end()) requests_.erase(found);
                lock.unlock();
                return ListOne(context_, account_, path);
            }
            found = requests_.try_emplace(path).first;
            found->second.rank = 0;
            found->second.taken = true;
            wake_.notify_all();
        }
        done_.wait(lock, [&] { return found->second.state == State::kDone; });
        FolderListing listing = std::move(found->second.listing);
        requests_.erase(found);
        // The walk goes on with this folder's subfolders: they come first
        // among its next folders until it names them itself.
        auto place = std::find(walk_next_.begin(), walk_next_.end(), path);
        if (place != walk_next_.end()) {
            place = walk_next_.erase(place);
        } else {
            place = walk_next_.begin();
        }
        std::vector<std::u16string> below;
        for (const auto& [sub, id] : Subfolders(path, listing)) below.push_back(sub);
        walk_next_.insert(place, below.begin(), below.end());
        Rerank();
        wake_.notify_all();
        lock.unlock();
        // A listing skipped because the service stops is made by the walk,
        // which looks at the stop itself.
        if (!listing.listed && listing.code == 0) return ListOne(context_, account_, path);
        return listing;
    }

    void Ahead(const std::vector<std::u16string>& paths) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            walk_next_ = paths;
            Rerank();
        }
        wake_.notify_all();
    }

private:
    // The most listings held at a time, done ones waiting for the walk
    // included.
    static constexpr size_t kHeldLimit = 4 * kAheadLimit;
    enum class State { kQueued, kListing, kDone };
    struct Request {
        State state = State::kQueued;
        size_t rank = 0;
        bool taken = false;  // the walk waits for it
        FolderListing listing;
    };

    // The folders the walk will take next, nearest first, as far as they are
    // known: each folder of the walk's list, and after a folder whose
    // listing is done its subfolders (and theirs), which a walk in depth
    // takes right after it. So a folder's subfolders are listed ahead
    // before the walk reaches them, not one after another as it goes down.
    std::vector<std::u16string> WalkOrder() const {
        std::vector<std::u16string> order;
        std::vector<platform::NetFileId> chain;
        for (const std::u16string& path : walk_next_) {
            if (order.size() >= kAheadLimit) break;
            Expand(path, &chain, &order);
        }
        return order;
    }
    void Expand(const std::u16string& path, std::vector<platform::NetFileId>* chain,
                std::vector<std::u16string>* order) const {
        order->push_back(path);
        const auto found = requests_.find(path);
        if (found == requests_.end() || found->second.state != State::kDone) return;
        for (const auto& [sub, id] : Subfolders(path, found->second.listing)) {
            if (order->size() >= kAheadLimit) return;
            // Not down a link back into the chain (the walk will not enter it).
            bool loop = false;
            for (const platform::NetFileId& above : *chain) {
                loop = loop || (id.Known() && above.volume_id == id.volume_id && above.file_id == id.file_id);
            }
            if (loop) continue;
            chain->push_back(id);
            Expand(sub, chain, order);
            chain->pop_back();
        }
    }
    // The subfolders of a listed folder, in listing order, with their
    // identities.
    static std::vector<std::pair<std::u16string, platform::NetFileId>> Subfolders(const std::u16string& path,
                                                                                  const FolderListing& listing) {
        std::vector<std::pair<std::u16string, platform::NetFileId>> subfolders;
        if (!listing.listed) return subfolders;
        for (const platform::NetFolderEntry& entry : listing.entries) {
            if ((entry.attributes & platform::kAttributeDirectory) == 0 || entry.name == u"." || entry.name == u"..") {
                continue;
            }
            subfolders.emplace_back(SubfolderPath(path, entry.name), platform::NetFileId{entry.volume_id, entry.file_id});
        }
        return subfolders;
    }

    // Ranks the requests by the walk's order; called with the lock held.
    void Rerank() {
        const std::vector<std::u16string> order = WalkOrder();
        std::map<std::u16string, size_t> rank_of;
        for (size_t i = 0; i < order.size(); ++i) rank_of.emplace(order[i], i);
        // A request not begun that is no longer among the next folders
        // gives its place up (the walk lists it itself, or it is asked again
        // once it is near); listings in flight or done are kept for the walk
        // to take, unless the held ones fill every place.
        const bool full = requests_.size() >= kHeldLimit;
        size_t pending = 0;
        for (auto it = requests_.begin(); it != requests_.end();) {
            const auto near = rank_of.find(it->first);
            const bool far = near == rank_of.end() && !it->second.taken;
            if (far && (it->second.state == State::kQueued || (full && it->second.state == State::kDone))) {
                it = requests_.erase(it);
                continue;
            }
            it->second.rank = it->second.taken ? 0 : far ? kAheadLimit : near->second;
            if (it->second.state != State::kDone) ++pending;
            ++it;
        }
        // At most kAheadLimit listings wait or run; done listings do not
        // hold a place (a walk gone down a deep folder still lists its next
        // folders ahead while the listings of the folders after it wait).
        for (size_t i = 0; i < order.size() && pending < kAheadLimit && requests_.size() < kHeldLimit; ++i) {
            if (requests_.count(order[i]) != 0) continue;
            requests_[order[i]].rank = i;
            ++pending;
        }
    }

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
                // Its subfolders are now known: they come next.
                Rerank();
            }
            done_.notify_all();
            wake_.notify_all();
        }
    }

    ServiceState& context_;
    StationAccount account_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool closing_ = false;
    std::map<std::u16string, Request> requests_;
    std::vector<std::u16string> walk_next_;  // as the walk last gave them
    std::vector<platform::Thread> threads_;
};

}  // namespace

std::u16string SubfolderPath(const std::u16string& folder, const std::u16string& name) {
    // A "\" inside a name would split the path: it is written as "/", which
    // no name can hold.
    std::u16string part = name;
    std::replace(part.begin(), part.end(), u'\\', u'/');
    return folder + u"\\" + part;
}

std::unique_ptr<FolderLister> CreateFolderLister(ServiceState& context, const std::string& station, int listings) {
    if (listings <= 1) return std::make_unique<SerialLister>(context, station);
    return std::make_unique<AheadLister>(context, station, listings);
}

}  // namespace tovak
