#include "scanning/scan_process.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/ini_file.h"
#include "base/logs.h"
#include "base/profile.h"
#include "base/progress_list.h"
#include "base/service_state.h"
#include "base/text_helpers.h"
#include "database/database_error.h"
#include "database/database_folder.h"
#include "database/file_database.h"
#include "database/records.h"
#include "database/search_query.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/network.h"
#include "platform/text.h"
#include "scanning/folder_walk.h"
#include "scanning/network_enumeration.h"
#include "scanning/station_settings.h"

namespace tovak {

namespace {


// A moment to measure elapsed time from, as ElapsedText wants it.
struct Moment {
    int64_t seconds = 0;
    platform::CivilTime local;
};

Moment Now() {
    const platform::Clock& clock = platform::CurrentClock();
    return Moment{clock.NowSeconds(), clock.LocalNow()};
}

std::string Elapsed(const Moment& since) { return ElapsedText(since.seconds, since.local); }

// ", expended time %s", or nothing without an elapsed text.
std::string ElapsedPart(const std::string& elapsed) {
    return elapsed.empty() ? std::string() : ", expended time " + elapsed;
}

std::string Count(int64_t count) { return std::to_string(count); }

// "%02i.%02i.%04i %02i:%02i": day, month, year, hour, minute.
std::string StartText(const platform::CivilTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%02i.%02i.%04i %02i:%02i", t.day, t.month, t.year, t.hour, t.minute);
    return text;
}

// The extension filter: compiled from GENERAL "exts" at the start of every
// scan and kept for the life of the process.
SearchQuery& ExtensionFilter() {
    static SearchQuery filter;
    return filter;
}

// The station of a share path "\\STATION\share": the text between the two
// leading backslashes and the next backslash; false when there is none.
bool StationOfPath(const std::string& path, std::string* station) {
    if (path.size() < 2) return false;
    const size_t end = path.find('\\', 2);
    if (end == std::string::npos) return false;
    *station = path.substr(2, end - 2);
    return true;
}

// The part of a path after its last backslash (all of it without one).
std::string LastPart(const std::string& path) {
    const size_t backslash = path.find_last_of('\\');
    return backslash == std::string::npos ? path : path.substr(backslash + 1);
}

std::string Dirs(Profile& profile, const std::string& section) {
    return profile.Read(settings::kStationDirs, section);
}

// Phase 1 without a network walk: the shares of each enabled station (or of
// the requested one), station by station.
void CheckSelectedStations(ServiceState& context, ResourceList& shares, const std::string* requested,
                           const Moment& start) {
    Profile& profile = context.main_profile;
    ProgressList& progress = context.progress;
    progress.Append("", "checking selected stations started");
    LogScan("Checking selected stations started");
    for (const std::string& name : StationNames(profile)) {
        if (!IsScanEnabled(Dirs(profile, name))) continue;
        if (requested != nullptr && !IniNamesEqual(name, *requested)) continue;
        const std::string line = Indentation(3) + name;
        progress.Append("", line);
        LogScan(line, false);

        const platform::NetResource resource = StationResource(name);
        const std::string station_path = "\\\\" + name;
        const size_t before = shares.Names().size();
        const uint32_t code = EnumerateResources(context, &resource, shares, &station_path,
                                                 EnumerationMode::kCollectShares, 0, nullptr, nullptr);
        const std::vector<std::string> listed = shares.Names();
        std::string details;
        for (size_t i = before; i < listed.size(); ++i) {
            if (!details.empty()) details += "; ";
            details += "\"" + LastPart(listed[i]) + "\"";
        }
        if (!details.empty()) {
            LogScanContinue((requested != nullptr ? "details: " : "details:") + details);
        } else {
            if (code == 0) {
                details = "warning: no shared folders is found";
            } else if (code == 4) {
                details = "warning: canceled with service stop";
            } else {
                details = "warning: " + SystemErrorText(code);
            }
            LogScanContinue((requested != nullptr ? ": " : "") + details);
        }
        progress.SetLastStatus(details);
    }
    const std::string elapsed = Elapsed(start);
    LogScan("Checking selected stations complete [expended time " + elapsed + "]");
    progress.Append("", "checking selected stations complete [expended time " + elapsed + "]");
}

// Phase 3 for one enabled station that the share list does not name: its
// records of the previous database are copied. False when the copy failed.
bool KeepPreviousRecords(ServiceState& context, FileDatabase& database, const std::string& section,
                         bool requested) {
    const std::string upper = platform::ToUpperUtf8(section);
    const int trigger = context.scan_trigger;
    std::string found;
    bool known = false;
    std::string name;
    for (bool more = database.GetFirstStation(&name); more; more = database.GetNextStation(&name)) {
        if (platform::ToUpperUtf8(name) == upper) {
            found = name;
            known = true;
            break;
        }
    }
    if (!known) {
        if (trigger != 1) {
            LogScan("Warning: Station " + upper + " is skiped");
            context.progress.Append("Station or Shared folders not found", "warning: station " + upper + " is skiped");
        }
        return true;
    }
    const std::string log_prefix = trigger == 1 ? "" : "Warning:";
    const std::string progress_prefix = trigger == 1 ? "" : "warning:";
    if (!requested) {
        LogScan(log_prefix + "Station " + upper + " is not available. Moving of existing files", false);
        context.progress.Append("moving of existing files", progress_prefix + "station " + upper + " is not available");
    } else {
        LogScan(log_prefix + "Station " + upper + " is skiped. Moving of existing files", false);
        context.progress.Append("moving of existing files", progress_prefix + "station " + upper + " is skiped");
    }
    const Moment start = Now();
    const int64_t files_before = FileDatabase::FilesAdded();
    const int64_t folders_before = FileDatabase::FoldersAdded();
    int count = 0;
    // The previous database holds the station under the name it was scanned
    // with, which may be spelled otherwise than its section.
    const bool copied = database.CopyStationItems(found, &count);
    context.scan_items += count;
    const std::string elapsed = Elapsed(start);
    std::string details;
    if (count > 0 && !elapsed.empty()) {
        details = "[" + Count(count) + " files indexed, expended time " + elapsed + "]";
    } else if (count != 0) {
        details = "[" + Count(count) + " files indexed]";
    }
    if (copied) {
        context.progress.SetLastStatus("complete; previous index files has been moved " + details);
        LogScanContinue("complete " + details);
    } else {
        context.progress.SetLastStatus("index files moving process has been failed " + details);
        LogScanContinue("has been failed " + details);
    }
    Profile& profile = context.main_profile;
    profile.Write(settings::kStationItems, section, Count(count));
    profile.Write(settings::kStationFiles, section, Count(FileDatabase::FilesAdded() - files_before));
    profile.Write(settings::kStationFolders, section, Count(FileDatabase::FoldersAdded() - folders_before));
    return copied;
}

// A folder chosen for a station: its path and the name it is reported by.
struct ChosenFolder {
    std::string path;
    std::string name;
};

// Phase 4, step 4: the shares or listed folders to walk on `station`.
std::vector<ChosenFolder> ChooseFolders(Profile& profile, const std::string& station, const std::string& dirs,
                                        const std::vector<std::string>& share_paths) {
    std::vector<ChosenFolder> chosen;
    // Each folder is walked once, however often the list names it.
    std::set<std::string> seen;
    const auto choose = [&](std::string path, std::string name) {
        if (seen.insert(platform::ToUpperUtf8(path)).second) chosen.push_back({std::move(path), std::move(name)});
    };
    const std::string section = StationSectionName(station);
    if (dirs == kDirsAll || dirs == kDirsByMask) {
        const bool by_mask = dirs == kDirsByMask;
        SearchQuery share_mask;
        FileItem share_item;
        std::u16string mask_text;
        if (by_mask) {
            mask_text = platform::Utf8ToWide(profile.Read(settings::kStationMask, section));
            share_mask.Compile(mask_text);
            SetText(share_item.station, station);
            SetText(share_item.name, ".");
        }
        const std::string upper = platform::ToUpperUtf8(station);
        for (const std::string& path : share_paths) {
            std::string path_station;
            if (!StationOfPath(path, &path_station) || platform::ToUpperUtf8(path_station) != upper) continue;
            const std::string share = path.substr(2 + path_station.size() + 1);
            if (by_mask) {
                // The share name is tested as a folder name.
                SetText(share_item.folder, share);
                if (!Matches(share_mask, share_item, false, true, mask_text)) continue;
            }
            choose(path, share);
        }
        return chosen;
    }
    // An explicit list of folders, used whether or not phase 1 found them.
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(';', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string folder = CutText(std::string_view(dirs).substr(start, end - start), kNameSize - 1);
        start = end + 1;
        if (folder.empty()) continue;
        choose("\\\\" + station + "\\" + folder, folder);
    }
    return chosen;
}

// What one folder walk leaves: its status (recorded in "scan_data") and the
// completion of its scan-log line.
struct FolderOutcome {
    std::string status;
    std::string completion;
    bool error = false;  // the folder makes the run and the station "with errors"
};

FolderOutcome ReportFolder(int walk, const std::string& path, uint32_t code, int64_t count,
                           const std::string& elapsed) {
    const std::string raw_text = SystemErrorText(code);
    const std::string error_text = raw_text.empty() ? "uninspected error" : raw_text;
    const std::string indexed = "[" + Count(count) + " files indexed";
    FolderOutcome outcome;
    switch (walk) {
        case 0:
            outcome.status = kScanCompleteStatus;
            outcome.completion = "complete successfully " + indexed + ElapsedPart(elapsed) + "]";
            break;
        case 4:
            outcome.status = "canceled with service stop";
            outcome.completion = "canceled with service stop " + indexed + ElapsedPart(elapsed) + "]";
            break;
        case 6:
            outcome.status = "search files failed, detailes: " + error_text;
            outcome.completion = raw_text.empty() ? "warning: could not find any files " + indexed + "]"
                                                  : "warning: " + error_text + " " + indexed + "]";
            LogError("Search files warning [" + path + "], detailes: " + error_text);
            break;
        case 7:
            outcome.status = "files indexing failed";
            outcome.completion = "files indexing error " + indexed + "]";
            LogError("Files indexing crital error [" + path + "], detailes: " + error_text);
            break;
        case 5:
            outcome.status = "failed with crital error, detailes: " + error_text;
            outcome.completion = "failed with critical error " + indexed + "]";
            break;
        default:
            outcome.status = "failed with error, detailes: " + error_text;
            outcome.completion = "complete with errors " + indexed + ElapsedPart(elapsed) + "]";
            LogError("Folder scanning warning [" + path + "], detailes: " + error_text);
            outcome.error = true;
            break;
    }
    return outcome;
}

// Drops the cached result counts of the search pages: every section of
// SearchRes.ini keeps only its five statistics. One atomic rewrite, so that
// no count a search page adds meanwhile is lost.
void DropCachedResultCounts(Profile& stats) {
    if (stats.Path().empty()) return;
    IniFile(stats.Path()).Update([](IniDocument& document) {
        bool changed = false;
        for (const std::string& section : document.SectionNames()) {
            std::vector<std::string> lines;
            for (const char* key : settings::kKeptStatistics) {
                const auto stored = document.FindValue(section, key);
                const std::string value = stored ? CutText(UnquoteIniValue(*stored), Profile::kValueSize - 1) : "";
                const int number = value.empty() ? 0 : ParseProfileInt(value);
                lines.push_back(std::string(key) + "=" + std::to_string(number));
            }
            changed = document.ReplaceSection(section, lines) || changed;
        }
        return changed;
    });
}

std::string TriggerText(int trigger, const std::string& station, const std::string& host,
                        const std::string& address) {
    std::string text;
    switch (trigger) {
        case 1:
            text = "station \"" + station + "\" rescan process started manualy";
            break;
        case 2:
            text = "scan process started by daily schedule";
            break;
        case 3:
            text = "scan process started by weekly schedule";
            break;
        default:
            text = "scan process started manualy";
            break;
    }
    if (trigger == 2 || trigger == 3) return "[" + text + "]";
    return "[" + text + "; requested from: Station \"" + host + "\", IP Address " + address + "]";
}

}  // namespace

int ScanStations(ServiceState& context, const std::string* station) {
    Profile& profile = context.main_profile;
    ProgressList& progress = context.progress;
    const bool requested = station != nullptr;

    // Phase 0: preparation.
    ScanRecordWriter records(profile);
    records.Flush();
    SearchQuery& filter = ExtensionFilter();
    filter.Compile(platform::Utf8ToWide(profile.Read(settings::kExtensions)));
    const Moment start = Now();

    // Phase 1: the shares.
    ResourceList share_list;
    if (profile.ReadInt(settings::kEnumerateWithScan) > 0) {
        progress.Append("", "enumerating resources started");
        LogScan("Enumerating resources started");
        EnumerateResources(context, nullptr, share_list, nullptr, EnumerationMode::kCollectShares, 3, nullptr,
                           nullptr);
        const std::string elapsed = Elapsed(start);
        LogScan("Enumerating of network resources complete [expended time " + elapsed + "]");
        // Only the animation's dots go: the last station keeps its shares.
        progress.CleanUpBefore(ProgressLine::kContainer);
        progress.Append("", "enumerating of network resources complete [expended time " + elapsed + "]");
    } else {
        CheckSelectedStations(context, share_list, station, start);
    }
    // A stop during the enumeration ends the run before anything is built.
    if (context.stop_event.IsSet()) return kScanStopped;

    // The stations of the share list, each once: a station that the network
    // lists twice (in two workgroups) is walked once.
    const std::vector<std::string> share_paths = share_list.Names();
    std::vector<std::string> stations;
    std::set<std::string> upper_stations;
    for (const std::string& path : share_paths) {
        std::string name;
        if (!StationOfPath(path, &name)) continue;
        if (upper_stations.insert(platform::ToUpperUtf8(name)).second) stations.push_back(name);
    }

    // Phase 2: the new database beside the live one.
    int cache_megabytes = profile.ReadInt(settings::kIndexFilesCache, settings::kIndexCacheUnset);
    if (cache_megabytes == -1) {
        profile.WriteInt(settings::kIndexFilesCache, 0);
        cache_megabytes = 0;
    }
    std::string folder;
    if (!ResolveDatabaseFolder(profile, context.program_folder, &folder)) return kScanOpenFailed;
    auto database = std::make_unique<FileDatabase>(folder);
    if (!database->OpenForRebuild(std::max(cache_megabytes, 0))) return kScanOpenFailed;

    int result = kScanOk;

    // Phase 3: enabled stations that were not found keep their records.
    for (const std::string& section : StationNames(profile)) {
        if (!IsScanEnabled(Dirs(profile, section))) continue;
        if (upper_stations.count(platform::ToUpperUtf8(section)) != 0) continue;
        if (!KeepPreviousRecords(context, *database, section, requested)) {
            // Committing now would drop the station's records: the previous
            // database stays live.
            return kScanCopyFailed;
        }
    }

    // Phase 4: the stations of the share list.
    const bool auto_add = profile.ReadInt(settings::kAutoAddStations) == 1;
    for (const std::string& name : stations) {
        if (auto_add && !StationSectionExists(profile, name)) {
            AddStationSection(profile, name, "", "", true, true, 0, &progress);
        }
        const std::string section = StationSectionName(name);
        const std::string dirs = Dirs(profile, section);
        if (!IsScanEnabled(dirs)) continue;

        const int64_t items_before = context.scan_items;
        const int64_t files_before = FileDatabase::FilesAdded();
        const int64_t folders_before = FileDatabase::FoldersAdded();
        const Moment station_start = Now();
        const std::string upper = platform::ToUpperUtf8(name);
        LogScan("Processing station " + upper);
        progress.Append("", "processing station " + upper);

        const std::vector<ChosenFolder> folders = ChooseFolders(profile, name, dirs, share_paths);
        bool station_errors = false;
        for (const ChosenFolder& chosen : folders) {
            progress.SetLastStatus("[" + chosen.name + "]");
            const platform::CivilTime local = platform::CurrentClock().LocalNow();
            const Moment folder_start = Now();
            LogScan("processing folder \"" + platform::ToLowerUtf8(chosen.name) + "\"", false);
            const int64_t walk_items_before = context.scan_items;
            uint32_t code = 0;
            const int walk =
                WalkFolder(context, *database, filter, platform::Utf8ToWide(chosen.path), &code, false);
            const int64_t count = context.scan_items - walk_items_before;
            const std::string elapsed = Elapsed(folder_start);
            const FolderOutcome outcome = ReportFolder(walk, chosen.path, code, count, elapsed);
            LogScanContinue(outcome.completion);
            if (outcome.error) {
                result = kScanFolderError;
                station_errors = true;
            }
            records.AppendScanRecord(name, chosen.path, static_cast<uint64_t>(count), StartText(local), elapsed,
                                     outcome.status);
            // A stop ends the run at once; destroying the database without
            // a commit leaves the previous one live.
            if (walk == 4) return kScanStopped;
        }
        if (folders.empty()) LogScan("warning: no shared folders is found");

        const int64_t station_items = context.scan_items - items_before;
        const std::string elapsed_part = ElapsedPart(Elapsed(station_start));
        progress.SetLastStatus("complete [" + Count(station_items) + " files indexed" + elapsed_part + "]");
        LogScan("Station " + upper + " complete " + (station_errors ? "with errors" : "successfully") + " [" +
                Count(station_items) + " files indexed" + elapsed_part + "]");
        profile.Write(settings::kStationItems, section, Count(station_items));
        profile.Write(settings::kStationFiles, section, Count(FileDatabase::FilesAdded() - files_before));
        profile.Write(settings::kStationFolders, section, Count(FileDatabase::FoldersAdded() - folders_before));
    }

    // Phase 5: the new database goes live.
    const bool committed = database->CommitRebuild();
    records.Flush();
    database.reset();
    return committed ? result : kScanCommitFailed;
}

void RunScan(ServiceState& context) {
    Profile& profile = context.main_profile;
    ProgressList& progress = context.progress;

    SortStationSections(profile);
    const Moment start = Now();
    context.request_flag = false;
    progress.Clear();

    std::string station;
    std::string host;
    std::string address;
    {
        std::lock_guard<std::mutex> lock(context.request_mutex);
        station = context.requested_station;
        host = context.requesting_host;
        address = context.requesting_address;
    }
    const std::string started = TriggerText(context.scan_trigger, station, host, address);
    progress.Append("", "scanning process started" + started);
    context.scan_state = 1;
    LogScan("Scanning process started" + started);

    context.scan_items = 0;
    FileDatabase::ResetAddedCounters();
    profile.WriteInt(settings::kScanRunning, 1);

    int result = kScanFault;
    try {
        result = ScanStations(context, station.empty() ? nullptr : &station);
    } catch (...) {
        const uint32_t last_error = platform::LastError();
        if (last_error != 0) {
            const std::string text = SystemErrorText(last_error);
            LogError("Scanning process failed with uninspected error [scanning]. Previous operation completed with "
                     "result: " +
                     text);
            progress.Append("", "scanning process failed with uninspected error; previous operation completed with "
                                "result: " +
                                    text);
        } else {
            LogError("Scanning process failed with uninspected error [scanning].");
            progress.Append("", "scanning process failed with uninspected error");
        }
        result = kScanFault;
    }
    {
        std::lock_guard<std::mutex> lock(context.request_mutex);
        context.requested_station.clear();
    }

    const int64_t items = context.scan_items;
    const std::string tail = " [" + Count(items) + " files indexed, expended time " + Elapsed(start) + "]";
    std::string message;
    switch (result) {
        case kScanOk:
            message = "has been successfully completed" + tail;
            break;
        case kScanStopped:
            message = "canceled with service stop" + tail;
            break;
        case kScanCopyFailed:
        case kScanCommitFailed:
            message = "failed, reason: " + LastDatabaseError() + tail;
            break;
        default:
            message = "complete with errors" + tail;
            break;
    }
    LogScan("Scanning process " + message + "\r\n");
    progress.Append("", "scanning process " + message);
    context.scan_state = result == kScanOk ? 0 : -1;

    DropCachedResultCounts(context.stats_profile);
    profile.WriteInt(settings::kScanRunning, 0);
    profile.Write(settings::kTotalItems, Count(items));
    profile.Write(settings::kTotalFiles, Count(FileDatabase::FilesAdded()));
    profile.Write(settings::kTotalFolders, Count(FileDatabase::FoldersAdded()));

    NotifyHook(kNotifyScanLog);
    if (profile.Read(settings::kErrorsAfterScan) == "on") NotifyHook(kNotifyErrors);
}

}  // namespace tovak
