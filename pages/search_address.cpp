#include "pages/search_address.h"

#include <cstdio>

#include "base/text_helpers.h"
#include "http/request_parser.h"
#include "pages/page_escaping.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "search/search_spec.h"

namespace tovak {

namespace {

constexpr size_t kFilterBuffer = 100;
constexpr size_t kMaskBuffer = 2048;

struct Kind {
    const char* name;
    const char* extensions;
};
constexpr Kind kKinds[] = {
    {"documents", "pdf|doc|docx|odt|rtf|txt|md|xls|xlsx|ods|csv|ppt|pptx|odp"},
    {"images", "jpg|jpeg|png|gif|bmp|tif|tiff|webp|heic|svg|nef|cr2|arw|dng"},
    {"audio", "mp3|wav|flac|ogg|m4a|aac|wma|opus"},
    {"video", "mp4|avi|mkv|mov|wmv|mpg|mpeg|webm|m4v"},
    {"archives", "zip|rar|7z|tar|gz|bz2|xz|tgz|cab|iso"},
};

std::string Raw(const ParameterStore& parameters, std::string_view name, size_t size) {
    std::string value;
    parameters.GetRawParam(name, &value, size);
    return value;
}

bool Flag(const ParameterStore& parameters, std::string_view name, bool default_value) {
    std::string value;
    if (!parameters.GetRawParam(name, &value, kFilterBuffer)) return default_value;
    return value == "1" || value == "true" || value == "on";
}

void AddWord(SearchSpec* spec, std::string_view prefix, const std::string& value) {
    if (value.empty()) return;
    std::string word(prefix);
    word += value;
    spec->query.AddWordToEveryTerm(platform::Utf8ToWide(word));
}

}  // namespace

int SortColumnOfName(std::string_view name) {
    for (int column = 0; column < static_cast<int>(std::size(kAddressSortNames)); ++column) {
        if (name == kAddressSortNames[column]) return column;
    }
    return -1;
}

std::string KindExtensionWord(std::string_view kind) {
    for (const Kind& k : kKinds) {
        if (kind == k.name) return std::string("ext:") + k.extensions;
    }
    return {};
}

SearchFilters ReadSearchFilters(const ParameterStore& parameters) {
    SearchFilters filters;
    filters.size = std::string(TrimBlanks(Raw(parameters, "size", kFilterBuffer)));
    filters.modified = std::string(TrimBlanks(Raw(parameters, "modified", kFilterBuffer)));
    filters.kind = std::string(TrimBlanks(Raw(parameters, "kind", kFilterBuffer)));
    return filters;
}

namespace {

void ApplyControls(const SearchFilters& filters, SearchSpec* spec) {
    AddWord(spec, "size:", filters.size);
    AddWord(spec, "modified:", filters.modified);
    AddWord(spec, "ext:", filters.extension);
    if (!filters.kind.empty()) {
        const std::string word = KindExtensionWord(filters.kind);
        // A kind that is not on the list finds nothing, as a word it could
        // not read would.
        AddWord(spec, "", word.empty() ? "ext:" : word);
    }
    spec->matches_everything = false;
    spec->query_text = platform::WideToUtf8(spec->query.Text());
}

}  // namespace

void ApplySearchFilters(const SearchFilters& filters, SearchSpec* spec) {
    if (!filters.Empty()) ApplyControls(filters, spec);
    if (spec->query.DependsOnToday()) {
        const platform::Clock& clock = platform::CurrentClock();
        const int64_t now = clock.NowMs();
        spec->query_text += "@day" + std::to_string((now + clock.LocalOffsetMs(now)) / 86400000);
    }
}

std::string SearchAddressUrl(const SearchAddress& address) {
    std::string url = "/search?q=" + UrlComponentEncoded(address.mask);
    if (!address.files) url += "&files=0";
    if (!address.folders) url += "&folders=0";
    if (address.folder_only) url += "&folder_only=1";
    if (!address.stations.empty() && address.stations != "~@") url += "&station=" + UrlComponentEncoded(address.stations);
    if (address.sort_column != 0) url += std::string("&sort=") + kAddressSortNames[address.sort_column];
    if (address.descending) url += "&desc=1";
    if (address.page > 0) url += "&page=" + std::to_string(address.page + 1);
    if (!address.filters.size.empty()) url += "&size=" + UrlComponentEncoded(address.filters.size);
    if (!address.filters.modified.empty()) url += "&modified=" + UrlComponentEncoded(address.filters.modified);
    if (!address.filters.kind.empty()) url += "&kind=" + UrlComponentEncoded(address.filters.kind);
    return url;
}

SearchAddress ReadSearchAddress(const ParameterStore& parameters) {
    SearchAddress address;
    address.mask = Raw(parameters, "q", kMaskBuffer);
    address.files = Flag(parameters, "files", true);
    address.folders = Flag(parameters, "folders", true);
    address.folder_only = Flag(parameters, "folder_only", false);
    address.stations = Raw(parameters, "station", 260);
    const int column = SortColumnOfName(Raw(parameters, "sort", kFilterBuffer));
    address.sort_column = column < 0 ? 0 : column;
    address.descending = Flag(parameters, "desc", false);
    long long page = 1;
    const std::string page_text = Raw(parameters, "page", kFilterBuffer);
    if (std::sscanf(page_text.c_str(), "%lld", &page) != 1 || page < 1) page = 1;
    address.page = page - 1;
    address.filters = ReadSearchFilters(parameters);
    return address;
}

}  // namespace tovak
