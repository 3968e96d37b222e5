// The search gate: open while no search page is being built. The scan waits
// on it at its checkpoints so that searches keep priority over scanning.
#pragma once

#include <cstdint>

#include "platform/sync.h"

namespace tovak {

void BeginSearch();
void EndSearch();
// Waits until no search page is being built (or `timeout_ms` passed); true
// when the gate is open.
bool WaitSearchGate(uint32_t timeout_ms = platform::kInfinite);
int SearchesInProgress();

}  // namespace tovak
