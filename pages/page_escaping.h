// Escaping for the place a text lands in a page. Every text that comes from
// outside (form fields, configuration values, names from the network and the
// database, log lines, host names) goes through one of these when a page
// writes it; a page never writes such a text raw.
//
// The older HtmlEscape of http/escaping.h (blank to "&nbsp;", "&" kept)
// stays for the places that promise exactly its output; these are the
// escapers the pages use beside it.
#pragma once

#include <string>
#include <string_view>

namespace tovak {

// Text between tags: "&", "<", ">", double and single quote become
// character references; every other byte (UTF-8 included) is kept.
std::string HtmlText(std::string_view text);
// The same, with each blank as "&nbsp;" (a label that must not wrap, a log
// line shown with its spacing). Never for attribute values.
std::string HtmlTextNoBreak(std::string_view text);
// Text between tags that keeps its character references: "<", ">" and
// both quotes are escaped, "&" stays (a reference cannot open markup). For
// the service's own log lines, which carry "&nbsp;" indentation.
std::string HtmlTextKeepingReferences(std::string_view text);
// A value inside a double- or single-quoted attribute: the characters of
// HtmlText; blanks stay blanks, so a value posted back comes back unchanged.
std::string AttributeValue(std::string_view text);
// The inside of a JavaScript string literal (single or double quotes):
// backslash, both quotes, "<", ">", "&", control characters and the line
// separators U+2028/U+2029 become escapes; the result holds no character
// that ends the string, the script or an HTML construct.
std::string ScriptString(std::string_view text);
// A JavaScript string literal written inside an event attribute
// (OnClick="...'HERE'..."): script escaping, then attribute escaping.
std::string ScriptStringInAttribute(std::string_view text);
// Percent-encoding of a URL path: every byte except the unreserved
// characters (letters, digits, "-", ".", "_", "~") and the separators "/"
// and "\" becomes "%XX" (upper-case hexadecimal), so blanks, "#", "%", "?"
// and non-ASCII bytes give working links.
std::string UrlPathEncoded(std::string_view text);
// Percent-encoding of a query or form value: every byte except the
// unreserved characters.
std::string UrlComponentEncoded(std::string_view text);

}  // namespace tovak
