// Text helpers of the request side: URL decoding of form fields, HTML
// escaping of user-supplied text, and the wide-to-system conversion that
// gives the form fields in the system code page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovak {

constexpr uint32_t kHresultInvalidArg = 0x80070057u;    // E_INVALIDARG
constexpr uint32_t kHresultOutOfMemory = 0x8007000Eu;   // E_OUTOFMEMORY

// Decodes URL encoding: "%" and two hexadecimal digits give that byte, "+" a
// blank, every other byte is copied. A "%" that is not followed by two
// hexadecimal digits (also one cut off by the end of the input) is copied as
// it stands; the decoder never reads past the end of the input.
std::string UrlDecode(std::string_view input);

// Replaces each blank by "&nbsp;", each double quote by "&quot;", "<" by
// "&lt;" and ">" by "&gt;"; "&" and every other byte stay as they are.
// An empty input returns kHresultInvalidArg and leaves *output untouched;
// otherwise *output receives the escaped text and the result is 0.
uint32_t HtmlEscape(std::string_view input, std::string* output);
// The escaped text; empty for an empty input.
std::string HtmlEscaped(std::string_view input);

// Converts wide text to the system code page (characters without a mapping
// become the code page's default character). Returns 0, or
// kHresultOutOfMemory when the text cannot be stored.
uint32_t WideToAnsi(const std::u16string& wide, std::string* output);

}  // namespace tovak
