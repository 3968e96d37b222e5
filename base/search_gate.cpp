#include "base/search_gate.h"

#include <atomic>
#include <mutex>

#include "platform/clock.h"

namespace tovak {
namespace {

struct Gate {
    std::mutex lock;
    std::atomic<int> count{0};
    platform::Event open{true, true};
    std::atomic<uint32_t> work_ms{SearchGateSlices{}.work_ms};
    std::atomic<uint32_t> pause_ms{SearchGateSlices{}.pause_ms};
};

Gate& TheGate() {
    static Gate gate;
    return gate;
}

// Per scanning thread: when its current work slice began (0: no slice yet).
thread_local int64_t t_slice_start = 0;
thread_local uint64_t t_pauses = 0;

}  // namespace

void BeginSearch() {
    Gate& gate = TheGate();
    std::lock_guard<std::mutex> lock(gate.lock);
    if (gate.count.fetch_add(1) == 0) gate.open.Reset();
}

void EndSearch() {
    Gate& gate = TheGate();
    std::lock_guard<std::mutex> lock(gate.lock);
    const int count = gate.count.load();
    if (count > 0) {
        gate.count.store(count - 1);
        if (count == 1) gate.open.Set();
    }
}

void WaitSearchGate() {
    Gate& gate = TheGate();
    if (gate.count.load(std::memory_order_relaxed) == 0) {
        t_slice_start = 0;
        return;
    }
    const int64_t now = platform::MonotonicMs();
    if (t_slice_start == 0) t_slice_start = now;
    if (now - t_slice_start < static_cast<int64_t>(gate.work_ms.load())) return;
    ++t_pauses;
    gate.open.Wait(gate.pause_ms.load());
    t_slice_start = platform::MonotonicMs();
}

bool WaitSearchGate(uint32_t timeout_ms) { return TheGate().open.Wait(timeout_ms); }

int SearchesInProgress() { return TheGate().count.load(); }

void SetSearchGateSlices(SearchGateSlices slices) {
    TheGate().work_ms = slices.work_ms;
    TheGate().pause_ms = slices.pause_ms;
}

uint64_t SearchGatePauses() { return t_pauses; }

}  // namespace tovak
