// epoll behind the socket poller: one-shot registrations and an eventfd that
// wakes the wait.
#include "platform/socket_poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

namespace platform {

namespace {
constexpr uint64_t kWakeToken = ~uint64_t{0};
}

struct SocketPoller::Impl {
    int epoll = -1;
    int wake = -1;
    std::unordered_set<int> registered;  // descriptors known to the epoll set
};

SocketPoller::SocketPoller() : impl_(std::make_unique<Impl>()) {
    impl_->epoll = epoll_create1(EPOLL_CLOEXEC);
    impl_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->epoll < 0 || impl_->wake < 0) {
        SetLastSocketError(10055);
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeToken;
    epoll_ctl(impl_->epoll, EPOLL_CTL_ADD, impl_->wake, &event);
}

SocketPoller::~SocketPoller() {
    if (impl_->epoll >= 0) close(impl_->epoll);
    if (impl_->wake >= 0) close(impl_->wake);
}

bool SocketPoller::Valid() const { return impl_->epoll >= 0 && impl_->wake >= 0; }

bool SocketPoller::Watch(const Socket& socket, uint64_t token) {
    const int fd = static_cast<int>(socket.HandleValue());
    if (fd < 0 || token == kWakeToken) {
        SetLastSocketError(kSocketNotSocket);
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = token;
    const bool known = impl_->registered.count(fd) != 0;
    if (epoll_ctl(impl_->epoll, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0) {
        impl_->registered.insert(fd);
        return true;
    }
    // A descriptor number reused after a close that the set forgot by itself.
    const int retry = errno == ENOENT ? EPOLL_CTL_ADD : errno == EEXIST ? EPOLL_CTL_MOD : -1;
    if (retry >= 0 && epoll_ctl(impl_->epoll, retry, fd, &event) == 0) {
        impl_->registered.insert(fd);
        return true;
    }
    SetLastSocketError(errno == EBADF ? kSocketBadHandle : kSocketInvalidArgument);
    return false;
}

void SocketPoller::Forget(const Socket& socket) {
    const int fd = static_cast<int>(socket.HandleValue());
    if (fd < 0 || impl_->registered.erase(fd) == 0) return;
    epoll_event event{};
    epoll_ctl(impl_->epoll, EPOLL_CTL_DEL, fd, &event);
}

bool SocketPoller::Wait(uint32_t timeout_ms, std::vector<uint64_t>* ready) {
    epoll_event events[256];
    const int timeout = timeout_ms == kInfinite ? -1 : static_cast<int>(timeout_ms);
    const int count = epoll_wait(impl_->epoll, events, 256, timeout);
    if (count < 0) {
        if (errno == EINTR) return true;
        SetLastSocketError(10022);
        return false;
    }
    for (int n = 0; n < count; ++n) {
        if (events[n].data.u64 == kWakeToken) {
            uint64_t value = 0;
            while (read(impl_->wake, &value, sizeof value) > 0) {
            }
            continue;
        }
        ready->push_back(events[n].data.u64);
    }
    return true;
}

void SocketPoller::Wake() {
    const uint64_t one = 1;
    // A full counter already wakes the wait.
    [[maybe_unused]] const ssize_t written = write(impl_->wake, &one, sizeof one);
}

}  // namespace platform
