// Low-level files on Windows: CreateFileW with share modes, positional I/O with
// 64-bit offsets, SetEndOfFile, LockFileEx and MoveFileExW.
#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/error.h"
#include "platform/win32/win32_util.h"

namespace platform {

using win32::UniqueHandle;
using win32::Wide;

struct File::Impl {
    UniqueHandle handle;
    bool append = false;
    bool locked = false;
    // The current position is kept here and every transfer names its offset,
    // so the positional forms never disturb it.
    int64_t position = 0;
};

namespace {

// Largest single transfer; ReadFile and WriteFile take 32-bit counts.
constexpr size_t kChunk = 1u << 30;

OVERLAPPED OffsetOf(int64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    overlapped.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return overlapped;
}

DWORD Disposition(FileCreation creation) {
    switch (creation) {
        case FileCreation::kOpenExisting: return OPEN_EXISTING;
        case FileCreation::kOpenAlways: return OPEN_ALWAYS;
        case FileCreation::kCreateAlways: return CREATE_ALWAYS;
        case FileCreation::kCreateNew: return CREATE_NEW;
        case FileCreation::kTruncateExisting: return TRUNCATE_EXISTING;
    }
    return OPEN_EXISTING;
}

// Reads at `offset`; the count read, 0 at the end, -1 on failure.
int64_t ReadAtOffset(HANDLE handle, int64_t offset, void* buffer, size_t size) {
    char* out = static_cast<char*>(buffer);
    int64_t total = 0;
    while (size > 0) {
        DWORD want = static_cast<DWORD>(std::min(size, kChunk));
        DWORD got = 0;
        OVERLAPPED overlapped = OffsetOf(offset + total);
        if (!::ReadFile(handle, out + total, want, &got, &overlapped)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            return total > 0 ? total : -1;
        }
        if (got == 0) break;
        total += got;
        size -= got;
        if (got < want) break;
    }
    return total;
}

// Writes all of `data` at `offset`, or at the end of the file when `offset`
// is negative. Returns the offset just past the last byte written, or -1.
int64_t WriteAtOffset(HANDLE handle, int64_t offset, const void* data, size_t size) {
    const char* in = static_cast<const char*>(data);
    while (size > 0) {
        DWORD want = static_cast<DWORD>(std::min(size, kChunk));
        DWORD put = 0;
        // Offset 0xFFFFFFFF:0xFFFFFFFF writes at the current end of file.
        OVERLAPPED overlapped = offset < 0 ? OffsetOf(-1) : OffsetOf(offset);
        if (!::WriteFile(handle, in, want, &put, &overlapped)) return -1;
        if (put == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return -1;
        }
        if (offset >= 0) offset += put;
        in += put;
        size -= put;
    }
    if (offset < 0) {
        LARGE_INTEGER end{};
        if (!::GetFileSizeEx(handle, &end)) return -1;
        offset = end.QuadPart;
    }
    return offset;
}

}  // namespace

File::File() = default;
File::~File() { Close(); }

File::File(File&& other) noexcept : impl_(std::move(other.impl_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

bool File::Open(const std::string& path, FileAccess access, FileCreation creation,
                unsigned share, bool append, FileReaders /*readers: the folder's rights apply*/) {
    Close();
    DWORD desired = 0;
    if (access != FileAccess::kWrite) desired |= GENERIC_READ;
    if (access != FileAccess::kRead) desired |= GENERIC_WRITE;
    DWORD share_mode = 0;
    if (share & kShareRead) share_mode |= FILE_SHARE_READ;
    if (share & kShareWrite) share_mode |= FILE_SHARE_WRITE;
    if (share & kShareDelete) share_mode |= FILE_SHARE_DELETE;
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), desired, share_mode, nullptr,
                                  Disposition(creation), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    impl_ = std::make_unique<Impl>();
    impl_->handle.Reset(handle);
    impl_->append = append;
    if (creation == FileCreation::kOpenAlways || creation == FileCreation::kCreateAlways)
        ::SetLastError(ERROR_SUCCESS);  // not the "it existed" note of CreateFileW
    return true;
}

void File::Close() {
    if (!impl_) return;
    if (impl_->locked) Unlock();
    impl_.reset();
}

bool File::IsOpen() const { return impl_ != nullptr; }

int64_t File::Read(void* buffer, size_t size) {
    if (!impl_) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    int64_t got = ReadAtOffset(impl_->handle.Get(), impl_->position, buffer, size);
    if (got > 0) impl_->position += got;
    return got;
}

bool File::Write(const void* data, size_t size) {
    if (!impl_) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    int64_t end = WriteAtOffset(impl_->handle.Get(), impl_->append ? -1 : impl_->position, data,
                                size);
    if (end < 0) return false;
    impl_->position = end;
    return true;
}

int64_t File::ReadAt(int64_t offset, void* buffer, size_t size) {
    if (!impl_ || offset < 0) {
        ::SetLastError(impl_ ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_HANDLE);
        return -1;
    }
    return ReadAtOffset(impl_->handle.Get(), offset, buffer, size);
}

bool File::WriteAt(int64_t offset, const void* data, size_t size) {
    if (!impl_ || offset < 0) {
        ::SetLastError(impl_ ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_HANDLE);
        return false;
    }
    return WriteAtOffset(impl_->handle.Get(), offset, data, size) >= 0;
}

bool File::Seek(int64_t offset) {
    if (!impl_ || offset < 0) {
        ::SetLastError(impl_ ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_HANDLE);
        return false;
    }
    impl_->position = offset;
    return true;
}

int64_t File::SeekEnd() {
    int64_t size = Size();
    if (size >= 0) impl_->position = size;
    return size;
}

int64_t File::Position() const { return impl_ ? impl_->position : -1; }

int64_t File::Size() const {
    if (!impl_) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(impl_->handle.Get(), &size)) return -1;
    return size.QuadPart;
}

bool File::Truncate(int64_t size) {
    if (!impl_ || size < 0) {
        ::SetLastError(impl_ ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_HANDLE);
        return false;
    }
    LARGE_INTEGER target{};
    target.QuadPart = size;
    return ::SetFilePointerEx(impl_->handle.Get(), target, nullptr, FILE_BEGIN) &&
           ::SetEndOfFile(impl_->handle.Get());
}

bool File::Flush() {
    // WriteFile hands the data to the system; nothing is buffered here.
    if (!impl_) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

bool File::Sync() {
    if (!impl_) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return ::FlushFileBuffers(impl_->handle.Get());
}

bool File::Lock() {
    if (!impl_) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (impl_->locked) return true;
    OVERLAPPED overlapped = OffsetOf(0);
    if (!::LockFileEx(impl_->handle.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                      &overlapped))
        return false;
    impl_->locked = true;
    return true;
}

bool File::Unlock() {
    if (!impl_) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!impl_->locked) {
        ::SetLastError(ERROR_NOT_LOCKED);
        return false;
    }
    OVERLAPPED overlapped = OffsetOf(0);
    if (!::UnlockFileEx(impl_->handle.Get(), 0, MAXDWORD, MAXDWORD, &overlapped)) return false;
    impl_->locked = false;
    return true;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
    File file;
    if (!file.Open(path, FileAccess::kRead, FileCreation::kOpenExisting)) return false;
    int64_t size = file.Size();
    if (size < 0) return false;
    std::string data(static_cast<size_t>(size), '\0');
    int64_t got = file.ReadAt(0, data.data(), data.size());
    if (got < 0) return false;
    data.resize(static_cast<size_t>(got));
    // The file may have grown since its size was taken.
    char more[4096];
    int64_t offset = got;
    for (;;) {
        int64_t n = file.ReadAt(offset, more, sizeof more);
        if (n < 0) return false;
        if (n == 0) break;
        data.append(more, static_cast<size_t>(n));
        offset += n;
    }
    *out = std::move(data);
    return true;
}

bool ReplaceFileByRename(const std::string& from, const std::string& to) {
    return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool RemoveFile(const std::string& path) { return ::DeleteFileW(Wide(path).c_str()); }

bool FileExists(const std::string& path) {
    DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path) {
    DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateFolder(const std::string& path) {
    if (::CreateDirectoryW(Wide(path).c_str(), nullptr)) return true;
    if (::GetLastError() == ERROR_ALREADY_EXISTS && FolderExists(path)) {
        ::SetLastError(ERROR_SUCCESS);
        return true;
    }
    return false;
}

bool MakeOwnerOnly(const std::string&) { return true; }

char PathSeparator() { return '\\'; }

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    if (last == '\\' || last == '/') return folder + name;
    return folder + '\\' + name;
}

std::string ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return win32::Narrow(buffer.data(), length);
        if (buffer.size() >= 32768) {
            ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFolder() {
    // "." along the executable search path: its first entry is the folder of
    // the running program.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = ::SearchPathW(nullptr, L".", nullptr, static_cast<DWORD>(buffer.size()),
                                     buffer.data(), nullptr);
        if (length == 0) break;
        if (length < buffer.size()) {
            std::wstring found(buffer.data(), length);
            while (found.size() > 3 && (found.back() == L'\\' || found.back() == L'/'))
                found.pop_back();
            return win32::Narrow(found);
        }
        buffer.resize(length + 1);
    }
    // Without a search path answer: the folder of the executable itself.
    std::string path = ExecutablePath();
    size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return {};
    return path.substr(0, slash == 2 ? 3 : slash);
}

}  // namespace platform
