// The logic the station, settings and scan pages share and that is worth
// testing without a browser: reading a saved form's fields into the values
// to store (clamping numbers, refusing values that cannot be stored), the
// computer-name rule of admin.html, the posted share selection, and the
// small pieces of markup these pages repeat.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovak {

class HtmlPage;

// <input type="hidden" name="NAME" value="VALUE"> with the value escaped.
std::string HiddenField(std::string_view name, std::string_view value);

// A progress or log text for the scan page: every outside character is
// escaped, the "&nbsp;" indentation the worker writes is kept.
std::string ProgressHtml(std::string_view text);

// A whole number typed in a box: an optional sign and the leading digits
// ("%i" without octal or hex), 0 for anything else; then kept when inside
// lo..hi, else `out_of_range`.
int ClampedNumber(std::string_view text, int lo, int hi, int out_of_range);

// Recipient lists: the browser's CR LF (or a lone LF or CR) become one
// "%0D%0A"; the reverse for showing them in a text area.
std::string RecipientsForStore(std::string_view typed);
std::string RecipientsForShow(std::string_view stored);

// Whether `name` may be taken as the requesting computer's own station on
// admin.html: 1 to 15 characters of letters, digits, "-" and "_" (ASCII or
// any non-ASCII letter), not all digits, not "GENERAL" or "LOCALHOST" in any
// case, and no IP literal (dots or colons never pass).
bool IsComputerNameForStation(std::string_view name);

// The share names a saved form selects: the parameters named "sel" + share
// (at most the request's parameters), each kept only when it is among
// `enumerated` (compared without case; the enumerated spelling is stored),
// in the order of the request, without repeats.
// `prefix` names another column of boxes ("prv": the private shares).
std::vector<std::string> SelectedShares(const HtmlPage& page, const std::vector<std::string>& enumerated,
                                        bool only_enumerated, std::string_view prefix = "sel");

// A form's text field for storing: false when the field is missing. The
// value must survive the round trip through the system code page (else
// *error names the field), must not exceed `max_bytes` (else *error says
// so, where the stored value would otherwise be cut).
struct FieldCheck {
    bool present = false;
    std::string value;  // in the system code page
    std::string raw;    // as the browser sent it (UTF-8)
    std::string error;  // empty when the value may be stored
};
// `system_text` false: the value is stored as sent (masks), so the code
// page round trip is not required.
FieldCheck ReadTextField(const HtmlPage& page, std::string_view name, size_t read_size, size_t max_bytes,
                         std::string_view label, bool system_text = true);

}  // namespace tovak
