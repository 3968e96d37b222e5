#include "scanning/station_settings.h"

#include <algorithm>
#include <cstdio>

#include "base/ini_file.h"
#include "base/logs.h"
#include "base/profile.h"
#include "base/progress_list.h"
#include "base/text_helpers.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace tovak {

namespace {

constexpr size_t kNameLimit = 259;
constexpr size_t kShortLimit = 99;
constexpr size_t kStatusLimit = 2047;

// Station lists are read from one snapshot of the whole file: consistent, and
// not bounded by the profile's section-name buffer.
bool ReadDocument(Profile& profile, IniDocument* document) {
    if (profile.Path().empty()) profile.Open();
    return !profile.Path().empty() && IniFile(profile.Path()).Read(document);
}

std::string ReadValue(const IniDocument& document, const std::string& section, const settings::Key& key) {
    const auto stored = document.FindValue(section, key.name);
    return stored ? UnquoteIniValue(*stored) : std::string(key.fallback);
}

bool IsStationSection(const std::string& name) { return !IniNamesEqual(name, settings::kGeneralSection); }

struct Station {
    std::string section;  // the full section name
    StationEntry entry;
};

std::vector<Station> CollectStations(const IniDocument& document, int filter, bool details) {
    std::vector<Station> stations;
    for (const std::string& section : document.SectionNames()) {
        if (!IsStationSection(section)) continue;
        Station station;
        station.section = section;
        StationEntry& entry = station.entry;
        entry.name = CutText(section, kNameLimit);
        entry.enabled = IsScanEnabled(ReadValue(document, section, settings::kStationDirs));
        if ((filter == kEnabledStations && !entry.enabled) || (filter == kDisabledStations && entry.enabled)) continue;
        entry.order_weight = entry.enabled ? 1 : 0;
        if (details) {
            entry.added_at = CutText(ReadValue(document, section, settings::kStationAddedAt), kShortLimit);
            entry.shares = ParseScanRecords(ReadValue(document, section, settings::kStationScanData));
        }
        stations.push_back(std::move(station));
    }
    return stations;
}

std::string Upper(const std::string& text) { return platform::ToUpperUtf8(text); }

std::string AddedAtText() {
    const platform::CivilTime now = platform::CurrentClock().LocalNow();
    char text[64];
    std::snprintf(text, sizeof text, "%02i.%02i.%04i %02i:%02i", now.day, now.month, now.year, now.hour, now.minute);
    return text;
}

}  // namespace

std::string StationSectionName(const std::string& station) { return Upper(station); }

bool StationSectionExists(Profile& profile, const std::string& station) {
    IniDocument document;
    return !station.empty() && ReadDocument(profile, &document) && document.HasSection(StationSectionName(station));
}

bool IsScanEnabled(const std::string& dirs) { return !dirs.empty() && dirs != kDirsNone; }

StationPolicy DefaultStationPolicy(Profile& profile) {
    const std::string policy = profile.Read(settings::kNewStationPolicy);
    const std::string mask = profile.Read(settings::kNewStationMask);
    if (policy == kDirsAll) return StationPolicy{kDirsAll, kPolicyAllText, std::string()};
    if (policy == kDirsByMask && !mask.empty()) return StationPolicy{kDirsByMask, kPolicyByMaskText, mask};
    return StationPolicy{kDirsNone, kPolicyNoneText, std::string()};
}

bool StationList::Copy(size_t index, StationEntry* out) const {
    if (index >= entries_.size() || out == nullptr) return false;
    *out = entries_[index];
    return true;
}

void ListStationEntries(Profile& profile, int filter, bool details, bool sort, StationList* list) {
    list->Clear();
    IniDocument document;
    if (!ReadDocument(profile, &document)) return;
    for (Station& station : CollectStations(document, filter, details)) list->entries().push_back(std::move(station.entry));
    if (sort) {
        std::stable_sort(list->entries().begin(), list->entries().end(),
                         [](const StationEntry& a, const StationEntry& b) { return Upper(a.name) < Upper(b.name); });
    }
}

std::vector<std::string> StationNames(Profile& profile) {
    std::vector<std::string> names;
    IniDocument document;
    if (!ReadDocument(profile, &document)) return names;
    for (const std::string& section : document.SectionNames()) {
        if (IsStationSection(section)) names.push_back(section);
    }
    return names;
}

std::vector<ShareEntry> ParseScanRecords(const std::string& scan_data) {
    std::vector<ShareEntry> records;
    size_t start = 0;
    while (start <= scan_data.size()) {
        size_t end = scan_data.find("~@", start);
        if (end == std::string::npos) end = scan_data.size();
        const std::string record = scan_data.substr(start, end - start);
        start = end + 2;
        if (record.empty()) continue;
        // Four separators; the status is the rest of the record.
        std::string fields[5];
        size_t from = 0;
        for (int i = 0; i < 5; ++i) {
            const size_t separator = i < 4 ? record.find("~#", from) : std::string::npos;
            fields[i] = record.substr(from, separator == std::string::npos ? std::string::npos : separator - from);
            if (separator == std::string::npos) break;
            from = separator + 2;
        }
        ShareEntry entry;
        entry.share = CutText(fields[0], kNameLimit);
        entry.items = CutText(fields[1], kShortLimit);
        entry.start = CutText(fields[2], kShortLimit);
        entry.elapsed = CutText(fields[3], kShortLimit);
        entry.status = CutText(fields[4], kStatusLimit);
        entry.failed = entry.status != kScanCompleteStatus;
        records.push_back(std::move(entry));
    }
    return records;
}

bool ReadScanRecords(Profile& profile, const std::string& station, const std::string& share, ShareEntry* out) {
    IniDocument document;
    if (station.empty() || !ReadDocument(profile, &document)) return false;
    const std::string wanted = Upper(share);
    for (ShareEntry& entry : ParseScanRecords(ReadValue(document, station, settings::kStationScanData))) {
        if (Upper(entry.share) == wanted) {
            *out = std::move(entry);
            return true;
        }
    }
    return false;
}

int AddStationSection(Profile& profile, const std::string& name, const std::string& user,
                      const std::string& password, bool show_progress, bool close_log_line, unsigned level,
                      ProgressList* progress) {
    const std::string section = StationSectionName(name);
    if (!IsValidIniSection(section)) return 0;
    // Any spelling counts: the profile would write into an existing section
    // of another case, and its settings must stay untouched.
    if (StationSectionExists(profile, section)) return 0;

    const StationPolicy policy = DefaultStationPolicy(profile);
    // The whole section in one update: a scan or a page reading the file
    // meanwhile never sees the station without its scanning choice.
    std::vector<Profile::KeyValue> keys = {Profile::Assign(settings::kStationName, section),
                                           Profile::Assign(settings::kStationDirs, policy.dirs)};
    if (policy.dirs == kDirsByMask) keys.push_back(Profile::Assign(settings::kStationMask, policy.mask));
    keys.push_back(Profile::Assign(settings::kStationAddedAt, AddedAtText()));
    if (!user.empty()) {
        keys.push_back(Profile::Assign(settings::kStationUser, user));
        keys.push_back(Profile::Assign(settings::kStationPassword, password));
    }
    if (!profile.AddSection(section.c_str(), keys)) return 0;

    const std::string indentation = Indentation(level);
    std::string log_text = indentation + section + ". New station is found, adding to ini file (set scanning dirs as default \"" +
                           policy.text + "\").";
    if (!show_progress) log_text += "\r\n";
    LogScan(log_text, close_log_line);
    if (show_progress && progress != nullptr) {
        progress->CleanUpBefore(ProgressLine::kNewStation);
        progress->Append("new station is found, adding to ini file (set scanning dirs as default \"" + policy.text +
                             "\").~#NEENTOREFRESHSTATIONCONTENT#~",
                         indentation + section);
    }
    return 1;
}

bool WriteStationSettings(Profile& profile, const std::string& station, const StationSettingsUpdate& update) {
    std::vector<Profile::KeyValue> values;
    if (!StationSectionExists(profile, station)) {
        values.push_back(Profile::Assign(settings::kStationName, platform::ToLowerUtf8(station)));
    }
    values.push_back(Profile::Assign(settings::kStationDirs, update.dirs));
    if (update.always_write_dirs) values.back().absent_default = std::string(1, '\x01');  // matches no value
    if (update.user) values.push_back(Profile::Assign(settings::kStationUser, *update.user));
    if (update.password) values.push_back(Profile::Assign(settings::kStationPassword, *update.password));
    if (update.mask) values.push_back(Profile::Assign(settings::kStationMask, *update.mask));
    if (update.private_shares) {
        values.push_back(Profile::Assign(settings::kStationPrivateShares, *update.private_shares));
    }
    if (update.public_shares) {
        values.push_back(Profile::Assign(settings::kStationPublicShares, *update.public_shares));
    }
    if (update.share_visibility) {
        values.push_back(Profile::Assign(settings::kStationShareVisibility, *update.share_visibility));
    }
    return profile.WriteStrings(StationSectionName(station).c_str(), values);
}

std::vector<std::string> SplitShareList(std::string_view list) {
    std::vector<std::string> shares;
    size_t from = 0;
    while (from <= list.size()) {
        const size_t comma = std::min(list.find(',', from), list.size());
        const std::string_view share = TrimBlanks(list.substr(from, comma - from));
        if (!share.empty()) shares.emplace_back(share);
        from = comma + 1;
    }
    return shares;
}

void RecordAccountShares(Profile& profile, const std::string& section, const std::vector<ShareAccess>& walked) {
    if (walked.empty()) return;
    const std::string stored = profile.Read(settings::kStationAccountShares, section);
    std::vector<std::string> shares = SplitShareList(stored);
    const auto same = [](const std::string& a, const std::string& b) {
        return platform::ToUpperUtf8(a) == platform::ToUpperUtf8(b);
    };
    for (const ShareAccess& access : walked) {
        std::erase_if(shares, [&](const std::string& share) { return same(share, access.share); });
        // A name with "," cannot be listed; it counts as read anonymously.
        if (access.needed_account && access.share.find(',') == std::string::npos) shares.push_back(access.share);
    }
    std::string list;
    for (const std::string& share : shares) list += (list.empty() ? "" : ",") + share;
    if (list != stored) profile.Write(settings::kStationAccountShares, section, list);
}

void SetMaskForAllStations(Profile& profile, const std::string& mask) {
    if (profile.Path().empty()) profile.Open();
    if (profile.Path().empty()) return;
    const std::string stored = EncodeIniValue(mask);
    IniFile(profile.Path()).Update([&](IniDocument& document) {
        bool changed = false;
        for (const std::string& section : document.SectionNames()) {
            changed = document.SetValue(section, settings::kStationMask.name, stored) || changed;
        }
        return changed;
    });
}

void SortStationSections(Profile& profile) {
    if (profile.Path().empty()) profile.Open();
    if (profile.Path().empty()) return;
    // One atomic rewrite: a reader never sees a station missing midway.
    IniFile(profile.Path()).Update([](IniDocument& document) {
        std::vector<Station> stations = CollectStations(document, kAllStations, true);
        std::vector<Station> ordered = stations;
        std::stable_sort(ordered.begin(), ordered.end(), [](const Station& a, const Station& b) {
            return a.entry.order_weight > b.entry.order_weight;
        });
        bool same = true;
        for (size_t i = 0; i < stations.size(); ++i) same = same && stations[i].section == ordered[i].section;
        if (same) return false;
        for (const Station& station : ordered) {
            std::vector<std::string> lines;
            for (const IniEntry& entry : document.SectionEntries(station.section)) {
                lines.push_back(entry.value ? entry.key + "=" + *entry.value : entry.key);
            }
            document.DeleteSection(station.section);
            document.ReplaceSection(station.section, lines);
        }
        return true;
    });
}

void ScanRecordWriter::AppendScanRecord(const std::string& station, const std::string& share_path, uint64_t items,
                                        const std::string& start, const std::string& elapsed,
                                        const std::string& status) {
    const std::string named = CutText(station, kNameLimit);
    if (named.empty() || named != station_) {
        if (!buffer_.empty() && !station_.empty()) {
            profile_.Write(settings::kStationScanData, StationSectionName(station_), buffer_);
        }
        buffer_.clear();
        station_.clear();
        if (named.empty()) return;
        station_ = named;
    }
    if (!buffer_.empty()) buffer_ += "~@";
    const size_t backslash = share_path.find_last_of('\\');
    buffer_ += backslash == std::string::npos ? share_path : share_path.substr(backslash + 1);
    buffer_ += "~#" + std::to_string(items) + "~#" + start + "~#" + elapsed + "~#" + status;
}

}  // namespace tovak
