// Secure random bytes from the system's preferred generator.
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace platform {

bool SecureRandom(void* buffer, size_t size) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ULONG chunk = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
        NTSTATUS status = ::BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            ::SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
        out += chunk;
        size -= chunk;
    }
    return true;
}

}  // namespace platform
