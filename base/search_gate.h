// The search gate: open while no search page is being built. The scan calls
// its checkpoint between entries so that searches keep priority over
// scanning, yet a scan progresses however busy the search page is: while
// searches run, a scanning thread works for a slice (40 ms) and then pauses
// for at most another slice (10 ms) or until the gate opens, whichever is
// first. An open gate costs a checkpoint nothing but a look at a counter.
#pragma once

#include <cstdint>

#include "platform/sync.h"

namespace tovak {

void BeginSearch();
void EndSearch();

// The scan's checkpoint, per scanning thread: returns at once while the gate
// is open or while the thread's work slice lasts; otherwise waits for the
// gate at most the pause slice. Never waits longer than the pause slice.
void WaitSearchGate();
// Waits until no search page is being built (or `timeout_ms` passed); true
// when the gate is open.
bool WaitSearchGate(uint32_t timeout_ms);
int SearchesInProgress();

struct SearchGateSlices {
    uint32_t work_ms = 40;
    uint32_t pause_ms = 10;
};
// The slices of the checkpoint (tests); the defaults above otherwise.
void SetSearchGateSlices(SearchGateSlices slices);
// How often the calling thread's checkpoints have paused.
uint64_t SearchGatePauses();

}  // namespace tovak
