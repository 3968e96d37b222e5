#include "search/search_memo.h"

#include <string>

#include "base/ini_file.h"
#include "base/profile.h"
#include "platform/text.h"

namespace tovak {

namespace {

using settings::kAllStationsCountSection;
using settings::kStatisticSuffix;
using settings::kTotalsKeyPrefix;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string TrimUpper(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return platform::ToUpperUtf8(std::string(text));
}

// A text that can stand inside "[...]" of an INI file.
bool FitsSectionName(std::string_view text) {
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '[' || c == ']') return false;
    }
    return true;
}

int ParseCount(const std::optional<std::string>& stored) {
    return stored ? ParseProfileInt(UnquoteIniValue(*stored)) : 0;
}

void AddOne(IniDocument& document, const std::string& section, const std::string& key) {
    const int value = ParseCount(document.FindValue(section, key));
    document.SetValue(section, key, std::to_string(value + 1));
}

}  // namespace

int CountFlags(const SearchSpec& spec) {
    int flags = 0;
    if (spec.files) flags |= kCountFiles;
    if (spec.folder_only) flags |= kCountFolderOnly;
    if (spec.folders) flags |= kCountFolders;
    if (spec.matches_everything) flags |= kCountEverything;
    return flags;
}

CountMemoKey MakeCountMemoKey(std::string_view query_text, const StationSelector& stations, int flags) {
    CountMemoKey memo;
    const bool files = (flags & kCountFiles) != 0;
    const bool folders = (flags & kCountFolders) != 0;
    const bool folder_only = files && (flags & kCountFolderOnly) != 0;
    if (!files && !folders) {
        memo.nothing_wanted = true;
        return memo;
    }
    if (stations.scope == StationScope::kAvailable) return memo;
    std::string station = kAllStationsCountSection;
    if (stations.scope == StationScope::kOne) {
        station = TrimUpper(stations.name);
        // The all-stations key is no station's key.
        if (station.empty() || station == kAllStationsCountSection) return memo;
    }
    const std::string mask = TrimUpper(query_text);
    if (!FitsSectionName(station) || !FitsSectionName(mask)) return memo;

    std::string suffix;
    bool total = false;
    if (files && folders && !folder_only) {
        suffix = "items";
        total = true;
    } else if (files && !folders && !folder_only) {
        suffix = "files";
        total = true;
    } else if (folder_only && !folders) {
        suffix = "filesfolders";
    } else if (folder_only) {
        suffix = "filesfoldersfolders";
    } else {
        suffix = "folders";
        total = true;
    }
    memo.usable = true;
    memo.key = kTotalsKeyPrefix + suffix;
    memo.stats_section = "#~" + station + "~#" + mask;
    memo.in_main_profile = total && (flags & kCountEverything) != 0;
    memo.section = memo.in_main_profile ? station : memo.stats_section;
    return memo;
}

int CountMemo::Lookup(const CountMemoKey& key) {
    if (key.nothing_wanted) return 0;
    if (!key.usable) return -1;
    key_ = key;
    looked_up_ = true;
    Profile& profile = key.in_main_profile ? main_ : stats_;
    const int count = profile.GetInt(key.section.c_str(), key.key.c_str(), -1);
    known_ = count >= 0;
    return count;
}

void CountMemo::Finish(int count) {
    if (!looked_up_) return;
    looked_up_ = false;
    const bool store = count >= 0 && !known_;
    if (store && key_.in_main_profile) {
        // The scan's totals: never a section of its own making.
        IniDocument settings;
        if (!main_.Path().empty() && IniFile(main_.Path()).Read(&settings) &&
            settings.HasSection(key_.section)) {
            main_.WriteInt(key_.section.c_str(), key_.key.c_str(), count);
        }
    }
    stats_.ReadInt(settings::kStatistic);  // resolves the file's path
    if (stats_.Path().empty()) return;
    IniFile(stats_.Path()).Update([&](IniDocument& document) {
        AddOne(document, key_.stats_section, kStatisticSuffix);
        AddOne(document, key_.stats_section, key_.key + kStatisticSuffix);
        AddOne(document, settings::kStatistic.section, settings::kStatistic.name);
        if (store && !key_.in_main_profile) {
            document.SetValue(key_.section, key_.key, std::to_string(count));
        }
        return true;
    });
}

}  // namespace tovak
