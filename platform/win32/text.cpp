// Text conversions with the Windows code page functions, case mapping with the
// system's character tables.
#include "platform/text.h"

#include <windows.h>

#include "platform/win32/win32_util.h"

namespace platform {

namespace {

std::u16string ToWide(UINT code_page, const std::string& text) {
    if (text.empty()) return {};
    int length = ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
    if (length <= 0) return {};
    std::u16string wide(static_cast<size_t>(length), u'\0');
    ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()),
                          reinterpret_cast<wchar_t*>(wide.data()), length);
    return wide;
}

std::string FromWide(UINT code_page, const char16_t* text, size_t size) {
    if (size == 0) return {};
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(text);
    int length = ::WideCharToMultiByte(code_page, 0, wide, static_cast<int>(size), nullptr, 0,
                                       nullptr, nullptr);
    if (length <= 0) return {};
    std::string narrow(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(code_page, 0, wide, static_cast<int>(size), narrow.data(), length,
                          nullptr, nullptr);
    return narrow;
}

}  // namespace

std::u16string Utf8ToWide(const std::string& text) { return ToWide(CP_UTF8, text); }
std::string WideToUtf8(const std::u16string& text) {
    return FromWide(CP_UTF8, text.data(), text.size());
}
std::string WideToSystem(const std::u16string& text) {
    return FromWide(CP_ACP, text.data(), text.size());
}
std::u16string SystemToWide(const std::string& text) { return ToWide(CP_ACP, text); }
std::string Utf8ToSystem(const std::string& text) { return WideToSystem(Utf8ToWide(text)); }
std::string SystemToUtf8(const std::string& text) { return WideToUtf8(SystemToWide(text)); }

std::u16string ToUpper(const std::u16string& text) {
    std::u16string result = text;
    if (!result.empty())
        ::CharUpperBuffW(reinterpret_cast<wchar_t*>(result.data()),
                         static_cast<DWORD>(result.size()));
    return result;
}

std::u16string ToLower(const std::u16string& text) {
    std::u16string result = text;
    if (!result.empty())
        ::CharLowerBuffW(reinterpret_cast<wchar_t*>(result.data()),
                         static_cast<DWORD>(result.size()));
    return result;
}

char16_t ToUpper(char16_t c) { return ToUpper(std::u16string(1, c))[0]; }
char16_t ToLower(char16_t c) { return ToLower(std::u16string(1, c))[0]; }

std::string ToUpperUtf8(const std::string& text) { return WideToUtf8(ToUpper(Utf8ToWide(text))); }
std::string ToLowerUtf8(const std::string& text) { return WideToUtf8(ToLower(Utf8ToWide(text))); }

namespace win32 {

std::wstring Wide(const std::string& utf8) {
    std::u16string wide = Utf8ToWide(utf8);
    return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const wchar_t* text, size_t length) {
    return FromWide(CP_UTF8, reinterpret_cast<const char16_t*>(text), length);
}

}  // namespace win32

}  // namespace platform
