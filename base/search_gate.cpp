/*
 * Counts overlapping searches: the first BeginSearch closes the event and the last EndSearch opens
 * it, both under the mutex so that count and event agree. Each BeginSearch needs its EndSearch, or
 * the gate stays closed.
 */
#include "base/search_gate.h"

#include <mutex>

namespace tovak {
namespace {

struct Gate {
    std::mutex lock;
    int count = 0;
    platform::Event open{true, true};
};

Gate& TheGate() {
    static Gate gate;
    return gate;
}

}  // namespace

void BeginSearch() {
    Gate& gate = TheGate();
    std::lock_guard<std::mutex> lock(gate.lock);
    if (++gate.count == 1) gate.open.Reset();
}

void EndSearch() {
    Gate& gate = TheGate();
    std::lock_guard<std::mutex> lock(gate.lock);
    if (gate.count > 0 && --gate.count == 0) gate.open.Set();
}

bool WaitSearchGate(uint32_t timeout_ms) { return TheGate().open.Wait(timeout_ms); }

int SearchesInProgress() {
    Gate& gate = TheGate();
    std::lock_guard<std::mutex> lock(gate.lock);
    return gate.count;
}

}  // namespace tovak
