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

HiddenShares PrivateShares(Profile& profile) {
    HiddenShares hidden;
    for (const std::string& station : StationNames(profile)) {
        const std::string list = profile.Read(settings::kStationPrivateShares, station);
        size_t from = 0;
        while (from <= list.size()) {
            const size_t comma = std::min(list.find(',', from), list.size());
            hidden.Add(station, std::string_view(list).substr(from, comma - from));
            from = comma + 1;
        }
    }
    return hidden;
}

}  // namespace tovak
