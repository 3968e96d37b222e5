#include "database/database_generation.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace tovak {

namespace {

// Set when the observers' table is destroyed at the end of the process:
// a subscription destroyed later (one held by a static object made before
// the table) has nothing left to remove. Trivially destructible, so it can
// be read at any time.
std::atomic<bool> g_observers_gone{false};

struct Observers {
    ~Observers() { g_observers_gone = true; }

    // Held while observers run, so that a removed observer is never called
    // after its removal returned.
    std::mutex mutex;
    uint64_t next_id = 1;
    std::atomic<uint64_t> generation{0};  // changed under `mutex`
    std::map<uint64_t, GenerationObserver> by_id;  // in registration order
    // Held while preparers run (apart from `mutex`, since they take their
    // time and the live generation is read meanwhile); taken before `mutex`.
    std::mutex prepare_mutex;
    std::map<uint64_t, GenerationPreparer> preparers;  // ids from next_id as well
};

Observers& TheObservers() {
    static Observers observers;
    return observers;
}

}  // namespace

GenerationSubscription& GenerationSubscription::operator=(GenerationSubscription&& other) noexcept {
    if (this != &other) {
        Reset();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void GenerationSubscription::Reset() {
    if (id_ == 0) return;
    if (g_observers_gone.load()) {
        id_ = 0;
        return;
    }
    Observers& observers = TheObservers();
    std::lock_guard<std::mutex> preparing(observers.prepare_mutex);
    std::lock_guard<std::mutex> lock(observers.mutex);
    observers.by_id.erase(id_);
    observers.preparers.erase(id_);
    id_ = 0;
}

GenerationSubscription ObserveDatabaseGenerations(GenerationObserver observer) {
    if (g_observers_gone.load()) return GenerationSubscription();
    Observers& observers = TheObservers();
    std::lock_guard<std::mutex> lock(observers.mutex);
    const uint64_t id = observers.next_id++;
    observers.by_id.emplace(id, std::move(observer));
    return GenerationSubscription(id);
}

GenerationSubscription PrepareDatabaseGenerations(GenerationPreparer preparer) {
    if (g_observers_gone.load()) return GenerationSubscription();
    Observers& observers = TheObservers();
    std::lock_guard<std::mutex> preparing(observers.prepare_mutex);
    std::lock_guard<std::mutex> lock(observers.mutex);
    const uint64_t id = observers.next_id++;
    observers.preparers.emplace(id, std::move(preparer));
    return GenerationSubscription(id);
}

void PrepareDatabaseGeneration(const std::string& folder, FileDatabase& pending) {
    if (g_observers_gone.load()) return;
    Observers& observers = TheObservers();
    std::lock_guard<std::mutex> preparing(observers.prepare_mutex);
    for (const auto& [id, preparer] : observers.preparers) {
        if (preparer) preparer(folder, pending);
    }
}

uint64_t LiveDatabaseGeneration() {
    if (g_observers_gone.load()) return 0;
    return TheObservers().generation.load();
}

void PublishDatabaseGeneration(const std::string& folder) {
    if (g_observers_gone.load()) return;
    Observers& observers = TheObservers();
    std::lock_guard<std::mutex> lock(observers.mutex);
    const uint64_t generation = ++observers.generation;
    for (const auto& [id, observer] : observers.by_id) {
        if (observer) observer(generation, folder);
    }
}

}  // namespace tovak
