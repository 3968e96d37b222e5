#include "pages/search_address.h"

#include <cstdio>

#include "base/text_helpers.h"
#include "http/request_parser.h"
#include "pages/page_escaping.h"

namespace tovak {

namespace {

constexpr size_t kFilterBuffer = 100;
constexpr size_t kMaskBuffer = 2048;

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

}  // namespace

int SortColumnOfName(std::string_view name) {
    for (int column = 0; column < static_cast<int>(std::size(kSortNames)); ++column) {
        if (name == kSortNames[column]) return column;
    }
    return -1;
}

std::string SearchAddressUrl(const SearchAddress& address) {
    std::string url = "/search?q=" + UrlComponentEncoded(address.mask);
    if (!address.files) url += "&files=0";
    if (!address.folders) url += "&folders=0";
    if (address.folder_only) url += "&folder_only=1";
    if (!address.stations.empty() && address.stations != "~@") url += "&station=" + UrlComponentEncoded(address.stations);
    if (address.sort_column != 0) url += std::string("&sort=") + kSortNames[address.sort_column];
    if (address.descending) url += "&desc=1";
    if (address.page > 0) url += "&page=" + std::to_string(address.page + 1);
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
    return address;
}

}  // namespace tovak
