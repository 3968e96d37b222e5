// What the machine offers the service: its physical memory.
#pragma once

#include <cstdint>

namespace platform {

// The machine's physical memory in bytes; 0 when the system does not tell.
uint64_t PhysicalMemoryBytes();

}  // namespace platform
