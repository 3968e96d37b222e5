// Read-only whole-file views with file mappings.
#include <windows.h>

#include <algorithm>

#include "platform/file.h"
#include "platform/win32/win32_util.h"

namespace platform {

using win32::UniqueHandle;
using win32::Wide;

struct FileView::Impl {
    const void* data = nullptr;
    int64_t size = 0;

    ~Impl() {
        if (data != nullptr) ::UnmapViewOfFile(data);
    }
};

namespace {

// Asks the system to bring a whole view in at once (PrefetchVirtualMemory,
// Windows 8 and later; looked up so that the program still starts on older
// systems). Only a hint: nothing changes when it is missing or fails.
void PrefetchAll(const void* data, SIZE_T size) {
    struct MemoryRange {
        PVOID address;
        SIZE_T bytes;
    };
    using PrefetchFunction = BOOL(WINAPI*)(HANDLE, ULONG_PTR, MemoryRange*, ULONG);
    static const PrefetchFunction prefetch = [] {
        HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        FARPROC found = kernel != nullptr ? ::GetProcAddress(kernel, "PrefetchVirtualMemory") : nullptr;
        return reinterpret_cast<PrefetchFunction>(reinterpret_cast<void*>(found));
    }();
    if (prefetch == nullptr) return;
    MemoryRange range{const_cast<void*>(data), size};
    prefetch(::GetCurrentProcess(), 1, &range, 0);
}

}  // namespace

FileView::FileView() = default;
FileView::~FileView() = default;
FileView::FileView(FileView&& other) noexcept = default;
FileView& FileView::operator=(FileView&& other) noexcept = default;

bool FileView::Map(const std::string& path, bool read_all) {
    Unmap();
    UniqueHandle file(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr));
    if (!file.Valid()) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size)) return false;
    auto view = std::make_unique<Impl>();
    view->size = size.QuadPart;
    if (view->size > 0) {
        UniqueHandle mapping(::CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
        if (!mapping.Valid()) return false;
        view->data = ::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
        if (view->data == nullptr) return false;
        if (read_all) PrefetchAll(view->data, static_cast<SIZE_T>(view->size));
    }
    impl_ = std::move(view);
    return true;
}

void FileView::Unmap() { impl_.reset(); }

const uint8_t* FileView::Data() const { return impl_ ? static_cast<const uint8_t*>(impl_->data) : nullptr; }

int64_t FileView::Size() const { return impl_ ? impl_->size : 0; }

}  // namespace platform

namespace platform {

struct MappedFile::Impl {
    UniqueHandle file;
    UniqueHandle mapping;
    uint8_t* data = nullptr;
    int64_t capacity = 0;

    void Unmap() {
        if (data != nullptr) ::UnmapViewOfFile(data);
        data = nullptr;
        mapping.Reset();
    }
    ~Impl() { Unmap(); }

    // Maps the first `size` bytes, growing the file to that length.
    bool Map(int64_t size) {
        Unmap();
        mapping.Reset(::CreateFileMappingW(file.Get(), nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                           static_cast<DWORD>(size & 0xFFFFFFFF), nullptr));
        if (!mapping.Valid()) return false;
        data = static_cast<uint8_t*>(::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0));
        if (data == nullptr) return false;
        capacity = size;
        return true;
    }
};

namespace {

constexpr int64_t kMinimumGrowth = 1 << 20;
constexpr int64_t kMaximumGrowth = 64 << 20;

int64_t GrownCapacity(int64_t capacity, int64_t length) {
    int64_t step = std::min(std::max(capacity, kMinimumGrowth), kMaximumGrowth);
    int64_t wanted = std::max(length, capacity + step);
    return (wanted + kMinimumGrowth - 1) / kMinimumGrowth * kMinimumGrowth;
}

}  // namespace

MappedFile::MappedFile() = default;
MappedFile::~MappedFile() = default;

bool MappedFile::Open(const std::string& path) {
    impl_.reset();
    auto file = std::make_unique<Impl>();
    file->file.Reset(::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr));
    if (!file->file.Valid()) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file->file.Get(), &size)) return false;
    if (size.QuadPart > 0 && !file->Map(size.QuadPart)) return false;
    impl_ = std::move(file);
    return true;
}

bool MappedFile::IsOpen() const { return impl_ != nullptr; }

bool MappedFile::Reserve(int64_t length) {
    if (!impl_) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (length <= impl_->capacity) return true;
    // A new mapping of the larger size extends the file (with its space);
    // what the old view held is in the file.
    int64_t capacity = GrownCapacity(impl_->capacity, length);
    if (impl_->Map(capacity)) return true;
    DWORD error = ::GetLastError();
    // Keep the old view usable.
    int64_t old = impl_->capacity;
    if (old > 0) impl_->Map(old);
    ::SetLastError(error);
    return false;
}

uint8_t* MappedFile::Data() { return impl_ ? impl_->data : nullptr; }

int64_t MappedFile::Capacity() const { return impl_ ? impl_->capacity : 0; }

bool MappedFile::Finish(int64_t length) {
    if (!impl_) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    impl_->Unmap();
    LARGE_INTEGER at{};
    at.QuadPart = length;
    bool ok = ::SetFilePointerEx(impl_->file.Get(), at, nullptr, FILE_BEGIN) && ::SetEndOfFile(impl_->file.Get());
    DWORD error = ::GetLastError();
    impl_.reset();
    if (!ok) ::SetLastError(error);
    return ok;
}

}  // namespace platform
