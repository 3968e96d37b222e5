// On Linux the system code page is UTF-8, so the system conversions are the
// UTF-8 ones. Case mapping follows the C.UTF-8 locale's tables.
#include "platform/text.h"

#include <locale.h>
#include <wctype.h>

namespace platform {
namespace {

locale_t Utf8Locale() {
    static locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return locale;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one code point at `i`; invalid bytes give U+FFFD and advance by one.
char32_t DecodeUtf8(const std::string& text, size_t& i) {
    const unsigned char b0 = static_cast<unsigned char>(text[i]);
    auto cont = [&](size_t k) -> int {
        if (i + k >= text.size()) return -1;
        unsigned char b = static_cast<unsigned char>(text[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0) {
        int c1 = cont(1);
        char32_t c = ((b0 & 0x1Fu) << 6) | static_cast<char32_t>(c1);
        if (c1 >= 0 && c >= 0x80) {
            i += 2;
            return c;
        }
    } else if ((b0 & 0xF0) == 0xE0) {
        int c1 = cont(1), c2 = cont(2);
        if (c1 >= 0 && c2 >= 0) {
            char32_t c = ((b0 & 0x0Fu) << 12) | (static_cast<char32_t>(c1) << 6) | static_cast<char32_t>(c2);
            if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
                i += 3;
                return c;
            }
        }
    } else if ((b0 & 0xF8) == 0xF0) {
        int c1 = cont(1), c2 = cont(2), c3 = cont(3);
        if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
            char32_t c = ((b0 & 0x07u) << 18) | (static_cast<char32_t>(c1) << 12) |
                         (static_cast<char32_t>(c2) << 6) | static_cast<char32_t>(c3);
            if (c >= 0x10000 && c <= 0x10FFFF) {
                i += 4;
                return c;
            }
        }
    }
    ++i;
    return 0xFFFD;
}

}  // namespace

std::u16string Utf8ToWide(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c = DecodeUtf8(text, i);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string WideToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string WideToSystem(const std::u16string& text) { return WideToUtf8(text); }
std::u16string SystemToWide(const std::string& text) { return Utf8ToWide(text); }
std::string Utf8ToSystem(const std::string& text) { return text; }
std::string SystemToUtf8(const std::string& text) { return text; }

char16_t ToUpper(char16_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    locale_t l = Utf8Locale();
    wint_t u = l ? towupper_l(c, l) : towupper(c);
    return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

char16_t ToLower(char16_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    locale_t l = Utf8Locale();
    wint_t u = l ? towlower_l(c, l) : towlower(c);
    return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

std::u16string ToUpper(const std::u16string& text) {
    std::u16string out(text);
    for (auto& c : out) c = ToUpper(c);
    return out;
}

std::u16string ToLower(const std::u16string& text) {
    std::u16string out(text);
    for (auto& c : out) c = ToLower(c);
    return out;
}

std::string ToUpperUtf8(const std::string& text) { return WideToUtf8(ToUpper(Utf8ToWide(text))); }
std::string ToLowerUtf8(const std::string& text) { return WideToUtf8(ToLower(Utf8ToWide(text))); }

}  // namespace platform
