#include "pages/page_escaping.h"

namespace tovak {

namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void AppendHex(std::string* out, const char* prefix, unsigned value, int digits) {
    static const char kHex[] = "0123456789ABCDEF";
    out->append(prefix);
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out->push_back(kHex[(value >> shift) & 0xF]);
}

std::string EscapeMarkup(std::string_view text, bool blanks_as_nbsp, bool keep_references = false) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text) {
        switch (c) {
            case '&':
                if (keep_references) {
                    out.push_back(c);
                } else {
                    out += "&amp;";
                }
                break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case ' ':
                if (blanks_as_nbsp) {
                    out += "&nbsp;";
                } else {
                    out.push_back(c);
                }
                break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

std::string PercentEncoded(std::string_view text, std::string_view kept) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsUnreserved(byte) || kept.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            AppendHex(&out, "%", byte, 2);
        }
    }
    return out;
}

}  // namespace

std::string HtmlText(std::string_view text) { return EscapeMarkup(text, false); }

std::string HtmlTextNoBreak(std::string_view text) { return EscapeMarkup(text, true); }

std::string HtmlTextKeepingReferences(std::string_view text) { return EscapeMarkup(text, false, true); }

std::string AttributeValue(std::string_view text) { return EscapeMarkup(text, false); }

std::string ScriptString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // U+2028 and U+2029 (E2 80 A8/A9) end a line inside older scripts.
        if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            AppendHex(&out, "\\u", 0x2000u + static_cast<unsigned char>(text[i + 2]) - 0xA8u + 0x28u, 4);
            i += 2;
            continue;
        }
        switch (byte) {
            case '\\': out += "\\\\"; break;
            case '\'':
            case '"':
            case '<':
            case '>':
            case '&':
            case '=':
            case '`':
                AppendHex(&out, "\\x", byte, 2);
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    AppendHex(&out, "\\x", byte, 2);
                } else {
                    out.push_back(static_cast<char>(byte));
                }
                break;
        }
    }
    return out;
}

std::string ScriptStringInAttribute(std::string_view text) { return AttributeValue(ScriptString(text)); }

std::string UrlPathEncoded(std::string_view text) { return PercentEncoded(text, "/\\"); }

std::string UrlComponentEncoded(std::string_view text) { return PercentEncoded(text, ""); }

}  // namespace tovak
