#include "pages/search_links.h"

#include "pages/search_text.h"

namespace tovak {

namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string PercentEncode(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (IsUnreserved(byte) || keep.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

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
    url += PercentEncode(station);
    url += '\\';
    url += PercentEncode(folder, "\\");
    if (!name.empty()) {
        url += '\\';
        url += PercentEncode(name);
    }
    return url;
}

std::string MakeFileLink(std::string_view station, std::string_view folder) {
    return "<a href=\"" + AttributeText(FileUrl(station, folder)) + "\">" + HtmlText(folder) + "</a>";
}

std::string MakeFileLink(std::string_view station, std::string_view folder, std::string_view name) {
    return "<a href=\"" + AttributeText(FileUrl(station, folder, name)) + "\">" + HtmlText(name) + "</a>";
}

}  // namespace tovak
