#include "scanning/scan_process.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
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
#include "platform/thread.h"
#include "scanning/folder_walk.h"
#include "scanning/network_enumeration.h"
#include "search/search_memo.h"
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

FolderOutcome ReportFolder(WalkResult walk, const std::string& path, uint32_t code, int64_t count,
                           const std::string& elapsed) {
    const std::string raw_text = SystemErrorText(code);
    const std::string error_text = raw_text.empty() ? "uninspected error" : raw_text;
    const std::string indexed = "[" + Count(count) + " files indexed";
    FolderOutcome outcome;
    switch (walk) {
        case WalkResult::kDone:
            outcome.status = kScanCompleteStatus;
            outcome.completion = "complete successfully " + indexed + ElapsedPart(elapsed) + "]";
            break;
        case WalkResult::kStopped:
            outcome.status = "canceled with service stop";
            outcome.completion = "canceled with service stop " + indexed + ElapsedPart(elapsed) + "]";
            break;
        case WalkResult::kNotListed:
            outcome.status = "search files failed, detailes: " + error_text;
            outcome.completion = raw_text.empty() ? "warning: could not find any files " + indexed + "]"
                                                  : "warning: " + error_text + " " + indexed + "]";
            LogError("Search files warning [" + path + "], detailes: " + error_text);
            break;
        case WalkResult::kAddFailed:
            outcome.status = "files indexing failed";
            outcome.completion = "files indexing error " + indexed + "]";
            LogError("Files indexing crital error [" + path + "], detailes: " + error_text);
            break;
        case WalkResult::kFault:
            outcome.status = "failed with crital error, detailes: " + error_text;
            outcome.completion = "failed with critical error " + indexed + "]";
            break;
        case WalkResult::kFolderErrors:
            outcome.status = "failed with error, detailes: " + error_text;
            outcome.completion = "complete with errors " + indexed + ElapsedPart(elapsed) + "]";
            LogError("Folder scanning warning [" + path + "], detailes: " + error_text);
            outcome.error = true;
            break;
    }
    return outcome;
}

// Counts the items a walk hands on.
class CountingSink : public ItemSink {
public:
    explicit CountingSink(ItemSink& inner) : inner_(inner) {}
    bool AddItem(FileItem& item) override {
        ++count_;
        return inner_.AddItem(item);
    }
    int64_t count() const { return count_; }

private:
    ItemSink& inner_;
    int64_t count_ = 0;
};

// The items of a station scanned beside others, held until it is the
// station's turn to be written (stations are written in list order, each
// station's items in walk order, so that the database is the one a scan of
// one station at a time writes). The station being written is drained while
// its walk goes on.
class StationBuffer : public ItemSink {
public:
    struct Held {
        size_t folder_run;  // which chosen folder's walk found it
        std::string folder;
        std::string name;
        FileTime creation, access, write, scan;
        int64_t size;
    };

    void SetFolderRun(size_t run) { folder_run_ = run; }

    bool AddItem(FileItem& item) override {
        Held held{folder_run_,           std::string(TextOf(item.folder)), std::string(TextOf(item.name)),
                  item.creationTime,     item.lastAccessTime,              item.lastWriteTime,
                  item.scanTime,         item.size};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(std::move(held));
        }
        ready_.notify_one();
        return true;
    }

    void Finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        ready_.notify_one();
    }

    // Writes every item of the station into `database` as it comes, until
    // the station's walk finished. `failed` is called once per folder run
    // whose item AddItem refused; that run's later items are dropped.
    void DrainInto(FileDatabase& database, const std::string& station, const std::function<void(size_t)>& failed) {
        FileItem item;
        SetText(item.station, station);
        std::set<size_t> failed_runs;
        for (;;) {
            std::vector<Held> batch;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return finished_ || !items_.empty(); });
                if (items_.empty() && finished_) return;
                batch.swap(items_);
            }
            for (const Held& held : batch) {
                if (failed_runs.count(held.folder_run) != 0) continue;
                SetText(item.folder, held.folder);
                SetText(item.name, held.name);
                item.creationTime = held.creation;
                item.lastAccessTime = held.access;
                item.lastWriteTime = held.write;
                item.scanTime = held.scan;
                item.size = held.size;
                if (!database.AddItem(item)) {
                    failed_runs.insert(held.folder_run);
                    failed(held.folder_run);
                }
            }
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Held> items_;
    bool finished_ = false;
    size_t folder_run_ = 0;
};

// The scan-log lines of one station. One station at a time: the designed
// lines, a folder's line opened before its walk and completed after it.
// Stations side by side: every line whole and naming its station.
class StationLog {
public:
    StationLog(std::string upper, bool side_by_side) : upper_(std::move(upper)), side_by_side_(side_by_side) {}

    // A line that names the station itself.
    void Own(const std::string& text) { LogScan(text); }
    void Line(const std::string& text) { LogScan(side_by_side_ ? Named(text) : text); }
    void Open(const std::string& text) {
        if (side_by_side_) {
            open_ = text;
        } else {
            LogScan(text, false);
        }
    }
    void Complete(const std::string& completion) {
        if (side_by_side_) {
            LogScan(Named(open_ + "; " + completion));
        } else {
            LogScanContinue(completion);
        }
    }

private:
    std::string Named(const std::string& text) const { return "Station " + upper_ + ": " + text; }

    const std::string upper_;
    const bool side_by_side_;
    std::string open_;
};

// One chosen folder's walk, as the station's report needs it.
struct FolderRun {
    ChosenFolder chosen;
    platform::CivilTime local;
    std::string elapsed;
    int64_t count = 0;
    std::string status;
    bool listed = false;          // its top folder was listed
    bool needed_account = false;  // only with the station's account
};

// One station of phase 4.
struct StationRun {
    std::string name;
    std::string upper;
    std::string section;
    std::vector<ChosenFolder> folders;
    std::vector<FolderRun> runs;
    bool errors = false;
    bool stopped = false;
    StationBuffer buffer;
};

// Phase 4, steps 1, 2 and 4 for `name`; false when the station is not
// scanned.
bool PrepareStation(ServiceState& context, const std::string& name, const std::vector<std::string>& share_paths,
                    StationRun* run) {
    Profile& profile = context.main_profile;
    if (profile.ReadInt(settings::kAutoAddStations) == 1 && !StationSectionExists(profile, name)) {
        AddStationSection(profile, name, "", "", true, true, 0, &context.progress);
    }
    run->name = name;
    run->section = StationSectionName(name);
    const std::string dirs = Dirs(profile, run->section);
    if (!IsScanEnabled(dirs)) return false;
    run->upper = platform::ToUpperUtf8(name);
    run->folders = ChooseFolders(profile, name, dirs, share_paths);
    return true;
}

// Phase 4, steps 3, 5, 6 and the station's progress and log lines of step
// 7: the walks of the station's folders into `sink`.
void WalkStation(ServiceState& context, const SearchQuery& filter, StationRun& run, ItemSink& sink, bool side_by_side,
                 StationBuffer* buffer) {
    ProgressList& progress = context.progress;
    StationLog log(run.upper, side_by_side);
    const Moment station_start = Now();
    log.Own("Processing station " + run.upper);
    const size_t line = progress.Append("", "processing station " + run.upper);
    int64_t station_items = 0;
    for (const ChosenFolder& chosen : run.folders) {
        progress.SetStatusAt(line, "[" + chosen.name + "]");
        FolderRun folder_run;
        folder_run.chosen = chosen;
        folder_run.local = platform::CurrentClock().LocalNow();
        const Moment folder_start = Now();
        log.Open("processing folder \"" + platform::ToLowerUtf8(chosen.name) + "\"");
        if (buffer != nullptr) buffer->SetFolderRun(run.runs.size());
        CountingSink counted(sink);
        WalkNotes notes;
        uint32_t code = 0;
        const WalkResult walk =
            WalkFolder(context, counted, filter, platform::Utf8ToWide(chosen.path), &code, false, &notes);
        folder_run.count = counted.count();
        station_items += folder_run.count;
        folder_run.elapsed = Elapsed(folder_start);
        const FolderOutcome outcome = ReportFolder(walk, chosen.path, code, folder_run.count, folder_run.elapsed);
        log.Complete(outcome.completion);
        for (const std::string& warning : notes.warnings) {
            log.Line(warning);
            progress.Append("", warning);
        }
        context.scan_left_out += notes.left_out;
        folder_run.listed = notes.top_listed;
        folder_run.needed_account = notes.top_needed_account;
        if (outcome.error) run.errors = true;
        folder_run.status = outcome.status;
        run.runs.push_back(std::move(folder_run));
        // A stop ends the run at once.
        if (walk == WalkResult::kStopped) {
            run.stopped = true;
            return;
        }
    }
    if (run.folders.empty()) log.Line("warning: no shared folders is found");
    const std::string elapsed_part = ElapsedPart(Elapsed(station_start));
    progress.SetStatusAt(line, "complete [" + Count(station_items) + " files indexed" + elapsed_part + "]");
    log.Own("Station " + run.upper + " complete " + (run.errors ? "with errors" : "successfully") + " [" +
            Count(station_items) + " files indexed" + elapsed_part + "]");
}

// The rest of step 5 and step 7 once the station's items are in the
// database: its scan records and its three statistics.
void RecordStation(ServiceState& context, ScanRecordWriter& records, const StationRun& run, int64_t files,
                   int64_t folders) {
    Profile& profile = context.main_profile;
    int64_t items = 0;
    std::vector<ShareAccess> access;
    for (const FolderRun& folder : run.runs) {
        records.AppendScanRecord(run.name, folder.chosen.path, static_cast<uint64_t>(folder.count),
                                 StartText(folder.local), folder.elapsed, folder.status);
        items += folder.count;
        // A whole share (not a folder of a list below one) that was listed.
        if (folder.listed && folder.chosen.name.find('\\') == std::string::npos) {
            access.push_back({folder.chosen.name, folder.needed_account});
        }
    }
    RecordAccountShares(profile, run.section, access);
    if (run.stopped) return;
    profile.Write(settings::kStationItems, run.section, Count(items));
    profile.Write(settings::kStationFiles, run.section, Count(files));
    profile.Write(settings::kStationFolders, run.section, Count(folders));
}

// Phase 4 one station at a time, in list order, straight into the database.
// Returns kScanOk, kScanFolderError or kScanStopped.
int ScanOneAtATime(ServiceState& context, FileDatabase& database, ScanRecordWriter& records,
                   const std::vector<std::string>& stations, const std::vector<std::string>& share_paths) {
    const SearchQuery& filter = ExtensionFilter();
    DatabaseSink sink(database);
    int result = kScanOk;
    for (const std::string& name : stations) {
        auto run = std::make_unique<StationRun>();
        if (!PrepareStation(context, name, share_paths, run.get())) continue;
        const int64_t files_before = FileDatabase::FilesAdded();
        const int64_t folders_before = FileDatabase::FoldersAdded();
        WalkStation(context, filter, *run, sink, false, nullptr);
        if (run->errors) result = kScanFolderError;
        RecordStation(context, records, *run, FileDatabase::FilesAdded() - files_before,
                      FileDatabase::FoldersAdded() - folders_before);
        // Destroying the database without a commit leaves the previous one
        // live.
        if (run->stopped) return kScanStopped;
    }
    return result;
}

// Phase 4 with up to `workers` stations walked side by side; the database
// is written by this thread in list order.
int ScanSideBySide(ServiceState& context, FileDatabase& database, ScanRecordWriter& records,
                   const std::vector<std::string>& stations, const std::vector<std::string>& share_paths,
                   int workers) {
    std::vector<std::unique_ptr<StationRun>> runs;
    for (const std::string& name : stations) {
        auto run = std::make_unique<StationRun>();
        if (PrepareStation(context, name, share_paths, run.get())) runs.push_back(std::move(run));
    }
    std::atomic<size_t> next{0};
    const auto work = [&] {
        const SearchQuery& filter = ExtensionFilter();
        for (size_t i = next++; i < runs.size(); i = next++) {
            StationRun& run = *runs[i];
            if (!context.stop_event.IsSet()) {
                try {
                    WalkStation(context, filter, run, run.buffer, true, &run.buffer);
                } catch (...) {
                    LogError("Scanning process failed with uninspected error [scanning station " + run.upper + "].");
                    run.errors = true;
                }
            } else {
                run.stopped = true;
            }
            run.buffer.Finish();
        }
    };
    std::vector<platform::Thread> threads;
    const size_t count = std::min(runs.size(), static_cast<size_t>(workers));
    for (size_t i = 0; i < count; ++i) {
        platform::Thread thread;
        if (thread.Start(work)) threads.push_back(std::move(thread));
    }
    // Without a thread of its own the scan still runs, on this one.
    if (threads.empty()) work();

    int result = kScanOk;
    bool stopped = false;
    for (const std::unique_ptr<StationRun>& run : runs) {
        const int64_t files_before = FileDatabase::FilesAdded();
        const int64_t folders_before = FileDatabase::FoldersAdded();
        run->buffer.DrainInto(database, run->name, [&](size_t folder_run) {
            FolderRun& failed = run->runs[folder_run];
            failed.status = "files indexing failed";
            LogError("Files indexing crital error [" + failed.chosen.path + "], detailes: " + SystemErrorText(1));
        });
        if (run->errors) result = kScanFolderError;
        RecordStation(context, records, *run, FileDatabase::FilesAdded() - files_before,
                      FileDatabase::FoldersAdded() - folders_before);
        if (run->stopped) {
            stopped = true;
            break;
        }
    }
    for (platform::Thread& thread : threads) thread.Join();
    return stopped ? kScanStopped : result;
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

    // Phase 4: the stations of the share list, side by side by a bounded
    // number of workers (one: one after another, in list order).
    const int workers = std::clamp(profile.ReadInt(settings::kScanWorkers), settings::kScanWorkers.min,
                                   settings::kScanWorkers.max);
    context.scan_listings_per_station =
        std::clamp(profile.ReadInt(settings::kScanListingsPerStation), settings::kScanListingsPerStation.min,
                   settings::kScanListingsPerStation.max);
    const int walked = workers == 1 ? ScanOneAtATime(context, *database, records, stations, share_paths)
                                    : ScanSideBySide(context, *database, records, stations, share_paths, workers);
    if (walked == kScanStopped) return kScanStopped;
    if (walked != kScanOk) result = walked;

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
    context.scan_left_out = 0;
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
    // Items whose path does not fit a record are counted in the final line.
    const int64_t left_out = context.scan_left_out;
    const std::string left_out_part =
        left_out > 0 ? ", " + Count(left_out) + " items left out (path too long)" : std::string();
    const std::string tail =
        " [" + Count(items) + " files indexed" + left_out_part + ", expended time " + Elapsed(start) + "]";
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

    // The counts of the search pages are those of the new database from
    // here on.
    RenewCountMemo([&] {
        DropCachedResultCounts(context.stats_profile);
        profile.WriteInt(settings::kScanRunning, 0);
        profile.Write(settings::kTotalItems, Count(items));
        profile.Write(settings::kTotalFiles, Count(FileDatabase::FilesAdded()));
        profile.Write(settings::kTotalFolders, Count(FileDatabase::FoldersAdded()));
    });

    NotifyHook(kNotifyScanLog);
    if (profile.Read(settings::kErrorsAfterScan) == "on") NotifyHook(kNotifyErrors);
}

}  // namespace tovak
