#include "search/hidden_shares.h"

#include "base/profile.h"
#include "base/settings_schema.h"
#include "platform/text.h"
#include "scanning/station_settings.h"

namespace tovak {

std::string_view ShareOfFolder(std::string_view folder) {
    const size_t start = folder.find_first_not_of('\\');
    if (start == std::string_view::npos) return {};
    folder.remove_prefix(start);
    return folder.substr(0, folder.find('\\'));
}

namespace {

std::string KeyOf(std::string_view station, std::string_view share) {
    std::string key(station);
    key += '\\';
    key += share;
    return platform::ToUpperUtf8(key);
}

std::string_view Trimmed(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

}  // namespace

void HiddenShares::Add(std::string_view station, std::string_view share) {
    share = Trimmed(share);
    if (share.empty()) return;
    keys_.insert(KeyOf(Trimmed(station), share));
}

bool HiddenShares::Hides(std::string_view station, std::string_view folder) const {
    if (keys_.empty()) return false;
    return keys_.count(KeyOf(station, ShareOfFolder(folder))) != 0;
}

HiddenShares HiddenShares::Except(const std::set<std::string>& shown) const {
    HiddenShares rest;
    for (const std::string& key : keys_) {
        if (shown.count(key) == 0) rest.keys_.insert(key);
    }
    return rest;
}

std::vector<std::string> SplitShareList(std::string_view list) {
    std::vector<std::string> shares;
    size_t from = 0;
    while (from <= list.size()) {
        const size_t comma = std::min(list.find(',', from), list.size());
        const std::string_view share = Trimmed(list.substr(from, comma - from));
        if (!share.empty()) shares.emplace_back(share);
        from = comma + 1;
    }
    return shares;
}

HiddenShares PrivateShares(Profile& profile) {
    HiddenShares hidden;
    for (const std::string& station : StationNames(profile)) {
        for (const std::string& share : SplitShareList(profile.Read(settings::kStationPrivateShares, station))) {
            hidden.Add(station, share);
        }
    }
    return hidden;
}

}  // namespace tovak
