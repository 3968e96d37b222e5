// System error codes on Windows: the real last error and FormatMessage texts.
#include "platform/error.h"

#include <windows.h>

#include <vector>

namespace platform {

uint32_t LastError() { return ::GetLastError(); }

void SetLastError(uint32_t code) { ::SetLastError(code); }

namespace {

std::string FormatSystemMessage(uint32_t code, DWORD language) {
    std::vector<char> buffer(4096);
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, language, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), nullptr);
    return std::string(buffer.data(), length);
}

}  // namespace

std::string SystemMessage(uint32_t code) {
    if (const char* standard = StandardSystemMessage(code)) return std::string(standard) + "\r\n";
    DWORD saved = ::GetLastError();
    std::string text = FormatSystemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (text.empty()) text = FormatSystemMessage(code, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    ::SetLastError(saved);
    return text;
}

}  // namespace platform
