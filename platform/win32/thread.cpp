// Threads on Windows: CreateThread and the system's thread priorities.
#include "platform/thread.h"

#include <windows.h>

#include "platform/win32/win32_util.h"

namespace platform {

struct Thread::Impl {
    std::function<void()> body;
    win32::UniqueHandle handle;

    // An exception leaving the body ends the process, as with std::thread.
    static DWORD WINAPI Run(LPVOID parameter) noexcept {
        static_cast<Impl*>(parameter)->body();
        return 0;
    }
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
    auto impl = std::make_unique<Impl>();
    impl->body = std::move(body);
    HANDLE handle = ::CreateThread(nullptr, 0, &Impl::Run, impl.get(), 0, nullptr);
    if (handle == nullptr) return false;
    impl->handle.Reset(handle);
    impl_ = std::move(impl);
    return true;
}

bool Thread::Running() const {
    return impl_ && ::WaitForSingleObject(impl_->handle.Get(), 0) == WAIT_TIMEOUT;
}

void Thread::Join() {
    if (!impl_) return;
    ::WaitForSingleObject(impl_->handle.Get(), INFINITE);
    impl_.reset();
}

bool SetCurrentThreadPriority(int priority) {
    return ::SetThreadPriority(::GetCurrentThread(), priority);
}

int CurrentThreadPriority() { return ::GetThreadPriority(::GetCurrentThread()); }

}  // namespace platform
