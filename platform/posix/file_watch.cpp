// inotify behind FileChangeWatch: a watch on the file's folder, events for
// its name read without blocking.
#include "platform/file_watch.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace platform {

struct FileChangeWatch::Impl {
    int fd = -1;
    std::string name;

    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
};

FileChangeWatch::FileChangeWatch() : impl_(std::make_unique<Impl>()) {}
FileChangeWatch::~FileChangeWatch() = default;

bool FileChangeWatch::Start(const std::string& path) {
    if (impl_->fd >= 0) {
        ::close(impl_->fd);
        impl_->fd = -1;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    impl_->name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    // Writes in place, creation, replacement by rename (either way),
    // deletion, and changes of the folder itself.
    const uint32_t mask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE |
                          IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    if (::inotify_add_watch(fd, folder.c_str(), mask) < 0) {
        SetLastError(ErrorFromErrno(errno));
        ::close(fd);
        return false;
    }
    impl_->fd = fd;
    return true;
}

bool FileChangeWatch::Watching() const { return impl_->fd >= 0; }

bool FileChangeWatch::AnyChangeWaiting() const {
    if (impl_->fd < 0) return true;
    int waiting = 0;
    if (::ioctl(impl_->fd, FIONREAD, &waiting) != 0) return true;
    return waiting > 0;
}

bool FileChangeWatch::TakeChanges() {
    if (impl_->fd < 0) return true;
    bool changed = false;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t count = ::read(impl_->fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return changed;
            return true;  // cannot tell
        }
        if (count == 0) return true;
        for (ssize_t at = 0; at < count;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                changed = true;
            } else if (event->len > 0 && std::strcmp(event->name, impl_->name.c_str()) == 0) {
                changed = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace platform
