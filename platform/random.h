#pragma once

#include <cstddef>

namespace platform {

// Fills `buffer` with cryptographically secure random bytes.
bool SecureRandom(void* buffer, size_t size);

}  // namespace platform
