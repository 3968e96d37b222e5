// Folder listings on Linux: readdir with statx for the times (the birth time
// where the file system keeps one).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"

namespace platform {
namespace {

class DirectoryStream {
public:
    explicit DirectoryStream(DIR* dir) : dir_(dir) {}
    ~DirectoryStream() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

int64_t FileTimeOf(const struct statx_timestamp& t) {
    int64_t value = kFileTimeUnixEpoch + static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
    return value < 0 ? 0 : value;
}

// Fills the attributes, times and size of `name` in the folder `dir_fd`;
// false when the entry vanished or cannot be examined.
bool Describe(int dir_fd, const char* name, Links links, FolderEntry* entry) {
    struct statx info;
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    const bool follow = links == Links::kFollow;
    if ((!follow || ::statx(dir_fd, name, AT_STATX_SYNC_AS_STAT, mask, &info) != 0) &&
        ::statx(dir_fd, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, mask, &info) != 0) {
        return false;
    }
    const bool link = S_ISLNK(info.stx_mode);
    const bool folder = S_ISDIR(info.stx_mode);
    entry->special = !link && !folder && !S_ISREG(info.stx_mode);
    entry->volume = (static_cast<uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
    entry->file_id = info.stx_ino;
    uint32_t attributes = 0;
    if (folder) attributes |= kAttributeDirectory;
    if (link) attributes |= kAttributeReparsePoint;
    if (!folder && (info.stx_mode & S_IWUSR) == 0) attributes |= kAttributeReadOnly;
    if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        attributes |= kAttributeHidden;
    }
    if (attributes == 0) attributes = kAttributeNormal;
    entry->attributes = attributes;
    entry->last_write_time = FileTimeOf(info.stx_mtime);
    entry->last_access_time = FileTimeOf(info.stx_atime);
    // A birth time of 0 is one the file system does not know.
    const bool born = (info.stx_mask & STATX_BTIME) && (info.stx_btime.tv_sec != 0 || info.stx_btime.tv_nsec != 0);
    entry->creation_time = born ? FileTimeOf(info.stx_btime) : entry->last_write_time;
    entry->size = folder ? 0 : info.stx_size;
    return true;
}

}  // namespace

bool ListFolder(const std::string& path, const std::function<bool(const FolderEntry&)>& visit) {
    return ListFolder(path, visit, Links::kFollow);
}

bool ListFolder(const std::string& path, const std::function<bool(const FolderEntry&)>& visit, Links links) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : ErrorFromErrno(errno));
        return false;
    }
    DirectoryStream stream(::fdopendir(fd));
    if (stream.get() == nullptr) {
        SetLastError(ErrorFromErrno(errno));
        ::close(fd);
        return false;
    }
    FolderEntry entry;
    for (;;) {
        errno = 0;
        const struct dirent* item = ::readdir(stream.get());
        if (item == nullptr) break;  // the end, or a failure that ends the listing
        if (!Describe(::dirfd(stream.get()), item->d_name, links, &entry)) continue;
        entry.name = item->d_name;
        if (!visit(entry)) break;
    }
    SetLastError(kErrorSuccess);
    return true;
}

bool FindFolderEntry(const std::string& folder, const std::string& name, FolderEntry* entry) {
    return FindFolderEntry(folder, name, entry, Links::kFollow);
}

bool FindFolderEntry(const std::string& folder, const std::string& name, FolderEntry* entry, Links links) {
    if (name.empty() || name.find('/') != std::string::npos) {
        SetLastError(kErrorFileNotFound);
        return false;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : ErrorFromErrno(errno));
        return false;
    }
    const bool found = Describe(fd, name.c_str(), links, entry);
    ::close(fd);
    if (!found) {
        SetLastError(kErrorFileNotFound);
        return false;
    }
    entry->name = name;
    SetLastError(kErrorSuccess);
    return true;
}

}  // namespace platform
