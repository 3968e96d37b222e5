// Text encodings and case mapping.
//
// Inside the core text is UTF-8 in std::string; UTF-16 (std::u16string) where
// wide text is worked on. The system code page is the ANSI code page on
// Windows and UTF-8 on Linux.
#pragma once

#include <string>

namespace platform {

std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);
std::string WideToSystem(const std::u16string& text);
std::u16string SystemToWide(const std::string& text);
std::string Utf8ToSystem(const std::string& text);
std::string SystemToUtf8(const std::string& text);

// Case mapping of every letter, not only ASCII.
char16_t ToUpper(char16_t c);
char16_t ToLower(char16_t c);
std::u16string ToUpper(const std::u16string& text);
std::u16string ToLower(const std::u16string& text);
std::string ToUpperUtf8(const std::string& text);
std::string ToLowerUtf8(const std::string& text);

}  // namespace platform
