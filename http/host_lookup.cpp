#include "http/host_lookup.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/socket.h"

namespace tovak {
namespace {

struct LookupRequest {
    uint32_t address = 0;
    bool done = false;
    bool abandoned = false;
    bool found = false;
    std::string name;
};

// One resolver thread serves the lookups in turn; callers wait for their
// answer with a deadline and abandon it when it comes too late.
struct ResolverState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<LookupRequest>> queue;
    ReverseLookupFunction function;
    bool running = false;   // the resolver thread exists
    bool busy = false;      // it is inside a lookup
    int64_t busy_since_ms = 0;
    bool quitting = false;
};

void ResolverLoop(std::shared_ptr<ResolverState> state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->quitting || !state->queue.empty(); });
        if (state->quitting) break;
        std::shared_ptr<LookupRequest> request = state->queue.front();
        state->queue.pop_front();
        if (request->abandoned) continue;
        ReverseLookupFunction function = state->function;
        state->busy = true;
        state->busy_since_ms = platform::MonotonicMs();
        lock.unlock();
        std::string name;
        const bool found = function ? function(request->address, &name)
                                    : platform::ReverseLookup(request->address, &name);
        lock.lock();
        state->busy = false;
        request->found = found;
        request->name = std::move(name);
        request->done = true;
        state->changed.notify_all();
    }
    state->running = false;
}

// The process-wide resolver. The thread is joined at exit when it is idle;
// one stuck in the system's name service cannot be called back, so it is
// left to end with the process.
class Resolver {
public:
    ~Resolver() {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->quitting = true;
            state_->changed.notify_all();
            if (state_->busy) {
                if (thread_.joinable()) thread_.detach();
                return;
            }
        }
        if (thread_.joinable()) thread_.join();
    }

    bool LookUp(uint32_t address, std::string* name, uint32_t timeout_ms) {
        auto request = std::make_shared<LookupRequest>();
        request->address = address;
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (state_->busy && platform::MonotonicMs() - state_->busy_since_ms > timeout_ms) {
            return false;  // the name service is not answering
        }
        if (!state_->running) {
            if (thread_.joinable()) thread_.join();
            try {
                thread_ = std::thread(ResolverLoop, state_);
            } catch (...) {
                return false;
            }
            state_->running = true;
        }
        state_->queue.push_back(request);
        state_->changed.notify_all();
        const bool answered = state_->changed.wait_for(
            lock, std::chrono::milliseconds(timeout_ms), [&] { return request->done; });
        if (!answered) {
            request->abandoned = true;
            return false;
        }
        if (request->found && name != nullptr) *name = request->name;
        return request->found;
    }

    void SetFunction(ReverseLookupFunction function) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->function = std::move(function);
    }

private:
    std::shared_ptr<ResolverState> state_ = std::make_shared<ResolverState>();
    std::thread thread_;
};

Resolver& TheResolver() {
    static Resolver resolver;
    return resolver;
}

}  // namespace

bool LookUpHostName(uint32_t ipv4, std::string* name, uint32_t timeout_ms) {
    return TheResolver().LookUp(ipv4, name, timeout_ms);
}

void SetReverseLookupFunction(ReverseLookupFunction function) {
    TheResolver().SetFunction(std::move(function));
}

}  // namespace tovak
