// Stored secrets on Linux: XChaCha20-Poly1305 (libsodium) with a machine key
// kept in a file readable by its owner only. The protected form is the nonce
// followed by the ciphertext with its authentication tag.
#include "platform/protect.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

#include "platform/error.h"
#include "platform/file.h"

namespace platform {
namespace {

std::mutex g_key_mutex;
std::string g_key_path;

std::string KeyPath() {
    if (!g_key_path.empty()) return g_key_path;
    if (const char* env = std::getenv("TOVAK_MACHINE_KEY")) return env;
    return "/etc/tovak/machine.key";
}

// Loads the machine key, creating it (and its folder) on first use.
bool LoadKey(unsigned char key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES]) {
    std::lock_guard<std::mutex> lock(g_key_mutex);
    if (sodium_init() < 0) {
        SetLastError(kErrorNotSupported);
        return false;
    }
    const std::string path = KeyPath();
    std::string bytes;
    if (ReadWholeFile(path, &bytes)) {
        if (bytes.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) {
            SetLastError(kErrorInvalidData);
            return false;
        }
        std::copy(bytes.begin(), bytes.end(), key);
        return true;
    }
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) CreateFolder(path.substr(0, slash));
    crypto_aead_xchacha20poly1305_ietf_keygen(key);
    // Created under a temporary name with owner-only rights, then linked in
    // place, so two first users cannot both write a key.
    const std::string temp = path + ".new";
    File file;
    if (!file.Open(temp, FileAccess::kWrite, FileCreation::kCreateAlways, kShareAll, false, FileReaders::kOwnerOnly)) {
        return false;
    }
    if (!MakeOwnerOnly(temp) || !file.Write(key, crypto_aead_xchacha20poly1305_ietf_KEYBYTES) || !file.Sync()) {
        file.Close();
        RemoveFile(temp);
        return false;
    }
    file.Close();
    if (!ReplaceFileByRename(temp, path)) return false;
    return true;
}

}  // namespace

void SetMachineKeyPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_key_mutex);
    g_key_path = path;
}

bool ProtectSecret(const std::string& plain, std::string* protected_bytes) {
    unsigned char key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
    if (!LoadKey(key)) return false;
    std::string out(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() +
                        crypto_aead_xchacha20poly1305_ietf_ABYTES,
                    '\0');
    unsigned char* nonce = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long cipher_len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &cipher_len,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nullptr, 0, nullptr, nonce, key);
    sodium_memzero(key, sizeof key);
    out.resize(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + cipher_len);
    *protected_bytes = std::move(out);
    return true;
}

bool UnprotectSecret(const std::string& protected_bytes, std::string* plain) {
    if (protected_bytes.size() < crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES) {
        SetLastError(kErrorInvalidData);
        return false;
    }
    unsigned char key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
    if (!LoadKey(key)) return false;
    const unsigned char* nonce = reinterpret_cast<const unsigned char*>(protected_bytes.data());
    const size_t cipher_len = protected_bytes.size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    std::string out(cipher_len, '\0');
    unsigned long long plain_len = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(out.data()), &plain_len, nullptr,
        nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, cipher_len, nullptr, 0, nonce, key);
    sodium_memzero(key, sizeof key);
    if (rc != 0) {
        SetLastError(kErrorInvalidData);
        return false;
    }
    out.resize(plain_len);
    *plain = std::move(out);
    return true;
}

}  // namespace platform
