// Folder listings on Windows: FindFirstFileW / FindNextFileW.
#include <windows.h>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/win32/win32_util.h"

namespace platform {
namespace {

class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    ~FindHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

int64_t FileTimeOf(const FILETIME& t) {
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

bool ListFolder(const std::string& path, const std::function<bool(const FolderEntry&)>& visit) {
    std::wstring pattern = win32::Wide(path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    FindHandle find(::FindFirstFileW(pattern.c_str(), &data));
    if (find.get() == INVALID_HANDLE_VALUE) {
        // A folder without any entry (a volume or share root has no "."
        // either) answers "file not found": that is an empty listing.
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
            ::SetLastError(ERROR_SUCCESS);
            return true;
        }
        return false;
    }
    FolderEntry entry;
    do {
        entry.name = win32::Narrow(data.cFileName, wcslen(data.cFileName));
        entry.attributes = data.dwFileAttributes;
        entry.creation_time = FileTimeOf(data.ftCreationTime);
        entry.last_access_time = FileTimeOf(data.ftLastAccessTime);
        entry.last_write_time = FileTimeOf(data.ftLastWriteTime);
        entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        if (!visit(entry)) break;
    } while (::FindNextFileW(find.get(), &data));
    ::SetLastError(ERROR_SUCCESS);
    return true;
}

bool FindFolderEntry(const std::string& folder, const std::string& name, FolderEntry* entry) {
    if (name.empty() || name.find_first_of("*?/\\") != std::string::npos) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::wstring path = win32::Wide(folder);
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += win32::Wide(name);
    WIN32_FIND_DATAW data;
    FindHandle find(::FindFirstFileW(path.c_str(), &data));
    if (find.get() == INVALID_HANDLE_VALUE) return false;
    entry->name = win32::Narrow(data.cFileName, wcslen(data.cFileName));
    entry->attributes = data.dwFileAttributes;
    entry->creation_time = FileTimeOf(data.ftCreationTime);
    entry->last_access_time = FileTimeOf(data.ftLastAccessTime);
    entry->last_write_time = FileTimeOf(data.ftLastWriteTime);
    entry->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    ::SetLastError(ERROR_SUCCESS);
    return true;
}

}  // namespace platform
