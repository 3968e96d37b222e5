#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "platform/error.h"

namespace platform {

struct Thread::Impl {
    std::thread thread;
};

Thread::Thread() = default;
Thread::~Thread() { Join(); }
Thread::Thread(Thread&& other) noexcept : impl_(std::move(other.impl_)) {}
Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        Join();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

bool Thread::Start(std::function<void()> body) {
    Join();
    try {
        auto impl = std::make_unique<Impl>();
        impl->thread = std::thread(std::move(body));
        impl_ = std::move(impl);
        return true;
    } catch (const std::system_error& e) {
        SetLastError(ErrorFromErrno(e.code().value()));
        return false;
    }
}

bool Thread::Running() const { return impl_ && impl_->thread.joinable(); }

void Thread::Join() {
    if (impl_ && impl_->thread.joinable()) {
        if (impl_->thread.get_id() == std::this_thread::get_id()) {
            impl_->thread.detach();
        } else {
            impl_->thread.join();
        }
    }
    impl_.reset();
}

namespace {
thread_local int t_priority = kPriorityNormal;
}

// Windows priorities map onto nice values of the calling thread (Linux sets
// nice per thread). Raising priority needs privileges; lowering is enough for
// the service's idle and lowest threads, and going back to normal is allowed
// only to root, so a failure there is ignored.
bool SetCurrentThreadPriority(int priority) {
    int nice_value = 0;
    if (priority <= kPriorityIdle) nice_value = 19;
    else if (priority <= kPriorityLowest) nice_value = 10;
    else if (priority < kPriorityNormal) nice_value = 5;
    pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value);
    t_priority = priority;
    return true;
}

int CurrentThreadPriority() { return t_priority; }

}  // namespace platform
