// Helpers shared by the Windows units of the platform layer: wide strings for
// the W functions and owners for kernel handles.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace platform::win32 {

// UTF-8 to the UTF-16 the W functions take (wchar_t is 16 bits on Windows).
std::wstring Wide(const std::string& utf8);
// UTF-16 from the W functions back to UTF-8.
std::string Narrow(const wchar_t* text, size_t length);
inline std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

// A FILETIME as one 64-bit value (100-nanosecond intervals since 1601, UTC).
inline int64_t FileTimeValue(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}
// The 64-bit size of a listed entry from its two 32-bit halves.
inline uint64_t FindDataSize(const WIN32_FIND_DATAW& data) {
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Copies the attributes, the three times and the size of a listed entry into
// any entry type with those members.
template <typename Entry>
void SetEntryDetails(const WIN32_FIND_DATAW& data, Entry& entry) {
    entry.attributes = data.dwFileAttributes;
    entry.creation_time = FileTimeValue(data.ftCreationTime);
    entry.last_access_time = FileTimeValue(data.ftLastAccessTime);
    entry.last_write_time = FileTimeValue(data.ftLastWriteTime);
    entry.size = FindDataSize(data);
}

// Lists the folder `folder` with FindFirstFileW / FindNextFileW, calling
// `visit` for every entry until it returns false. Returns 0, or the system's
// code of starting the listing. A folder without any entry (a volume or share
// root has no "." either) answers "file not found": that is an empty listing.
DWORD ListFolderEntries(const std::wstring& folder, const std::function<bool(const WIN32_FIND_DATAW&)>& visit);

// Owns a kernel handle; INVALID_HANDLE_VALUE and null both mean none.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void Reset(HANDLE handle = nullptr) {
        if (Valid()) {
            // Closing must not disturb the caller's last error.
            DWORD saved = ::GetLastError();
            ::CloseHandle(handle_);
            ::SetLastError(saved);
        }
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// A logon for outbound connections only (LOGON32_LOGON_NEW_CREDENTIALS):
// its token is the service's own locally and the account's on the network,
// in a logon session of its own, so a server sees the account even where
// the service is connected to it already (a second set of credentials to one
// server through WNetAddConnection2 fails with 1219). An empty domain is
// none. The copy of the password is wiped. No handle, and the system's code
// in *code, when the logon fails.
inline UniqueHandle LogonForNetwork(const std::wstring& user, const std::wstring& domain, std::wstring password,
                                    DWORD* code) {
    HANDLE token = nullptr;
    const BOOL logged_on = ::LogonUserW(user.c_str(), domain.empty() ? nullptr : domain.c_str(), password.c_str(),
                                        LOGON32_LOGON_NEW_CREDENTIALS, LOGON32_PROVIDER_WINNT50, &token);
    *code = logged_on ? ERROR_SUCCESS : ::GetLastError();
    ::SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    if (!logged_on && *code == ERROR_SUCCESS) *code = ERROR_LOGON_FAILURE;
    return UniqueHandle(logged_on ? token : nullptr);
}

// Impersonates `token` on this thread until destroyed.
class Impersonation {
public:
    explicit Impersonation(HANDLE token) : active_(::ImpersonateLoggedOnUser(token) != FALSE) {}
    ~Impersonation() {
        if (active_) ::RevertToSelf();
    }
    Impersonation(const Impersonation&) = delete;
    Impersonation& operator=(const Impersonation&) = delete;
    bool Active() const { return active_; }

private:
    bool active_;
};

}  // namespace platform::win32
