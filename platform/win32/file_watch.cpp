// ReadDirectoryChangesW behind FileChangeWatch: one overlapped read of the
// file's folder is always outstanding; the system keeps the changes that come
// between two reads, and a completed read is looked at without waiting.
#include "platform/file_watch.h"

#include <windows.h>

#include <cstdint>

#include "platform/error.h"
#include "platform/win32/win32_util.h"

namespace platform {

struct FileChangeWatch::Impl {
    win32::UniqueHandle folder;
    win32::UniqueHandle event;
    OVERLAPPED overlapped{};
    bool pending = false;
    std::wstring name;
    alignas(DWORD) unsigned char buffer[16384];

    ~Impl() { Cancel(); }

    void Cancel() {
        if (!pending) return;
        CancelIoEx(folder.Get(), &overlapped);
        DWORD bytes = 0;
        GetOverlappedResult(folder.Get(), &overlapped, &bytes, TRUE);
        pending = false;
    }

    bool Issue() {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.Get();
        const DWORD filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                             FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                             FILE_NOTIFY_CHANGE_CREATION;
        if (!ReadDirectoryChangesW(folder.Get(), buffer, sizeof buffer, FALSE, filter, nullptr,
                                   &overlapped, nullptr)) {
            return false;
        }
        pending = true;
        return true;
    }

    // Whether a completed read names the file (or lost track of changes).
    bool NamesFile(DWORD bytes) const {
        if (bytes == 0) return true;  // the system's buffer overflowed
        DWORD at = 0;
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + at);
            const int length = static_cast<int>(info->FileNameLength / sizeof(wchar_t));
            if (CompareStringOrdinal(info->FileName, length, name.c_str(),
                                     static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
                return true;
            }
            if (info->NextEntryOffset == 0) return false;
            at += info->NextEntryOffset;
            if (at >= bytes) return false;
        }
    }
};

FileChangeWatch::FileChangeWatch() : impl_(std::make_unique<Impl>()) {}
FileChangeWatch::~FileChangeWatch() = default;

bool FileChangeWatch::Start(const std::string& path) {
    impl_->Cancel();
    impl_->folder.Reset();
    const size_t slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    impl_->name = win32::Wide(slash == std::string::npos ? path : path.substr(slash + 1));
    win32::UniqueHandle handle(CreateFileW(win32::Wide(folder).c_str(), FILE_LIST_DIRECTORY,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                                           nullptr));
    if (!handle.Valid()) return false;
    if (!impl_->event.Valid()) {
        impl_->event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!impl_->event.Valid()) return false;
    }
    impl_->folder = std::move(handle);
    if (!impl_->Issue()) {
        const DWORD error = ::GetLastError();
        impl_->folder.Reset();
        ::SetLastError(error);
        return false;
    }
    return true;
}

bool FileChangeWatch::Watching() const { return impl_->folder.Valid(); }

bool FileChangeWatch::TakeChanges() {
    if (!impl_->folder.Valid()) return true;
    bool changed = false;
    // Changes that came while no read was outstanding are delivered at once
    // by the next read: look again until none is waiting.
    for (int round = 0; round < 64; ++round) {
        if (!impl_->pending && !impl_->Issue()) return true;
        DWORD bytes = 0;
        if (!GetOverlappedResult(impl_->folder.Get(), &impl_->overlapped, &bytes, FALSE)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_INCOMPLETE) return changed;
            impl_->pending = false;
            if (error == ERROR_NOTIFY_ENUM_DIR) {
                changed = true;  // overflow: the changes are lost
                continue;
            }
            return true;
        }
        impl_->pending = false;
        if (impl_->NamesFile(bytes)) changed = true;
    }
    return true;
}

}  // namespace platform
