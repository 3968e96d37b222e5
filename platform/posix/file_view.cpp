// Read-only whole-file views with mmap.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/file.h"

namespace platform {

struct FileView::Impl {
    void* data = nullptr;
    size_t size = 0;

    ~Impl() {
        if (data != nullptr) ::munmap(data, size);
    }
};

FileView::FileView() = default;
FileView::~FileView() = default;
FileView::FileView(FileView&& other) noexcept = default;
FileView& FileView::operator=(FileView&& other) noexcept = default;

bool FileView::Map(const std::string& path) {
    Unmap();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        ::close(fd);
        return false;
    }
    auto view = std::make_unique<Impl>();
    view->size = static_cast<size_t>(st.st_size);
    if (view->size > 0) {
        void* data = ::mmap(nullptr, view->size, PROT_READ, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            SetLastError(ErrorFromErrno(errno));
            ::close(fd);
            return false;
        }
        view->data = data;
        // The walks visit the view at random places.
        ::madvise(data, view->size, MADV_WILLNEED);
    }
    ::close(fd);
    impl_ = std::move(view);
    return true;
}

void FileView::Unmap() { impl_.reset(); }

const uint8_t* FileView::Data() const { return impl_ ? static_cast<const uint8_t*>(impl_->data) : nullptr; }

int64_t FileView::Size() const { return impl_ ? static_cast<int64_t>(impl_->size) : 0; }

}  // namespace platform
