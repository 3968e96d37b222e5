#include "pages/search_api.h"

#include <cstdio>
#include <set>

#include "base/text_helpers.h"
#include "http/request_parser.h"
#include "pages/search_links.h"
#include "platform/clock.h"
#include "search/item_lookup.h"

namespace tovak {

namespace {

struct SortName {
    const char* name;
    int column;
};
constexpr SortName kSortNames[] = {
    {"station", 0}, {"folder", 1}, {"name", 2}, {"size", 3},
    {"created", 4}, {"modified", 5}, {"scanned", 6},
};

constexpr int64_t kMaxPage = 100000000;

bool ParseBool(const std::string& text, bool* value) {
    if (text == "1" || text == "true") {
        *value = true;
        return true;
    }
    if (text == "0" || text == "false") {
        *value = false;
        return true;
    }
    return false;
}

bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t* value) {
    if (text.empty() || text.size() > 10) return false;
    int64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    if (number < low || number > high) return false;
    *value = number;
    return true;
}

// Length of the valid UTF-8 sequence at the start of `text`, 0 if none.
size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(0);
    if (first < 0x80) return 1;
    size_t length = 0;
    uint32_t code = 0;
    if ((first & 0xE0) == 0xC0) {
        length = 2;
        code = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        code = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        code = first & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

bool ParseApiSearch(const ParameterStore& parameters, ApiSearchRequest* request, std::string* error) {
    std::set<std::string> seen;
    for (const ParameterStore::Entry& entry : parameters.Entries()) {
        const std::string& name = entry.name;
        const std::string& value = entry.raw_value;
        if (!seen.insert(name).second) {
            *error = "parameter given twice: " + name;
            return false;
        }
        int64_t number = 0;
        if (name == "q") {
            request->mask = value;
        } else if (name == "files" || name == "folders" || name == "desc") {
            bool flag = false;
            if (!ParseBool(value, &flag)) {
                *error = name + " must be 0 or 1";
                return false;
            }
            if (name == "files") request->files = flag;
            else if (name == "folders") request->folders = flag;
            else request->descending = flag;
        } else if (name == "scope") {
            if (value != "local" && value != "all") {
                *error = "scope must be local or all";
                return false;
            }
            request->all_sites = value == "all";
        } else if (name == "size" || name == "modified" || name == "kind" || name == "ext") {
            if (name == "kind" && !value.empty() && KindExtensionWord(value).empty()) {
                *error = "kind must be one of documents, images, audio, video, archives";
                return false;
            }
            std::string& field = name == "size"       ? request->filters.size
                                 : name == "modified" ? request->filters.modified
                                 : name == "kind"     ? request->filters.kind
                                                      : request->filters.extension;
            field = std::string(TrimBlanks(value));
        } else if (name == "folder_only") {
            if (!ParseBool(value, &request->folder_only)) {
                *error = "folder_only must be 0 or 1";
                return false;
            }
        } else if (name == "station") {
            request->stations = NormalizeStationSelector(value);
        } else if (name == "sort") {
            bool known = false;
            for (const SortName& sort : kSortNames) {
                if (value == sort.name) {
                    request->sort_column = sort.column;
                    known = true;
                }
            }
            if (!known) {
                *error = "sort must be one of name, folder, station, size, created, modified, scanned";
                return false;
            }
        } else if (name == "page") {
            if (!ParseNumber(value, 0, kMaxPage, &number)) {
                *error = "page must be a whole number from 0";
                return false;
            }
            request->page = number;
        } else if (name == "per_page") {
            if (!ParseNumber(value, 1, kApiMaxPerPage, &number)) {
                *error = "per_page must be a whole number from 1 to " + std::to_string(kApiMaxPerPage);
                return false;
            }
            request->per_page = static_cast<int>(number);
        } else {
            *error = "unknown parameter: " + name;
            return false;
        }
    }
    return true;
}

std::string IsoTime(FileTime time) {
    if (time == 0) return "null";
    const platform::CivilTime t = platform::CivilFromMs(platform::UnixMsFromFileTime(time));
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "\"%04d-%02d-%02dT%02d:%02d:%02dZ\"", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return buffer;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = Utf8SequenceLength(text.substr(i));
        if (length == 0) {
            out += "\\ufffd";  // not UTF-8: the replacement character
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    out += '"';
    return out;
}

std::string ApiSearchJson(int64_t count, int64_t page, const std::vector<SearchRow>& rows,
                          const std::vector<std::string>* missing_sites) {
    std::string json = "{\"count\":" + std::to_string(count) + ",\"page\":" + std::to_string(page);
    if (missing_sites != nullptr && !missing_sites->empty()) {
        json += ",\"partial\":true,\"missing_sites\":[";
        for (size_t i = 0; i < missing_sites->size(); ++i) json += (i ? "," : "") + JsonString((*missing_sites)[i]);
        json += "]";
    }
    json += ",\"items\":[";
    bool first = true;
    for (const SearchRow& row : rows) {
        if (!first) json += ',';
        first = false;
        const bool folder = row.IsFolder();
        json += "{";
        if (!row.site.empty()) json += "\"site\":" + JsonString(row.site) + ",";
        json += "\"station\":" + JsonString(row.station);
        json += ",\"folder\":" + JsonString(row.folder);
        json += ",\"name\":" + JsonString(row.name);
        json += ",\"size\":" + std::to_string(row.size);
        json += ",\"created\":" + IsoTime(row.created);
        json += ",\"modified\":" + IsoTime(row.modified);
        json += ",\"scanned\":" + IsoTime(row.scanned);
        json += ",\"path\":" + JsonString(folder ? UncPath(row.station, row.folder)
                                                 : UncPath(row.station, row.folder, row.name));
        // The identifier that /open takes (an item of this site's database).
        if (row.offset >= 0) json += ",\"id\":" + JsonString(ItemIdOf(row));
        json += '}';
    }
    json += "]}";
    return json;
}

std::string ApiErrorJson(std::string_view message) { return "{\"error\":" + JsonString(message) + "}"; }

}  // namespace tovak
