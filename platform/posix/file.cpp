#include "platform/file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/error.h"

namespace platform {

struct File::Impl {
    int fd = -1;
};

namespace {

bool Fail() {
    SetLastError(ErrorFromErrno(errno));
    return false;
}

int Descriptor(const std::unique_ptr<File::Impl>& impl) { return impl ? impl->fd : -1; }

std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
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

bool File::Open(const std::string& path, FileAccess access, FileCreation creation, unsigned /*share*/,
                bool append, FileReaders readers) {
    Close();
    int flags = O_CLOEXEC;
    switch (access) {
        case FileAccess::kRead: flags |= O_RDONLY; break;
        case FileAccess::kWrite: flags |= O_WRONLY; break;
        case FileAccess::kReadWrite: flags |= O_RDWR; break;
    }
    switch (creation) {
        case FileCreation::kOpenExisting: break;
        case FileCreation::kOpenAlways: flags |= O_CREAT; break;
        case FileCreation::kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
        case FileCreation::kCreateNew: flags |= O_CREAT | O_EXCL; break;
        case FileCreation::kTruncateExisting: flags |= O_TRUNC; break;
    }
    if (append) flags |= O_APPEND;
    const mode_t allowed = readers == FileReaders::kOwnerOnly ? 0600 : 0640;
    int fd = ::open(path.c_str(), flags, allowed);
    if (fd < 0) {
        // Windows tells a missing folder from a missing file, and an existing
        // file refused to kCreateNew from other existing objects.
        const int err = errno;
        if (err == EEXIST) {
            SetLastError(kErrorFileExists);
        } else if (err == ENOENT && !FolderExists(ParentFolder(path))) {
            SetLastError(kErrorPathNotFound);
        } else {
            SetLastError(ErrorFromErrno(err));
        }
        return false;
    }
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    if (stated && S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // A file made before (or by someone else's umask) loses the rights this
    // class of file must not give; a file of another owner stays as it is.
    if (stated && access != FileAccess::kRead && (st.st_mode & 07777 & ~allowed) != 0) {
        (void)::fchmod(fd, st.st_mode & allowed);
    }
    impl_ = std::make_unique<Impl>();
    impl_->fd = fd;
    return true;
}

void File::Close() {
    if (impl_ && impl_->fd >= 0) ::close(impl_->fd);
    impl_.reset();
}

bool File::IsOpen() const { return Descriptor(impl_) >= 0; }

int64_t File::Read(void* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(Descriptor(impl_), buffer, size);
        if (n >= 0) return n;
        if (errno != EINTR) {
            Fail();
            return -1;
        }
    }
}

bool File::Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(Descriptor(impl_), p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail();
        }
        if (n == 0) {
            SetLastError(kErrorDiskFull);
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int64_t File::ReadAt(int64_t offset, void* buffer, size_t size) {
    char* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(Descriptor(impl_), p + done, size - done, offset + static_cast<int64_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail();
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool File::WriteAt(int64_t offset, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(Descriptor(impl_), p, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail();
        }
        if (n == 0) {
            SetLastError(kErrorDiskFull);
            return false;
        }
        p += n;
        offset += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool File::Seek(int64_t offset) {
    if (::lseek(Descriptor(impl_), offset, SEEK_SET) < 0) return Fail();
    return true;
}

int64_t File::SeekEnd() {
    off_t pos = ::lseek(Descriptor(impl_), 0, SEEK_END);
    if (pos < 0) {
        Fail();
        return -1;
    }
    return pos;
}

int64_t File::Position() const {
    off_t pos = ::lseek(Descriptor(impl_), 0, SEEK_CUR);
    if (pos < 0) {
        Fail();
        return -1;
    }
    return pos;
}

int64_t File::Size() const {
    struct stat st;
    if (fstat(Descriptor(impl_), &st) != 0) {
        Fail();
        return -1;
    }
    return st.st_size;
}

bool File::Truncate(int64_t size) {
    if (::ftruncate(Descriptor(impl_), size) != 0) return Fail();
    return true;
}

bool File::Flush() {
    // Writes go straight to the operating system; nothing is buffered here.
    if (!IsOpen()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

bool File::Sync() {
    if (::fsync(Descriptor(impl_)) != 0) return Fail();
    return true;
}

bool File::Lock() {
    for (;;) {
        if (::flock(Descriptor(impl_), LOCK_EX) == 0) return true;
        if (errno != EINTR) return Fail();
    }
}

bool File::Unlock() {
    if (::flock(Descriptor(impl_), LOCK_UN) != 0) return Fail();
    return true;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
    File file;
    if (!file.Open(path, FileAccess::kRead, FileCreation::kOpenExisting)) return false;
    out->clear();
    char buffer[65536];
    for (;;) {
        int64_t n = file.Read(buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(buffer, static_cast<size_t>(n));
    }
}

bool ReplaceFileByRename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return Fail();
    // Make the rename itself durable.
    const size_t slash = to.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : to.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

bool RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return Fail();
    return true;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (errno == EEXIST && FolderExists(path)) return true;
    return Fail();
}

bool MakeOwnerOnly(const std::string& path) {
    if (::chmod(path.c_str(), 0600) != 0) return Fail();
    return true;
}

char PathSeparator() { return '/'; }

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n < 0) {
        Fail();
        return std::string();
    }
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ProgramFolder() {
    std::string exe = ExecutablePath();
    size_t slash = exe.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return exe.substr(0, slash);
}

}  // namespace platform
