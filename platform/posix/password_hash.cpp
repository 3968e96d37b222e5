// Password hashes on Linux: Argon2id through libsodium's crypto_pwhash_str.
#include "platform/password_hash.h"

#include <sodium.h>

#include <semaphore>

#include "platform/error.h"

namespace platform {
namespace {

// Hashes and checks passwords with libsodium. The hash text carries its own salt and cost
// settings, so checking needs nothing but that text. Both functions initialise the library first
// and then hold a Slot during the computation, which makes them share one memory limit.
constexpr unsigned long long kPasses = 3;
constexpr size_t kMemoryBytes = 32u << 20;

// At most four hashes at once: 128 MiB however many log-ins arrive.
std::counting_semaphore<4>& HashSlots() {
    static std::counting_semaphore<4> slots(4);
    return slots;
}

struct Slot {
    Slot() { HashSlots().acquire(); }
    ~Slot() { HashSlots().release(); }
};

}  // namespace

bool HashPassword(const std::string& plain, std::string* hash) {
    if (sodium_init() < 0) {
        SetLastError(kErrorNotSupported);
        return false;
    }
    char text[crypto_pwhash_STRBYTES];
    Slot slot;
    if (crypto_pwhash_str(text, plain.data(), plain.size(), kPasses, kMemoryBytes) != 0) {
        SetLastError(kErrorNotEnoughMemory);
        return false;
    }
    *hash = text;
    return true;
}

bool VerifyPassword(const std::string& plain, const std::string& hash) {
    // A valid hash fits in crypto_pwhash_STRBYTES with its terminator; longer ones are refused
    // before waiting for a slot.
    if (sodium_init() < 0 || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    Slot slot;
    return crypto_pwhash_str_verify(hash.c_str(), plain.data(), plain.size()) == 0;
}

}  // namespace platform
