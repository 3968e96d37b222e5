#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/text.h"
#include "platform/win32/win32_util.h"

namespace platform {

struct Process::Impl {
    HANDLE process = nullptr;

    ~Impl() {
        if (process != nullptr) CloseHandle(process);
    }
};

namespace {

// One argument quoted so that the C runtime's command-line splitter gives it
// back unchanged.
std::u16string QuoteArgument(const std::u16string& argument) {
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
        return argument;
    }
    std::u16string quoted = u"\"";
    for (auto it = argument.begin();; ++it) {
        size_t backslashes = 0;
        while (it != argument.end() && *it == u'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            quoted.append(backslashes * 2, u'\\');
            break;
        }
        if (*it == u'"') {
            quoted.append(backslashes * 2 + 1, u'\\');
        } else {
            quoted.append(backslashes, u'\\');
        }
        quoted.push_back(*it);
    }
    quoted.push_back(u'"');
    return quoted;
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
    if (Running()) {
        ::SetLastError(ERROR_BUSY);
        return false;
    }
    std::u16string command = QuoteArgument(Utf8ToWide(program));
    for (const std::string& arg : args) {
        command += u' ';
        command += QuoteArgument(Utf8ToWide(arg));
    }
    std::vector<wchar_t> buffer(command.begin(), command.end());
    buffer.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return false;
    }
    CloseHandle(info.hThread);
    if (impl_->process != nullptr) CloseHandle(impl_->process);
    impl_->process = info.hProcess;
    return true;
}

bool Process::Wait(uint32_t timeout_ms, uint32_t* exit_code) {
    if (!impl_ || impl_->process == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const DWORD result = WaitForSingleObject(impl_->process, timeout_ms);
    if (result != WAIT_OBJECT_0) {
        if (result == WAIT_TIMEOUT) ::SetLastError(WAIT_TIMEOUT);
        return false;
    }
    if (exit_code != nullptr) {
        DWORD code = 0;
        if (!GetExitCodeProcess(impl_->process, &code)) return false;
        *exit_code = code;
    }
    return true;
}

bool Process::Running() {
    return impl_ && impl_->process != nullptr &&
           WaitForSingleObject(impl_->process, 0) == WAIT_TIMEOUT;
}

void Process::Kill() {
    if (!Running()) return;
    TerminateProcess(impl_->process, 1);
    WaitForSingleObject(impl_->process, INFINITE);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(win32::Narrow(wide[i], wcslen(wide[i])));
    ::LocalFree(wide);
    return args;
}

}  // namespace platform
