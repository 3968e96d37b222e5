/*
 * Joins station, folder and name into a UNC path for copying or into an encoded file URL for a
 * link. The link builders percent-encode first and escape for HTML afterwards, while the visible
 * text is escaped only.
 */
#include "pages/search_links.h"

#include "pages/page_escaping.h"

namespace tovak {

std::string UncPath(std::string_view station, std::string_view folder, std::string_view name) {
    std::string path = "\\\\";
    path += station;
    path += '\\';
    path += folder;
    if (!name.empty()) {
        path += '\\';
        path += name;
    }
    return path;
}

std::string FileUrl(std::string_view station, std::string_view folder, std::string_view name) {
    std::string url = "file:///\\\\";
    url += UrlComponentEncoded(station);
    url += '\\';
    // A folder can hold several levels, so its backslashes must survive; station and name are
    // single components.
    url += UrlPathEncoded(folder);
    if (!name.empty()) {
        url += '\\';
        url += UrlComponentEncoded(name);
    }
    return url;
}

std::string MakeFileLink(std::string_view station, std::string_view folder) {
    return "<a href=\"" + AttributeValue(FileUrl(station, folder)) + "\">" + HtmlText(folder) + "</a>";
}

std::string MakeFileLink(std::string_view station, std::string_view folder, std::string_view name) {
    return "<a href=\"" + AttributeValue(FileUrl(station, folder, name)) + "\">" + HtmlText(name) + "</a>";
}

}  // namespace tovak
