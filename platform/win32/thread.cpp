// Threads on Windows: CreateThread and the system's thread priorities.
#include "platform/thread.h"

#include <windows.h>

#include "platform/win32/win32_util.h"

namespace platform {

namespace {

// The body is shared between the Thread and the running thread, so a thread
// that lets go of its own Thread object keeps running safely.
using Body = std::shared_ptr<std::function<void()>>;

// An exception leaving the body ends the process, as with std::thread.
DWORD WINAPI Run(LPVOID parameter) noexcept {
    Body body;
    {
        std::unique_ptr<Body> handed_over(static_cast<Body*>(parameter));
        body = std::move(*handed_over);
    }
    (*body)();
    return 0;
}

}  // namespace

struct Thread::Impl {
    win32::UniqueHandle handle;
    DWORD id = 0;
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
    auto parameter = std::make_unique<Body>(std::make_shared<std::function<void()>>(std::move(body)));
    auto impl = std::make_unique<Impl>();
    HANDLE handle = ::CreateThread(nullptr, 0, &Run, parameter.get(), 0, &impl->id);
    if (handle == nullptr) return false;
    parameter.release();  // the new thread owns it now
    impl->handle.Reset(handle);
    impl_ = std::move(impl);
    return true;
}

bool Thread::Running() const {
    return impl_ && ::WaitForSingleObject(impl_->handle.Get(), 0) == WAIT_TIMEOUT;
}

void Thread::Join() {
    if (!impl_) return;
    // A thread that joins itself would wait forever: it lets the thread go.
    if (impl_->id != ::GetCurrentThreadId()) ::WaitForSingleObject(impl_->handle.Get(), INFINITE);
    impl_.reset();
}

bool SetCurrentThreadPriority(int priority) {
    return ::SetThreadPriority(::GetCurrentThread(), priority);
}

int CurrentThreadPriority() { return ::GetThreadPriority(::GetCurrentThread()); }

}  // namespace platform
