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
    uint64_t generation = 0;
    std::map<uint64_t, GenerationObserver> by_id;  // in registration order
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
    std::lock_guard<std::mutex> lock(observers.mutex);
    observers.by_id.erase(id_);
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

uint64_t LiveDatabaseGeneration() {
    if (g_observers_gone.load()) return 0;
    Observers& observers = TheObservers();
    std::lock_guard<std::mutex> lock(observers.mutex);
    return observers.generation;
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
