// Files of the Windows network read with a person's own account
// (platform/share_reader.h).
//
// The account is a logon for outbound connections only
// (LOGON32_LOGON_NEW_CREDENTIALS): its token is the service's own locally
// and the person's on the network, in a logon session of its own, so the
// server sees the person even where the service (or another person) is
// connected to it already; a second set of credentials to one server through
// WNetAddConnection2 would fail with 1219. The thread impersonates the token
// only while CreateFileW opens the UNC path; the open handle keeps the rights
// it was opened with. The codes are the system's own.
#include <windows.h>

#include <memory>

#include "platform/error.h"
#include "platform/share_reader.h"
#include "platform/win32/win32_util.h"

namespace platform {
namespace {

std::wstring ToNative(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

uint32_t Fail(uint32_t code) {
    ::SetLastError(code);
    return code;
}

class WindowsShareFile : public ShareFile {
public:
    WindowsShareFile(win32::UniqueHandle file, uint64_t size) : file_(std::move(file)), size_(size) {}

    uint64_t Size() const override { return size_; }

    uint32_t ReadAt(uint64_t offset, void* buffer, size_t size, size_t* read) override {
        *read = 0;
        if (size == 0 || offset >= size_) return kErrorSuccess;
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD count = 0;
        const DWORD wanted = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
        if (!ReadFile(file_.Get(), buffer, wanted, &count, &at)) {
            const DWORD code = GetLastError();
            if (code != ERROR_HANDLE_EOF) return Fail(code);
        }
        *read = count;
        return kErrorSuccess;
    }

private:
    win32::UniqueHandle file_;
    uint64_t size_;
};

class WindowsShareReader : public ShareReader {
public:
    uint32_t OpenFile(const std::u16string& path, const ShareAccount& account,
                      std::unique_ptr<ShareFile>* file) override {
        file->reset();
        UncPath target;
        if (const uint32_t code = CheckShareFilePath(path, account, &target)) return code;

        DWORD logon_code = 0;
        const win32::UniqueHandle owned_token = win32::LogonForNetwork(
            ToNative(account.user), ToNative(account.domain), ToNative(account.password), &logon_code);
        if (!owned_token.Valid()) return Fail(logon_code);

        // Beyond MAX_PATH only the "\\?\UNC\" form reaches the file.
        std::wstring native = ToNative(path);
        if (native.size() >= MAX_PATH) native = L"\\\\?\\UNC\\" + native.substr(2);
        win32::UniqueHandle handle;
        DWORD code = 0;
        {
            const win32::Impersonation as_person(owned_token.Get());
            if (!as_person.Active()) return Fail(GetLastError());
            handle = win32::UniqueHandle(CreateFileW(native.c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!handle.Valid()) code = GetLastError();
        }
        if (!handle.Valid()) return Fail(code);
        BY_HANDLE_FILE_INFORMATION info = {};
        if (!GetFileInformationByHandle(handle.Get(), &info)) return Fail(GetLastError());
        // Without backup semantics a folder does not open (5); should a
        // server hand one out all the same, it is no file to read.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(kErrorAccessDenied);
        const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        *file = std::make_unique<WindowsShareFile>(std::move(handle), size);
        return kErrorSuccess;
    }
};

}  // namespace

std::unique_ptr<ShareReader> CreateLanShareReader(const LanOptions& options) {
    if (options.smb_port != 0) return nullptr;
    return std::make_unique<WindowsShareReader>();
}

}  // namespace platform
