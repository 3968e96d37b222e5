// Read-only whole-file views with file mappings.
#include <windows.h>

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

FileView::FileView() = default;
FileView::~FileView() = default;
FileView::FileView(FileView&& other) noexcept = default;
FileView& FileView::operator=(FileView&& other) noexcept = default;

bool FileView::Map(const std::string& path) {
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
    }
    impl_ = std::move(view);
    return true;
}

void FileView::Unmap() { impl_.reset(); }

const uint8_t* FileView::Data() const { return impl_ ? static_cast<const uint8_t*>(impl_->data) : nullptr; }

int64_t FileView::Size() const { return impl_ ? impl_->size : 0; }

}  // namespace platform
