// Password hashes on Windows: PBKDF2 with HMAC-SHA-256 from BCrypt.
#include "platform/password_hash.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <cstdlib>
#include <semaphore>
#include <string_view>

#include "platform/random.h"

namespace platform {
namespace {

constexpr ULONGLONG kIterations = 600000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr std::string_view kPrefix = "$pbkdf2-sha256$";

std::counting_semaphore<4>& HashSlots() {
    static std::counting_semaphore<4> slots(4);
    return slots;
}

std::string Hex(const unsigned char* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

bool FromHex(std::string_view hex, std::string* bytes) {
    if (hex.empty() || hex.size() % 2 != 0) return false;
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (char c : hex.substr(i, 2)) {
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + digit;
        }
        *bytes += static_cast<char>(value);
    }
    return true;
}

// PBKDF2-HMAC-SHA-256 of `plain` with `salt`, `iterations` rounds.
bool Derive(const std::string& plain, const std::string& salt, ULONGLONG iterations, unsigned char* out) {
    HashSlots().acquire();
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    NTSTATUS status = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (status >= 0) {
        status = ::BCryptDeriveKeyPBKDF2(
            algorithm, reinterpret_cast<PUCHAR>(const_cast<char*>(plain.data())), static_cast<ULONG>(plain.size()),
            reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data())), static_cast<ULONG>(salt.size()), iterations, out,
            static_cast<ULONG>(kHashBytes), 0);
        ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    HashSlots().release();
    if (status < 0) {
        ::SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

}  // namespace

bool HashPassword(const std::string& plain, std::string* hash) {
    unsigned char salt[kSaltBytes];
    if (!SecureRandom(salt, sizeof salt)) return false;
    unsigned char derived[kHashBytes];
    if (!Derive(plain, std::string(reinterpret_cast<char*>(salt), sizeof salt), kIterations, derived)) return false;
    *hash = std::string(kPrefix) + std::to_string(kIterations) + "$" + Hex(salt, sizeof salt) + "$" +
            Hex(derived, sizeof derived);
    ::SecureZeroMemory(derived, sizeof derived);
    return true;
}

bool VerifyPassword(const std::string& plain, const std::string& hash) {
    std::string_view text = hash;
    if (text.substr(0, kPrefix.size()) != kPrefix) return false;
    text.remove_prefix(kPrefix.size());
    const size_t first = text.find('$');
    const size_t second = first == std::string_view::npos ? first : text.find('$', first + 1);
    if (second == std::string_view::npos || first == 0 || first > 9) return false;
    ULONGLONG iterations = 0;
    for (char c : text.substr(0, first)) {
        if (c < '0' || c > '9') return false;
        iterations = iterations * 10 + static_cast<ULONGLONG>(c - '0');
    }
    std::string salt, expected;
    if (iterations == 0 || !FromHex(text.substr(first + 1, second - first - 1), &salt) ||
        !FromHex(text.substr(second + 1), &expected) || expected.size() != kHashBytes) {
        return false;
    }
    unsigned char derived[kHashBytes];
    if (!Derive(plain, salt, iterations, derived)) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < kHashBytes; ++i) difference |= derived[i] ^ static_cast<unsigned char>(expected[i]);
    ::SecureZeroMemory(derived, sizeof derived);
    return difference == 0;
}

}  // namespace platform
