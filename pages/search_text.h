// Escaping for the search pages until the shared page escapers land.
#pragma once

#include <string>
#include <string_view>

namespace tovak {

// Text inside an element: "&", "<", ">", quotes as character references.
std::string HtmlText(std::string_view text);
// A double-quoted attribute value: the same set.
inline std::string AttributeText(std::string_view text) { return HtmlText(text); }
// A single-quoted JavaScript string: backslash, quotes, "<", ">", "&" and
// line breaks as \xNN or \uNNNN escapes.
std::string ScriptText(std::string_view text);

}  // namespace tovak
