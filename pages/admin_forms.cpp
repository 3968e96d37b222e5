#include "pages/admin_forms.h"

#include <cctype>
#include <cstdint>

#include "base/settings_schema.h"
#include "base/text_helpers.h"
#include "http/html_page.h"
#include "pages/page_escaping.h"
#include "pages/page_framework.h"
#include "platform/text.h"

namespace tovak {

std::string HiddenField(std::string_view name, std::string_view value) {
    return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + AttributeValue(value) + "\">\n";
}

std::string ProgressHtml(std::string_view text) {
    std::string escaped = HtmlText(text);
    static const std::string kEscapedSpace = "&amp;nbsp;";
    size_t at = 0;
    while ((at = escaped.find(kEscapedSpace, at)) != std::string::npos) {
        escaped.replace(at, kEscapedSpace.size(), "&nbsp;");
        at += 6;
    }
    return escaped;
}

int ClampedNumber(std::string_view text, int lo, int hi, int out_of_range) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    bool digits = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        digits = true;
        if (value < 100000000000LL) value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (!digits) value = 0;
    if (negative) value = -value;
    if (value < lo || value > hi) return out_of_range;
    return static_cast<int>(value);
}

std::string RecipientsForStore(std::string_view typed) {
    std::string stored;
    for (size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < typed.size() && typed[i + 1] == '\n') ++i;
            stored += "%0D%0A";
        } else {
            stored += c;
        }
    }
    return stored;
}

std::string RecipientsForShow(std::string_view stored) {
    std::string shown;
    static constexpr std::string_view kBreak = "%0D%0A";
    for (size_t i = 0; i < stored.size();) {
        if (stored.substr(i, kBreak.size()) == kBreak) {
            shown += "\r\n";
            i += kBreak.size();
        } else {
            shown += stored[i++];
        }
    }
    return shown;
}

bool IsComputerNameForStation(std::string_view name) {
    if (name.empty()) return false;
    const std::u16string wide = platform::Utf8ToWide(std::string(name));
    if (wide.empty() || wide.size() > 15) return false;
    bool all_digits = true;
    for (char16_t c : wide) {
        const bool ascii_alnum = c < 0x80 && std::isalnum(static_cast<unsigned char>(c));
        if (!(ascii_alnum || c == u'-' || c == u'_' || c >= 0xC0)) return false;
        if (!(c >= u'0' && c <= u'9')) all_digits = false;
    }
    if (all_digits) return false;
    if (SameAsciiNoCase(name, settings::kGeneralSection) || SameAsciiNoCase(name, "LOCALHOST")) return false;
    return true;
}

std::vector<std::string> SelectedShares(const HtmlPage& page, const std::vector<std::string>& enumerated,
                                        bool only_enumerated, std::string_view prefix) {
    std::vector<std::string> shares;
    for (const auto& entry : page.Parameters().Entries()) {
        if (entry.name.size() <= prefix.size() || entry.name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string share = entry.name.substr(prefix.size());
        if (only_enumerated) {
            bool found = false;
            for (const std::string& known : enumerated) {
                if (platform::ToUpperUtf8(known) == platform::ToUpperUtf8(share)) {
                    share = known;
                    found = true;
                    break;
                }
            }
            if (!found) continue;
        }
        bool repeated = false;
        for (const std::string& kept : shares) repeated = repeated || kept == share;
        if (!repeated && share.find(';') == std::string::npos) shares.push_back(share);
    }
    return shares;
}

FieldCheck ReadTextField(const HtmlPage& page, std::string_view name, size_t read_size, size_t max_bytes,
                         std::string_view label, bool system_text) {
    FieldCheck check;
    std::string raw;
    if (!page.GetRawParam(name, &raw, SIZE_MAX)) return check;
    check.present = true;
    check.raw = raw;
    page.GetParam(name, &check.value, SIZE_MAX);
    if (raw.size() > max_bytes || raw.size() >= read_size) {
        check.error = std::string(label) + " is longer than " + std::to_string(max_bytes) + " bytes, not saved";
    } else if (system_text && PageTextFromSystem(check.value) != raw) {
        check.error = std::string(label) + " holds characters this system cannot store, not saved";
    }
    return check;
}

}  // namespace tovak
