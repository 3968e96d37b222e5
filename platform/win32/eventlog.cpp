// Error entries in the Windows event log.
#include "platform/eventlog.h"

#include <windows.h>

#include <memory>

#include "platform/win32/win32_util.h"

namespace platform {

bool ReportErrorEvent(const std::string& source, const std::vector<std::string>& strings) {
    struct Deregister {
        void operator()(HANDLE log) const {
            DWORD error = ::GetLastError();
            ::DeregisterEventSource(log);
            ::SetLastError(error);
        }
    };
    std::unique_ptr<void, Deregister> log(::RegisterEventSourceW(nullptr, win32::Wide(source).c_str()));
    if (!log) return false;
    std::vector<std::wstring> wide;
    wide.reserve(strings.size());
    for (const std::string& text : strings) wide.push_back(win32::Wide(text));
    std::vector<LPCWSTR> pointers;
    pointers.reserve(wide.size());
    for (const std::wstring& text : wide) pointers.push_back(text.c_str());
    return ::ReportEventW(log.get(), EVENTLOG_ERROR_TYPE, 0, 0, nullptr,
                                   static_cast<WORD>(pointers.size()), 0,
                          pointers.empty() ? nullptr : pointers.data(), nullptr);
}

}  // namespace platform
