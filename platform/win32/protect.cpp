// Stored secrets on Windows: the data protection service in machine scope.
#include "platform/protect.h"

#include <windows.h>
#include <dpapi.h>

#include <memory>

namespace platform {

namespace {

struct LocalFreeDeleter {
    void operator()(BYTE* data) const { ::LocalFree(data); }
};
using LocalBytes = std::unique_ptr<BYTE, LocalFreeDeleter>;

DATA_BLOB BlobOf(const std::string& bytes) {
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

}  // namespace

bool ProtectSecret(const std::string& plain, std::string* protected_bytes) {
    DATA_BLOB in = BlobOf(plain);
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, L"", nullptr, nullptr, nullptr,
                            CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    LocalBytes owner(out.pbData);
    protected_bytes->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    return true;
}

bool UnprotectSecret(const std::string& protected_bytes, std::string* plain) {
    DATA_BLOB in = BlobOf(protected_bytes);
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                              CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    LocalBytes owner(out.pbData);
    plain->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    return true;
}

void SetMachineKeyPath(const std::string&) {}

}  // namespace platform
