// Read-only whole-file views with mmap.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

// Whether the first and the last page of a mapping are in memory.
bool Resident(void* data, size_t size) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    unsigned char first = 0;
    unsigned char last = 0;
    uint8_t* base = static_cast<uint8_t*>(data);
    const size_t last_page = (size - 1) / page * page;
    if (::mincore(base, 1, &first) != 0 || ::mincore(base + last_page, 1, &last) != 0) return false;
    return (first & 1) != 0 && (last & 1) != 0;
}

}  // namespace

FileView::FileView() = default;
FileView::~FileView() = default;
FileView::FileView(FileView&& other) noexcept = default;
FileView& FileView::operator=(FileView&& other) noexcept = default;

bool FileView::Map(const std::string& path, bool read_all) {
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
        void* data = ::mmap(nullptr, view->size, PROT_READ, MAP_SHARED | (read_all ? MAP_POPULATE : 0), fd, 0);
        if (data == MAP_FAILED) {
            SetLastError(ErrorFromErrno(errno));
            ::close(fd);
            return false;
        }
        view->data = data;
        // The walks visit the view at random places: a file not yet in
        // memory is read ahead as a whole. One that is (its first and last
        // pages are) is not advised again: the advice walks every page of
        // the file, which cost a search over a large database more than the
        // search itself when the database is opened for each search.
        if (!Resident(data, view->size)) ::madvise(data, view->size, MADV_WILLNEED);
    }
    ::close(fd);
    impl_ = std::move(view);
    return true;
}

void FileView::Unmap() { impl_.reset(); }

const uint8_t* FileView::Data() const { return impl_ ? static_cast<const uint8_t*>(impl_->data) : nullptr; }

int64_t FileView::Size() const { return impl_ ? static_cast<int64_t>(impl_->size) : 0; }

}  // namespace platform

namespace platform {

struct MappedFile::Impl {
    int fd = -1;
    uint8_t* data = nullptr;
    size_t capacity = 0;

    void Unmap() {
        if (data != nullptr) ::munmap(data, capacity);
        data = nullptr;
    }
    ~Impl() {
        Unmap();
        if (fd >= 0) ::close(fd);
    }
};

namespace {

constexpr int64_t kMinimumGrowth = 1 << 20;
constexpr int64_t kMaximumGrowth = 64 << 20;

// The next capacity for at least `length` bytes: grows by the current size,
// between 1 and 64 megabytes at a time, in whole megabytes.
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
    file->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (file->fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    struct stat st;
    if (::fstat(file->fd, &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    if (st.st_size > 0) {
        void* data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, file->fd, 0);
        if (data == MAP_FAILED) {
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
        file->data = static_cast<uint8_t*>(data);
        file->capacity = static_cast<size_t>(st.st_size);
    }
    impl_ = std::move(file);
    return true;
}

bool MappedFile::IsOpen() const { return impl_ != nullptr; }

bool MappedFile::Reserve(int64_t length) {
    if (!impl_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (length <= static_cast<int64_t>(impl_->capacity)) return true;
    const int64_t capacity = GrownCapacity(static_cast<int64_t>(impl_->capacity), length);
    // Allocate the disk space now: a write into a page without space behind
    // it would end the process.
    int result = ::posix_fallocate(impl_->fd, 0, capacity);
    if (result == EOPNOTSUPP || result == EINVAL) {
        result = ::ftruncate(impl_->fd, capacity) == 0 ? 0 : errno;
    }
    if (result != 0) {
        SetLastError(ErrorFromErrno(result));
        return false;
    }
    void* data;
    if (impl_->data != nullptr) {
        data = ::mremap(impl_->data, impl_->capacity, static_cast<size_t>(capacity), MREMAP_MAYMOVE);
    } else {
        data = ::mmap(nullptr, static_cast<size_t>(capacity), PROT_READ | PROT_WRITE, MAP_SHARED, impl_->fd, 0);
    }
    if (data == MAP_FAILED) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    impl_->data = static_cast<uint8_t*>(data);
    impl_->capacity = static_cast<size_t>(capacity);
    return true;
}

uint8_t* MappedFile::Data() { return impl_ ? impl_->data : nullptr; }

int64_t MappedFile::Capacity() const { return impl_ ? static_cast<int64_t>(impl_->capacity) : 0; }

bool MappedFile::Finish(int64_t length) {
    if (!impl_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    impl_->Unmap();
    bool ok = ::ftruncate(impl_->fd, length) == 0;
    if (!ok) SetLastError(ErrorFromErrno(errno));
    impl_.reset();
    return ok;
}

}  // namespace platform
