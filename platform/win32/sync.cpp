// Events on Windows: each Event is a kernel event object, so waits, WaitAny's
// order and the reset kinds are the system's own. PulseEvent is not used: the
// system documents it as unreliable (a waiter that is briefly taken off its
// wait misses the pulse). Pulse instead signals the event and keeps it
// signalled until the threads that were waiting when it began have been
// released (manual reset) or one waiter took the signal (auto reset).
#include "platform/sync.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <map>

#include "platform/win32/win32_util.h"

namespace platform {

struct Event::Impl {
    win32::UniqueHandle handle;
    bool manual_reset = false;

    // Set, Reset and Pulse run one at a time, so that a Set cannot fall into
    // the middle of a pulse and be taken back by its closing reset.
    std::mutex operation_mutex;

    // Waiter bookkeeping for Pulse.
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t epoch = 0;                 // advanced by every pulse
    std::map<uint64_t, int> waiting;    // waiters per epoch of their arrival
    uint64_t taken = 0;                 // successful waits on this event

    bool HasWaitersUpTo(uint64_t last_epoch) const {
        return !waiting.empty() && waiting.begin()->first <= last_epoch;
    }
};

namespace {

// Registers the calling thread as a waiter of `impl` for the life of a wait.
class WaiterScope {
public:
    explicit WaiterScope(Event::Impl& impl) : impl_(impl) {
        std::lock_guard lock(impl_.mutex);
        epoch_ = impl_.epoch;
        ++impl_.waiting[epoch_];
    }
    ~WaiterScope() {
        {
            std::lock_guard lock(impl_.mutex);
            auto it = impl_.waiting.find(epoch_);
            if (--it->second == 0) impl_.waiting.erase(it);
            if (took_) ++impl_.taken;
        }
        impl_.changed.notify_all();
    }
    WaiterScope(const WaiterScope&) = delete;
    WaiterScope& operator=(const WaiterScope&) = delete;

    void MarkTaken() { took_ = true; }

private:
    Event::Impl& impl_;
    uint64_t epoch_ = 0;
    bool took_ = false;
};

}  // namespace

Event::Event(bool manual_reset, bool initially_signalled) : impl_(std::make_shared<Impl>()) {
    impl_->manual_reset = manual_reset;
    impl_->handle.Reset(::CreateEventW(nullptr, manual_reset, initially_signalled, nullptr));
}

Event::~Event() = default;

void Event::Set() {
    std::lock_guard operation(impl_->operation_mutex);
    ::SetEvent(impl_->handle.Get());
}

void Event::Reset() {
    std::lock_guard operation(impl_->operation_mutex);
    ::ResetEvent(impl_->handle.Get());
}

void Event::Pulse() {
    Impl& impl = *impl_;
    std::lock_guard operation(impl.operation_mutex);
    std::unique_lock lock(impl.mutex);
    if (impl.waiting.empty()) {
        // Nobody waits: the pulse is lost, and a set event ends unsignalled.
        ::ResetEvent(impl.handle.Get());
        return;
    }
    uint64_t last_epoch = impl.epoch++;
    uint64_t taken_before = impl.taken;
    ::SetEvent(impl.handle.Get());
    if (impl.manual_reset) {
        impl.changed.wait(lock, [&] { return !impl.HasWaitersUpTo(last_epoch); });
    } else {
        impl.changed.wait(lock, [&] {
            return impl.taken != taken_before || !impl.HasWaitersUpTo(last_epoch);
        });
    }
    ::ResetEvent(impl.handle.Get());
}

bool Event::Wait(uint32_t timeout_ms) {
    WaiterScope scope(*impl_);
    DWORD result = ::WaitForSingleObject(impl_->handle.Get(), timeout_ms);
    if (result != WAIT_OBJECT_0) return false;
    scope.MarkTaken();
    return true;
}

bool Event::IsSet() const {
    // A zero wait would take the signal of an auto-reset event; the native
    // query reads the state without touching it.
    using QueryEvent = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const QueryEvent query = reinterpret_cast<QueryEvent>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryEvent")));
    if (query != nullptr) {
        struct {
            int type;
            LONG state;
        } info{};
        constexpr int kEventBasicInformation = 0;
        if (query(impl_->handle.Get(), kEventBasicInformation, &info, sizeof info, nullptr) >= 0)
            return info.state != 0;
    }
    if (::WaitForSingleObject(impl_->handle.Get(), 0) != WAIT_OBJECT_0) return false;
    if (!impl_->manual_reset) ::SetEvent(impl_->handle.Get());
    return true;
}

int Event::WaitAny(const std::vector<Event*>& events, uint32_t timeout_ms) {
    if (events.empty() || events.size() > MAXIMUM_WAIT_OBJECTS) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return kWaitTimeout;
    }
    // The system refuses a handle listed twice; the first listing is the one
    // that can win anyway.
    std::vector<HANDLE> handles;
    std::vector<int> listed_at;
    std::vector<std::unique_ptr<WaiterScope>> scopes;
    for (size_t i = 0; i < events.size(); ++i) {
        HANDLE handle = events[i]->impl_->handle.Get();
        if (std::find(handles.begin(), handles.end(), handle) != handles.end()) continue;
        handles.push_back(handle);
        listed_at.push_back(static_cast<int>(i));
        scopes.push_back(std::make_unique<WaiterScope>(*events[i]->impl_));
    }
    DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                            FALSE, timeout_ms);
    if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + handles.size()) {
        size_t winner = result - WAIT_OBJECT_0;
        scopes[winner]->MarkTaken();
        return listed_at[winner];
    }
    return kWaitTimeout;
}

}  // namespace platform
