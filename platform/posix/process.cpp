#include "platform/process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "platform/error.h"

extern char** environ;

namespace platform {

struct Process::Impl {
    pid_t pid = -1;
    bool ended = false;
    int status = 0;

    // Collects the child's end when it has ended (waiting for it when
    // `block`); true once it has.
    bool Reap(bool block) {
        if (pid <= 0 || ended) return true;
        for (;;) {
            int child_status = 0;
            const pid_t result = waitpid(pid, &child_status, block ? 0 : WNOHANG);
            if (result == pid) {
                ended = true;
                status = child_status;
                return true;
            }
            if (result == 0) return false;
            if (errno == EINTR) continue;
            // No such child any more: nothing left to wait for.
            ended = true;
            status = 0;
            return true;
        }
    }
};

namespace {

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

// Waits until the child `pid` can be reaped or `deadline` passes.
void WaitForEnd(pid_t pid, std::chrono::steady_clock::time_point deadline) {
#ifdef SYS_pidfd_open
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd entry{fd, POLLIN, 0};
            const int ready = poll(&entry, 1,
                                   static_cast<int>(std::min<long long>(left.count(), 60000)));
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) break;
        }
        close(fd);
        return;
    }
#endif
    (void)pid;
    (void)deadline;
}

}  // namespace

Process::Process() : impl_(std::make_unique<Impl>()) {}

Process::~Process() {
    if (impl_ && Running()) Kill();
}

Process::Process(Process&& other) noexcept : impl_(std::move(other.impl_)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        if (impl_ && Running()) Kill();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

bool Process::Start(const std::string& program, const std::vector<std::string>& args) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    if (impl_->pid > 0 && !impl_->Reap(false)) {
        SetLastError(kErrorBusy);
        return false;
    }
    std::vector<std::string> strings;
    strings.reserve(args.size() + 1);
    strings.push_back(program);
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : strings) argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int result = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (result != 0) {
        SetLastError(ErrorFromErrno(result));
        return false;
    }
    impl_->pid = pid;
    impl_->ended = false;
    impl_->status = 0;
    return true;
}

bool Process::Wait(uint32_t timeout_ms, uint32_t* exit_code) {
    if (!impl_ || impl_->pid <= 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (timeout_ms == kNoLimit) {
        impl_->Reap(true);
    } else if (!impl_->Reap(false)) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        WaitForEnd(impl_->pid, deadline);
        // Without a process descriptor (old kernels) look again now and then.
        while (!impl_->Reap(false) && std::chrono::steady_clock::now() < deadline) {
            timespec pause{0, 2 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    if (!impl_->ended) {
        SetLastError(kErrorWaitTimeout);
        return false;
    }
    if (exit_code != nullptr) {
        if (WIFEXITED(impl_->status)) {
            *exit_code = static_cast<uint32_t>(WEXITSTATUS(impl_->status));
        } else if (WIFSIGNALED(impl_->status)) {
            *exit_code = 128u + static_cast<uint32_t>(WTERMSIG(impl_->status));
        } else {
            *exit_code = 1;
        }
    }
    return true;
}

bool Process::Running() {
    return impl_ && impl_->pid > 0 && !impl_->Reap(false);
}

void Process::Kill() {
    if (!impl_ || impl_->pid <= 0 || impl_->ended) return;
    kill(impl_->pid, SIGKILL);
    impl_->Reap(true);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
