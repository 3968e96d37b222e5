#include "scanning/folder_walk.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "base/logs.h"
#include "base/search_gate.h"
#include "base/service_state.h"
#include "base/text_helpers.h"
#include "database/file_database.h"
#include "database/records.h"
#include "database/search_query.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/network.h"
#include "platform/text.h"
#include "scanning/network_enumeration.h"
#include "scanning/station_settings.h"

namespace tovak {

namespace {

// The names of indexed items go to standard output, one a line, control
// characters escaped. They are
// collected here and written in large blocks, so that a scan of millions of
// items does not pay a system call per item.
class ItemEcho {
public:
    ~ItemEcho() { Flush(); }

    void Add(std::string_view name) {
        std::lock_guard<std::mutex> lock(mutex_);
        buffer_.append(LogSafeText(name));
        buffer_.push_back('\n');
        if (buffer_.size() >= kFlushBytes) FlushLocked();
    }

    void Flush() {
        std::lock_guard<std::mutex> lock(mutex_);
        FlushLocked();
    }

private:
    static constexpr size_t kFlushBytes = 64 * 1024;

    void FlushLocked() {
        if (buffer_.empty()) return;
        std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
        std::fflush(stdout);
        buffer_.clear();
    }

    std::mutex mutex_;
    std::string buffer_;
};

ItemEcho& Echo() {
    static ItemEcho echo;
    return echo;
}

// The connection made with the station's account while one folder is
// listed; cancelled when the listing ends, also when a fault ends the walk.
class StationConnection {
public:
    explicit StationConnection(platform::NetworkProvider& network) : network_(network) {}
    ~StationConnection() {
        try {
            Cancel();
        } catch (...) {
            // A fault while the walk already unwinds from one: the connection
            // is left to the provider.
        }
    }
    StationConnection(const StationConnection&) = delete;
    StationConnection& operator=(const StationConnection&) = delete;

    void Connected(std::u16string remote_name) { remote_name_ = std::move(remote_name); }
    bool IsConnected() const { return !remote_name_.empty(); }
    void Cancel() {
        if (remote_name_.empty()) return;
        const std::u16string name = std::move(remote_name_);
        remote_name_.clear();
        network_.CancelConnection(name, true);
    }

private:
    platform::NetworkProvider& network_;
    std::u16string remote_name_;
};

bool CountsAsConnected(uint32_t code) {
    return code == platform::kErrorSuccess || code == platform::kErrorAlreadyAssigned ||
           code == platform::kErrorDeviceAlreadyRemembered;
}

// The walk of one folder; `checkpoint` names the last step reached, for the
// fault message of the caller.
int WalkOne(ServiceState& context, FileDatabase& database, const SearchQuery& filter, const std::u16string& path,
            uint32_t* error, bool subfolder, const char*& checkpoint) {
    checkpoint = "[0x001]";
    *error = 0;
    const std::string path_utf8 = platform::WideToUtf8(path);
    checkpoint = "[0x002]";
    checkpoint = "[0x003]";
    if (context.stop_event.IsSet()) return 4;

    // A folder that cannot be listed: 6 with its code at the top, skipped
    // below it (subfolders that cannot be listed leave the walk's result 0).
    const int unlisted = subfolder ? 0 : 6;
    if (!context.network) {
        *error = platform::kErrorNoNetwork;
        return unlisted;
    }
    platform::NetworkProvider& network = *context.network;
    WaitSearchGate();

    // "\\STATION\share\folder": the station is the text after the two
    // leading backslashes up to the next backslash, the item folder the rest.
    const std::string after_slashes = path_utf8.size() > 2 ? path_utf8.substr(2) : std::string();
    const size_t station_end = after_slashes.find('\\');
    const std::string station = after_slashes.substr(0, station_end);
    const std::string folder = station_end == std::string::npos ? std::string() : after_slashes.substr(station_end + 1);
    checkpoint = "[0x004]";
    checkpoint = "[0x007]";

    FileItem item;
    SetText(item.station, station);
    SetText(item.folder, folder);
    // An empty extension filter (the GENERAL key set to nothing) lets every
    // item through, as an empty mask text does for Matches.
    const std::u16string filter_text = filter.Terms().empty() ? std::u16string() : filter.Text();
    std::vector<std::u16string> subfolders;
    bool add_failed = false;

    const auto visit = [&](const platform::NetFolderEntry& entry) {
        checkpoint = "[0x015]";
        if (entry.name == u"..") return true;
        const bool is_folder = (entry.attributes & platform::kAttributeDirectory) != 0;
        if (is_folder && entry.name != u".") {
            checkpoint = "[0x023]";
            subfolders.push_back(path + u"\\" + entry.name);
            checkpoint = "[0x024]";
        } else {
            checkpoint = "[0x016]";
            checkpoint = "[0x017]";
            const std::string name = platform::WideToUtf8(entry.name);
            SetText(item.name, name);
            checkpoint = "[0x018]";
            if (Matches(filter, item, true, true, filter_text)) {
                checkpoint = "[0x019]";
                item.creationTime = static_cast<FileTime>(entry.creation_time);
                item.lastAccessTime = static_cast<FileTime>(entry.last_access_time);
                item.lastWriteTime = static_cast<FileTime>(entry.last_write_time);
                item.size = static_cast<int64_t>(entry.size);
                item.scanTime = static_cast<FileTime>(platform::FileTimeFromUnixMs(platform::CurrentClock().NowMs()));
                Echo().Add(name);
                ++context.scan_items;
                checkpoint = "[0x020]";
                if (!database.AddItem(item)) {
                    add_failed = true;
                    return false;  // closes the listing
                }
                checkpoint = "[0x021]";
            }
        }
        WaitSearchGate();
        checkpoint = "[0x022]";
        return true;
    };

    StationConnection connection(network);
    checkpoint = "[0x008]";
    uint32_t code = network.ListFolder(path, visit);
    if (code != platform::kErrorSuccess) {
        checkpoint = "[0x009]";
        *error = code;
        if (code != platform::kErrorAccessDenied && code != platform::kErrorLogonTypeNotGranted) return unlisted;

        // The share refuses access: connect with the station's account and
        // list again.
        checkpoint = "[0x011]";
        Profile& profile = context.main_profile;
        if (!StationSectionExists(profile, station)) return unlisted;
        const std::string section = StationSectionName(station);
        const std::string user = profile.Read(settings::kStationUser, section);
        const std::string password = profile.Read(settings::kStationPassword, section);
        if (user.empty()) {
            *error = platform::kErrorLogonTypeNotGranted;
            return unlisted;
        }
        const platform::NetResource resource = StationResource(station);
        const uint32_t connected = network.Connect(resource, platform::Utf8ToWide(user), platform::Utf8ToWide(password));
        if (!CountsAsConnected(connected)) {
            *error = connected;
            return unlisted;
        }
        connection.Connected(resource.remote_name);
        checkpoint = "[0x012]";
        checkpoint = "[0x013]";
        code = network.ListFolder(path, visit);
        if (code != platform::kErrorSuccess) {
            checkpoint = "[0x014]";
            *error = code;
            return unlisted;
        }
        checkpoint = "[0x010]";
    }
    if (add_failed) {
        *error = 1;
        return 7;
    }
    checkpoint = "[0x025]";
    connection.Cancel();
    checkpoint = "[0x026]";

    // Depth first: the listing of this folder is closed before its
    // subfolders are walked.
    int result = 0;
    for (const std::u16string& subfolder_path : subfolders) {
        uint32_t sub_error = 0;
        const int sub_result = WalkFolder(context, database, filter, subfolder_path, &sub_error, true);
        if (sub_result == 4) {
            *error = sub_error;
            return 4;
        }
        if (sub_result != 0) {
            result = sub_result;
            *error = sub_error;
        }
    }
    return result;
}

}  // namespace

int WalkFolder(ServiceState& context, FileDatabase& database, const SearchQuery& filter, const std::u16string& path,
               uint32_t* error, bool subfolder) {
    const char* checkpoint = "[0x001]";
    int result = 5;
    try {
        result = WalkOne(context, database, filter, path, error, subfolder, checkpoint);
    } catch (...) {
        // Whatever went wrong below this folder ends its walk; the scan
        // carries on with the next folder.
        std::string message = std::string("Scanning process failed with uninspected error") + checkpoint +
                              " [folders info \"" + platform::WideToUtf8(path) + "\"]";
        const uint32_t last_error = platform::LastError();
        message += last_error != 0 ? ". Previous operation completed with result: " + SystemErrorText(last_error)
                                   : std::string(".");
        LogError(message);
        result = 5;
    }
    if (!subfolder) Echo().Flush();
    return result;
}

}  // namespace tovak
