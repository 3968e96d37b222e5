// The links of a result row: the file URL of an item and the UNC path that
// the "copy path" control puts on the clipboard.
#pragma once

#include <string>
#include <string_view>

namespace tovak {

// "\\station\folder\name", or "\\station\folder" without a name.
std::string UncPath(std::string_view station, std::string_view folder, std::string_view name = {});

// "file:///\\station\folder\name" with every byte of the three parts other
// than letters, digits, "-", ".", "_", "~" and the separating backslashes
// percent-encoded, so that blanks, "#", "%", "?", quotes and non-ASCII names
// give working links. Without a name the link points at the folder.
std::string FileUrl(std::string_view station, std::string_view folder, std::string_view name = {});

// The link of a folder cell (text: the folder) or of a file cell (text: the
// name): `<a href="URL">text</a>`, the text escaped for HTML.
std::string MakeFileLink(std::string_view station, std::string_view folder);
std::string MakeFileLink(std::string_view station, std::string_view folder, std::string_view name);

}  // namespace tovak
