// The station sections of Tovak.ini: one section per station, named by the
// station name in upper case, holding what to scan on it ("dirs", "bymask"),
// its account ("user", "password"), when it was added, and the record of its
// last scan ("scan_data" and three totals). docs/stations.md describes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

class Profile;
class ProgressList;

// Scan policies ("dirs" values) and their texts.
constexpr const char* kDirsNone = "none";
constexpr const char* kDirsAll = "all";
constexpr const char* kDirsByMask = "bymask";
constexpr const char* kPolicyNoneText = "do not scan this station";
constexpr const char* kPolicyAllText = "scan all available shared folders";
constexpr const char* kPolicyByMaskText = "scan shared folders according to mask";

// The status of a share walk that had no problem.
constexpr const char* kScanCompleteStatus = "complete successfully";

// The section name of a station: its name in upper case.
std::string StationSectionName(const std::string& station);

// Whether the file has a section for `station` in any spelling, wherever it
// stands in the file (the profile's SectionExists is exact and only looks at
// the first 1024 bytes of section names).
bool StationSectionExists(Profile& profile, const std::string& station);

// Whether a "dirs" value enables scanning: neither empty nor "none".
bool IsScanEnabled(const std::string& dirs);

// What a newly found station gets, from the GENERAL keys "scanpolicy"
// (default "none") and "bymask" (default empty).
struct StationPolicy {
    std::string dirs;  // "none", "all" or "bymask"
    std::string text;  // the policy text
    std::string mask;  // the station's own "bymask" (for "bymask" only)
};
StationPolicy DefaultStationPolicy(Profile& profile);

// One record of a station's last scan.
struct ShareEntry {
    std::string share;    // at most 259 bytes
    std::string items;    // 99
    std::string start;    // 99
    std::string elapsed;  // 99
    std::string status;   // 2047
    bool failed = false;  // the status is not "complete successfully"
};

struct StationEntry {
    std::string name;      // the section name, at most 259 bytes
    bool enabled = false;  // "dirs" neither empty nor "none"
    std::string added_at;  // "station_added_at", at most 99 bytes (details only)
    std::vector<ShareEntry> shares;  // the records of "scan_data" (details only)
    // The key SortStationSections orders by, largest first: 1 for a station
    // enabled for scanning, 0 for one that is not.
    int order_weight = 0;
};

class StationList {
public:
    void Clear() { entries_.clear(); }
    size_t Count() const { return entries_.size(); }
    // Null when `index` is out of range.
    const StationEntry* At(size_t index) const { return index < entries_.size() ? &entries_[index] : nullptr; }
    // Copies entry `index` into *out; false when out of range.
    bool Copy(size_t index, StationEntry* out) const;

    std::vector<StationEntry>& entries() { return entries_; }
    const std::vector<StationEntry>& entries() const { return entries_; }

private:
    std::vector<StationEntry> entries_;
};

enum StationFilter { kAllStations = 0, kEnabledStations = 1, kDisabledStations = 2 };

// Fills *list with the station sections (every section but "GENERAL"), in
// file order or, with `sort`, by name without regard to case. `details` adds
// the "Added at" text and the parsed scan records.
void ListStationEntries(Profile& profile, int filter, bool details, bool sort, StationList* list);

// The names of all station sections, in file order.
std::vector<std::string> StationNames(Profile& profile);

// Parses a "scan_data" value: records separated by "~@", five fields
// separated by "~#" (share, items, start, elapsed, status), each cut to its
// size.
std::vector<ShareEntry> ParseScanRecords(const std::string& scan_data);

// The last-scan record of `share` on `station` (both found without regard to
// case); false when there is none.
bool ReadScanRecords(Profile& profile, const std::string& station, const std::string& share, ShareEntry* out);

// Adds a section for a newly found station with the default policy and
// reports it in the scan log (and, with `show_progress`, in `progress`).
// Returns 1 when added, 0 when a section for the station already exists (in
// any spelling of its name) or the file cannot be written; then nothing
// changes. The section is written whole in one update of the file.
int AddStationSection(Profile& profile, const std::string& name, const std::string& user,
                      const std::string& password, bool show_progress, bool close_log_line, unsigned level,
                      ProgressList* progress);

// What a station page saves into the station's section.
struct StationSettingsUpdate {
    std::string dirs;              // the scan policy or share list ("dirs")
    bool always_write_dirs = false;  // also when the section lacks it and it is "none"
    std::optional<std::string> user;      // none: the stored account stays
    std::optional<std::string> password;  // none: the stored password stays
    std::optional<std::string> mask;      // none: the stored "bymask" stays
    std::optional<std::string> private_shares;  // none: the stored "private_shares" stay
    std::optional<std::string> public_shares;   // none: the stored "public_shares" stay
    std::optional<std::string> share_visibility;  // none: the station's stored rule stays
};
// Writes the update into the station's section in one update of the file,
// adding the section (with the name in lower case) when there is none; keys
// whose value is unchanged stay as they are. False when the file cannot be
// written.
bool WriteStationSettings(Profile& profile, const std::string& station, const StationSettingsUpdate& update);

// The share names of a share list value ("private_shares" and the like):
// separated by ",", white space at their ends removed, empty ones left out.
std::vector<std::string> SplitShareList(std::string_view list);

// How the scan could read a share: anonymously, or only with the station's
// account.
struct ShareAccess {
    std::string share;
    bool needed_account = false;
};
// Keeps in the station's "account_shares" the shares of `walked` that needed
// the account and drops those that did not; the shares not walked keep what
// an earlier scan found. The file is written only when the list changes.
void RecordAccountShares(Profile& profile, const std::string& section, const std::vector<ShareAccess>& walked);

// Writes "bymask" = mask into every section, "GENERAL" included.
void SetMaskForAllStations(Profile& profile, const std::string& mask);

// Rewrites the station sections, whole, ordered by their order_weight,
// largest first; stations of equal weight keep their order. The file is only
// rewritten when the order changes.
void SortStationSections(Profile& profile);

// The record of the last scan that the scanner leaves in each station
// section. It keeps the current station and its records; they are written as
// the station's "scan_data" when another station is named or at Flush. A
// writer lives for one scan, so what an interrupted scan left is dropped.
class ScanRecordWriter {
public:
    explicit ScanRecordWriter(Profile& profile) : profile_(profile) {}

    // Appends one record for `station`; an empty station flushes.
    void AppendScanRecord(const std::string& station, const std::string& share_path, uint64_t items,
                          const std::string& start, const std::string& elapsed, const std::string& status);
    void Flush() { AppendScanRecord(std::string(), std::string(), 0, std::string(), std::string(), std::string()); }

    const std::string& current_station() const { return station_; }
    const std::string& buffer() const { return buffer_; }

private:
    Profile& profile_;
    std::string station_;
    std::string buffer_;
};

}  // namespace tovak
