// Threads with priorities.
#pragma once

#include <functional>
#include <memory>

namespace platform {

// Windows thread priority values.
enum ThreadPriority : int {
    kPriorityIdle = -15,
    kPriorityLowest = -2,
    kPriorityBelowNormal = -1,
    kPriorityNormal = 0,
    kPriorityAboveNormal = 1,
};

class Thread {
public:
    Thread();
    ~Thread();  // joins a thread still running
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts `body` on a new thread. False (and LastError) when it cannot.
    bool Start(std::function<void()> body);
    bool Running() const;
    void Join();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Sets the calling thread's priority; best effort on Linux (nice values).
bool SetCurrentThreadPriority(int priority);
int CurrentThreadPriority();

}  // namespace platform
