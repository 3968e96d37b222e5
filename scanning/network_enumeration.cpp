#include "scanning/network_enumeration.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/ini_file.h"
#include "base/logs.h"
#include "base/profile.h"
#include "base/progress_list.h"
#include "base/service_state.h"
#include "base/text_helpers.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/text.h"
#include "scanning/station_settings.h"

namespace tovak {

platform::NetResource StationResource(const std::string& name) {
    platform::NetResource resource;
    resource.scope = platform::kScopeGlobalNet;
    resource.type = platform::kResourceDisk;
    resource.display_type = platform::kDisplayServer;
    resource.usage = platform::kUsageContainer;
    resource.remote_name = u"\\\\" + platform::Utf8ToWide(name);
    resource.provider = platform::kWindowsNetworkName;
    return resource;
}

using platform::NetResource;

namespace {

constexpr uint32_t kErrorStop = 4;                // the stop event was found set
constexpr uint32_t kErrorUninspectedFault = 1237;  // a fault was caught inside the walk
constexpr uint32_t kErrorDeviceNotAvailable = 55;
constexpr uint32_t kErrorDeviceNotFunctioning = 31;

constexpr const char* kNewStationStatus = "new station is found, adding to ini file (set scanning dirs as default \"";
constexpr const char* kRefreshMarker = "~#NEENTOREFRESHSTATIONCONTENT#~";

std::string Cut(const std::string& text) { return CutText(text, ResourceList::kNameBytes); }

// A station name without the two leading backslashes it carries inside a
// station ("\\NAME"); a bare name stays as it is.
std::string BareStation(const std::string& station) {
    return station.size() >= 2 && station[0] == '\\' && station[1] == '\\' ? station.substr(2) : station;
}

std::string AfterLastBackslash(const std::string& path) {
    const size_t backslash = path.find_last_of('\\');
    return backslash == std::string::npos ? path : path.substr(backslash + 1);
}

bool Given(const std::string* text) { return text != nullptr && !text->empty(); }

// The start of a timed operation, for ElapsedText.
struct StartTime {
    int64_t seconds;
    platform::CivilTime local;
};

StartTime Now() {
    const platform::Clock& clock = platform::CurrentClock();
    return StartTime{clock.NowSeconds(), clock.LocalNow()};
}

std::string Elapsed(const StartTime& start) { return ElapsedText(start.seconds, start.local); }

// The account a station that refused access is opened with: the caller's when
// both a user and a station are named, else the one of the station's section.
// False when the station has no section (then nothing is tried).
bool StationAccount(ServiceState& context, const std::string* station, const std::string* user,
                    const std::string* password, std::string* account_user, std::string* account_password) {
    if (Given(user) && Given(station)) {
        *account_user = Cut(*user);
        *account_password = password != nullptr ? Cut(*password) : std::string();
        return true;
    }
    const std::string name = station != nullptr ? Cut(BareStation(*station)) : std::string();
    if (name.empty() || !StationSectionExists(context.main_profile, name)) return false;
    const std::string section = StationSectionName(name);
    *account_user = context.main_profile.Read(settings::kStationUser, section);
    *account_password = context.main_profile.Read(settings::kStationPassword, section);
    return true;
}

// Cancels the connection made to read a station when the walk of it ends,
// however it ends.
class ConnectionGuard {
public:
    explicit ConnectionGuard(platform::NetworkProvider& network) : network_(network) {}
    ~ConnectionGuard() {
        if (name_.empty()) return;
        // A fault being reported reads the thread's last error after this.
        const uint32_t last_error = platform::LastError();
        network_.CancelConnection(name_, true);
        platform::SetLastError(last_error);
    }
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    void Plan(const std::u16string& name) { name_ = name; }

private:
    platform::NetworkProvider& network_;
    std::u16string name_;
};

// The details of a station after its walk: the shares found, or a warning.
std::string StationDetails(const std::vector<std::string>& shares, uint32_t result, bool* warning) {
    *warning = shares.empty();
    if (!shares.empty()) {
        std::string list;
        for (const std::string& share : shares) {
            if (!list.empty()) list += "; ";
            list += "\"" + AfterLastBackslash(share) + "\"";
        }
        return list;
    }
    if (result == 0) return "warning: no shared folders is found";
    if (result == kErrorStop) return "warning: canceled with service stop";
    return "warning: " + SystemErrorText(result);
}

uint32_t Enumerate(ServiceState& context, const NetResource* parent, ResourceList& list, const std::string* station,
                   EnumerationMode mode, unsigned level, const std::string* user, const std::string* password,
                   std::vector<std::string>* shares_added);

// Steps of one container: open it (with the station's account when it
// refuses access), then report and record what it holds, descending into
// its containers.
uint32_t Walk(ServiceState& context, const NetResource* parent, ResourceList& list, const std::string* station,
              EnumerationMode mode, unsigned level, const std::string* user, const std::string* password,
              std::vector<std::string>* shares_added) {
    if (!context.network) return platform::kErrorNoNetwork;
    platform::NetworkProvider& network = *context.network;
    ProgressList& progress = context.progress;
    Profile& profile = context.main_profile;
    const bool station_search = mode == EnumerationMode::kListStations && station != nullptr;

    if (Given(station) && ProbeStation(BareStation(*station), kProbeTimeoutMs) == platform::kErrorBadNetPath) {
        return platform::kErrorBadNetPath;
    }
    if (station_search) {
        progress.CleanUpBefore(ProgressLine::kAlways);
        progress.Append("", Indentation(level) + (parent != nullptr ? platform::WideToUtf8(parent->provider) : ""));
        level += 3;
    }
    if (context.stop_event.IsSet()) return kErrorStop;

    std::vector<NetResource> resources;
    ConnectionGuard connection(network);
    uint32_t opened = network.ListResources(parent, platform::kResourceDisk, &resources);
    if (opened != 0) {
        if (opened == platform::kErrorExtendedError && parent == nullptr) return opened;
        if (opened != platform::kErrorExtendedError && opened != platform::kErrorAccessDenied) return opened;
        const uint32_t provider_error = network.LastProviderError();
        if (provider_error != platform::kErrorAccessDenied && opened != platform::kErrorAccessDenied) return opened;
        // The station refused access: open it with an account.
        std::string account_user;
        std::string account_password;
        if (!StationAccount(context, station, user, password, &account_user, &account_password)) {
            return provider_error != 0 ? provider_error : opened;
        }
        if (account_user.empty() || parent == nullptr) return platform::kErrorAccessDenied;
        uint32_t connected = network.Connect(*parent, platform::SystemToWide(account_user),
                                             platform::SystemToWide(account_password));
        if (connected == 0 || connected == platform::kErrorAlreadyAssigned ||
            connected == platform::kErrorDeviceAlreadyRemembered) {
            connection.Plan(parent->remote_name);
        } else if (connected == platform::kErrorExtendedError) {
            connected = network.LastProviderError();
            if (connected != 0) return connected;
        } else {
            return connected;
        }
        opened = network.ListResources(parent, platform::kResourceAny, &resources);
        if (opened != 0) return opened;
    }

    if (station_search) {
        progress.CleanUpBefore(ProgressLine::kAlways);
        progress.Append("", Indentation(level) + *station);
        level += 3;
    }

    const std::string indentation = Indentation(level);
    for (const NetResource& resource : resources) {
        const std::string remote_name = platform::WideToUtf8(resource.remote_name);
        if ((resource.usage & platform::kUsageConnectable) && resource.type == platform::kResourceDisk) {
            const std::string share_path = Cut(remote_name);
            list.Add(share_path);
            if (shares_added != nullptr) shares_added->push_back(share_path);
            if (station_search) {
                const std::string share = AfterLastBackslash(share_path);
                progress.CleanUpBefore(ProgressLine::kAlways);
                progress.Append("", indentation + share);
                LogScan("   " + share);
            }
        }
        if ((resource.usage & platform::kUsageContainer) == 0) continue;

        const bool is_station = resource.display_type == platform::kDisplayServer;
        const std::string name = Cut(is_station ? BareStation(remote_name) : remote_name);
        bool open = true;
        if (is_station) {
            open = mode == EnumerationMode::kCollectShares && (!Given(station) || *station == remote_name);
            if (mode == EnumerationMode::kListStations) list.Add(name);
        }

        bool added = false;
        std::string policy_text;
        if (is_station && profile.ReadInt(settings::kAutoAddStations) == 1 &&
            !StationSectionExists(profile, name)) {
            policy_text = DefaultStationPolicy(profile).text;
            added = AddStationSection(profile, name, "", "", true, !open, level, &progress) == 1;
        }
        if (!added) {
            progress.CleanUpBefore(ProgressLine::kContainer);
            progress.Append("", indentation + name);
            LogScan(indentation + name, !(is_station && open));
        }
        if (!open) continue;

        if (!is_station) {
            Enumerate(context, &resource, list, station, mode, level + 3, nullptr, nullptr, shares_added);
            continue;
        }
        const std::string child_station = "\\\\" + name;
        std::vector<std::string> station_shares;
        const uint32_t result = Enumerate(context, &resource, list, &child_station, mode, level + 3, nullptr, nullptr,
                                          &station_shares);
        if (shares_added != nullptr) {
            shares_added->insert(shares_added->end(), station_shares.begin(), station_shares.end());
        }
        bool warning = false;
        const std::string details = StationDetails(station_shares, result, &warning);
        LogScanContinue(warning ? ": " + details : "details: " + details);
        progress.SetLastStatus(added ? kNewStationStatus + policy_text + "\"); " + details + kRefreshMarker : details);
    }
    return 0;
}

uint32_t Enumerate(ServiceState& context, const NetResource* parent, ResourceList& list, const std::string* station,
                   EnumerationMode mode, unsigned level, const std::string* user, const std::string* password,
                   std::vector<std::string>* shares_added) {
    try {
        return Walk(context, parent, list, station, mode, level, user, password, shares_added);
    } catch (...) {
        const uint32_t last_error = platform::LastError();
        const std::string text = last_error != 0 ? SystemErrorText(last_error) : std::string();
        if (!text.empty()) {
            LogError("Scanning process failed with uninspected error [enumerate resources]. Previous operation "
                     "completed with result: " + text);
        } else {
            LogError("Scanning process failed with uninspected error [enumerate resources].");
        }
        return kErrorUninspectedFault;
    }
}

// The three fields of a station search, taken out of the context (which is
// left with them empty).
struct StationSearchRequest {
    std::string name;
    std::string user;
    std::string password;
};

StationSearchRequest TakeStationSearchRequest(ServiceState& context) {
    std::lock_guard<std::mutex> lock(context.request_mutex);
    StationSearchRequest request{Cut(context.station_search_name), Cut(context.station_search_user),
                                 Cut(context.station_search_password)};
    context.station_search_name.clear();
    context.station_search_user.clear();
    context.station_search_password.clear();
    return request;
}

}  // namespace

ResourceList::ResourceList() : slots_(kInitialSlots) {}

void ResourceList::Add(const std::string& name) {
    while (first_free_ < slots_.size() && slots_[first_free_]) ++first_free_;
    if (first_free_ == slots_.size()) slots_.emplace_back();
    slots_[first_free_] = std::make_unique<std::string>(Cut(name));
    ++first_free_;
}

void ResourceList::Free(size_t slot) {
    if (slot >= slots_.size() || !slots_[slot]) return;
    slots_[slot].reset();
    first_free_ = std::min(first_free_, slot);
}

void ResourceList::Clear() {
    for (auto& slot : slots_) slot.reset();
    first_free_ = 0;
}

size_t ResourceList::Count() const {
    return static_cast<size_t>(std::count_if(slots_.begin(), slots_.end(), [](const auto& slot) { return slot != nullptr; }));
}

const std::string* ResourceList::At(size_t slot) const { return slot < slots_.size() ? slots_[slot].get() : nullptr; }

std::vector<std::string> ResourceList::Names() const {
    std::vector<std::string> names;
    for (const auto& slot : slots_) {
        if (slot) names.push_back(*slot);
    }
    return names;
}

uint32_t EnumerateResources(ServiceState& context, const NetResource* parent, ResourceList& list,
                            const std::string* station, EnumerationMode mode, unsigned level, const std::string* user,
                            const std::string* password) {
    return Enumerate(context, parent, list, station, mode, level, user, password, nullptr);
}

void ReEnumerateNetwork(ServiceState& context, bool at_service_start) {
    if (at_service_start && context.main_profile.ReadInt(settings::kEnumerateAtStart) == 0) {
        return;
    }
    context.request_flag = false;
    context.progress.Clear();
    context.scan_state = 1;

    context.progress.Append("", "enumerating of network resources started");
    LogScan("Enumerating of network resources started");
    const StartTime start = Now();

    ResourceList list;
    EnumerateResources(context, nullptr, list, nullptr, EnumerationMode::kListStations, 3, nullptr, nullptr);
    list.Clear();

    const std::string elapsed = Elapsed(start);
    context.progress.Append("[expended time " + elapsed + "]", "enumerating of network resources complete");
    LogScan("Enumerating of network resources complete [expended time " + elapsed + "]\r\n");
    context.scan_state = 0;
}

void SearchStation(ServiceState& context) {
    const StartTime start = Now();
    const StationSearchRequest request = TakeStationSearchRequest(context);

    NetResource resource;
    resource.scope = platform::kScopeGlobalNet;
    resource.type = platform::kResourceDisk;
    resource.display_type = platform::kDisplayServer;
    resource.usage = platform::kUsageContainer;
    resource.remote_name = u"\\\\" + platform::Utf8ToWide(request.name);
    resource.provider = platform::kWindowsNetworkName;

    uint32_t result = platform::kErrorInvalidParameter;
    if (!request.name.empty()) {
        ResourceList list;
        result = EnumerateResources(context, &resource, list, &request.name, EnumerationMode::kListStations, 3,
                                    &request.user, &request.password);
    }
    context.station_search_result = result;

    const std::string elapsed = Elapsed(start);
    const std::string elapsed_status = "[expended time " + elapsed + "]";
    if (result == 0) {
        const bool known = StationSectionExists(context.main_profile, request.name);
        context.progress.Append(elapsed_status, "station search process has been successfully completed");
        LogScan("Station search process has been successfully completed [expended time " + elapsed + "]" +
                (known ? "" : "\r\n"));
        if (known) {
            LogScan("Station \"" + request.name + "\" is already present within enumerated stations list\r\n");
        }
    } else if (result == platform::kErrorBadNetPath || result == kErrorDeviceNotFunctioning ||
               result == kErrorDeviceNotAvailable) {
        const std::string error = SystemErrorText(result);
        context.progress.Append("details: " + error + " " + elapsed_status, "station was not found");
        LogScan("Station was not found, details: " + error + " [expended time " + elapsed + "]\r\n");
    } else {
        const std::string error = SystemErrorText(result);
        context.progress.Append(elapsed_status, "station search process has been successfully completed");
        context.progress.Append("details: " + error, "station shared resources enumeration have been failed");
        LogScan("Station search process has been successfully completed [expended time " + elapsed + "]\r\n");
        LogScan("Station shared resources enumeration have been failed, details: " + error + "\r\n");
    }
    context.scan_state = 0;
}

int CheckStationAccess(ServiceState& context, const std::string& station, const std::string& path,
                       std::string& last_station, std::string& last_top_folder, int& known) {
    const std::string name = Cut(station);
    if (name != last_station) {
        known = 0;
        last_station = name;
    }
    if (last_station.empty()) {
        last_top_folder = Cut(path);
        return 0;
    }
    if (known) return 1;
    if (path == "." || path == "..") return 0;
    const std::string top_folder = Cut(path.substr(0, path.find('\\')));
    if (top_folder == last_top_folder) return 0;
    if (ProbeStation(last_station, kProbeTimeoutMs) == platform::kErrorBadNetPath) return 0;
    last_top_folder = top_folder;
    if (!context.network) return 0;
    // Opening the folder is the test; its first entry, if any, ends the listing.
    const std::u16string folder = platform::Utf8ToWide("\\\\" + last_station + "\\" + top_folder);
    if (context.network->ListFolder(folder, [](const platform::NetFolderEntry&) { return false; }) != 0) return 0;
    known = 1;
    return 1;
}

uint32_t ProbeStation(const std::string& /*station*/, uint32_t /*timeout_ms*/) { return 1; }

}  // namespace tovak
