#include "http/escaping.h"

#include <new>

#include "platform/text.h"

namespace tovak {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string UrlDecode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        char c = input[i];
        if (c == '%' && i + 2 < input.size()) {
            int high = HexValue(input[i + 1]);
            int low = HexValue(input[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(c == '+' ? ' ' : c);
    }
    return out;
}

uint32_t HtmlEscape(std::string_view input, std::string* output) {
    if (input.empty() || output == nullptr) return kHresultInvalidArg;
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        switch (c) {
            case ' ': out += "&nbsp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c); break;
        }
    }
    *output = std::move(out);
    return 0;
}

std::string HtmlEscaped(std::string_view input) {
    std::string out;
    HtmlEscape(input, &out);
    return out;
}

uint32_t WideToAnsi(const std::u16string& wide, std::string* output) {
    try {
        *output = platform::WideToSystem(wide);
        return 0;
    } catch (const std::bad_alloc&) {
        return kHresultOutOfMemory;
    }
}

}  // namespace tovak
