// Folder listings on Windows: FindFirstFileW / FindNextFileW; a folder's
// identity from the folder itself.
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

// A junction or symbolic link lists with the folder bit of its target; taken
// as itself it is no folder to enter.
void TakeLinkAsItself(const WIN32_FIND_DATAW& data, Links links, FolderEntry& entry) {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || links != Links::kAsThemselves) return;
    entry.attributes = (entry.attributes & ~static_cast<uint32_t>(kAttributeDirectory)) | kAttributeReparsePoint;
    entry.size = 0;
}

// A folder's identity on its volume (serial number and file index), read
// from the folder itself: a listing does not give it. Left unknown when the
// folder cannot be opened.
void SetFolderIdentity(const std::wstring& path, FolderEntry& entry) {
    if ((entry.attributes & kAttributeDirectory) == 0) return;
    HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(handle, &info)) {
        entry.volume = info.dwVolumeSerialNumber;
        entry.file_id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    ::CloseHandle(handle);
}

std::wstring InFolder(const std::wstring& folder, const wchar_t* name) {
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return path + name;
}

}  // namespace

namespace win32 {

DWORD ListFolderEntries(const std::wstring& folder, const std::function<bool(const WIN32_FIND_DATAW&)>& visit) {
    std::wstring pattern = folder;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    FindHandle find(::FindFirstFileW(pattern.c_str(), &data));
    if (find.get() == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        return code == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : code;
    }
    do {
        if (!visit(data)) break;
    } while (::FindNextFileW(find.get(), &data));
    return ERROR_SUCCESS;
}

}  // namespace win32

bool ListFolder(const std::string& path, const std::function<bool(const FolderEntry&)>& visit) {
    return ListFolder(path, visit, Links::kFollow);
}

bool ListFolder(const std::string& path, const std::function<bool(const FolderEntry&)>& visit, Links links) {
    FolderEntry entry;
    const std::wstring folder = win32::Wide(path);
    const DWORD code = win32::ListFolderEntries(folder, [&](const WIN32_FIND_DATAW& data) {
        entry.name = win32::Narrow(data.cFileName, wcslen(data.cFileName));
        win32::SetEntryDetails(data, entry);
        TakeLinkAsItself(data, links, entry);
        entry.volume = 0;
        entry.file_id = 0;
        if (entry.name != "." && entry.name != "..") SetFolderIdentity(InFolder(folder, data.cFileName), entry);
        return visit(entry);
    });
    ::SetLastError(code);
    return code == ERROR_SUCCESS;
}

bool FindFolderEntry(const std::string& folder, const std::string& name, FolderEntry* entry) {
    return FindFolderEntry(folder, name, entry, Links::kFollow);
}

bool FindFolderEntry(const std::string& folder, const std::string& name, FolderEntry* entry, Links links) {
    if (name.empty() || name.find_first_of("*?/\\") != std::string::npos) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const std::wstring wide_name = win32::Wide(name);
    const std::wstring path = InFolder(win32::Wide(folder), wide_name.c_str());
    WIN32_FIND_DATAW data;
    FindHandle find(::FindFirstFileW(path.c_str(), &data));
    if (find.get() == INVALID_HANDLE_VALUE) return false;
    entry->name = win32::Narrow(data.cFileName, wcslen(data.cFileName));
    win32::SetEntryDetails(data, *entry);
    TakeLinkAsItself(data, links, *entry);
    entry->volume = 0;
    entry->file_id = 0;
    SetFolderIdentity(path, *entry);
    ::SetLastError(ERROR_SUCCESS);
    return true;
}

}  // namespace platform
