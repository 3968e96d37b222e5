#include "scanning/folder_walk.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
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
#include "scanning/folder_lister.h"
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

// The folders a walk is inside, innermost first, by identity.
struct Ancestry {
    platform::NetFileId id;
    std::shared_ptr<const Ancestry> outer;

    static bool Holds(const std::shared_ptr<const Ancestry>& chain, const platform::NetFileId& id) {
        if (!id.Known()) return false;
        for (const Ancestry* a = chain.get(); a != nullptr; a = a->outer.get()) {
            if (a->id == id) return true;
        }
        return false;
    }
};

// A folder waiting to be walked.
struct PendingFolder {
    std::u16string path;
    std::string folder;  // its folder text in the records: the path after the station
    bool top = false;
    // Its entry in the parent's listing: its identity and, when it cannot be
    // entered, its own item.
    platform::NetFolderEntry entry;
    std::shared_ptr<const Ancestry> ancestors;
};

// The longest path a record holds: folder, backslash, name.
constexpr size_t kMaxPathBytes = kNameSize - 1;

// One walk: the items of a share path in the designed order, with its result.
class Walk {
public:
    Walk(ServiceState& context, ItemSink& sink, const SearchQuery& filter, FolderLister& lister, WalkNotes& notes)
        : context_(context), sink_(sink), filter_(filter), lister_(lister), notes_(notes) {
        // An empty extension filter (the GENERAL key set to nothing) lets
        // every item through, as an empty mask text does for Matches.
        filter_text_ = filter.Terms().empty() ? std::u16string() : filter.Text();
    }

    // Walks the tree of `path`; `checkpoint` names the last step reached, for
    // the fault message.
    WalkResult Run(const std::u16string& path, bool subfolder, uint32_t* error);

private:
    // Lists and indexes one folder; its subfolders go onto the stack.
    WalkResult WalkOne(PendingFolder& folder, uint32_t* error);
    // Adds the entries of a listed folder; false when AddItem failed.
    bool IndexEntries(const PendingFolder& folder, const std::vector<platform::NetFolderEntry>& entries,
                      std::vector<PendingFolder>* subfolders);
    // The item of `entry` in `folder`, filtered and added; false when AddItem
    // failed.
    bool AddEntry(const std::string& folder, const platform::NetFolderEntry& entry, const std::string& name);
    // A folder that is not entered keeps the item its parent's entry gives it.
    bool AddOwnItem(const PendingFolder& folder);
    void LeaveOut(const PendingFolder& folder, bool* warned);

    ServiceState& context_;
    ItemSink& sink_;
    const SearchQuery& filter_;
    FolderLister& lister_;
    WalkNotes& notes_;
    std::u16string filter_text_;
    std::string station_;
    std::vector<PendingFolder> stack_;
    FileItem item_;

public:
    const char* checkpoint = "[0x001]";
};

WalkResult Walk::Run(const std::u16string& top_path, bool subfolder, uint32_t* error) {
    *error = 0;
    const std::string path_utf8 = platform::WideToUtf8(top_path);
    // "\\STATION\share\folder": the station is the text after the two
    // leading backslashes up to the next backslash, the item folder the rest.
    const std::string after_slashes = path_utf8.size() > 2 ? path_utf8.substr(2) : std::string();
    const size_t station_end = after_slashes.find('\\');
    station_ = after_slashes.substr(0, station_end);
    PendingFolder top;
    top.path = top_path;
    top.folder = station_end == std::string::npos ? std::string() : after_slashes.substr(station_end + 1);
    top.top = !subfolder;
    stack_.push_back(std::move(top));

    WalkResult result = WalkResult::kDone;
    uint32_t result_error = 0;
    uint32_t top_error = 0;
    bool first = true;
    while (!stack_.empty()) {
        PendingFolder folder = std::move(stack_.back());
        stack_.pop_back();
        std::vector<std::u16string> ahead;
        for (size_t i = stack_.size(); i-- > 0 && ahead.size() < FolderLister::kAheadLimit;) {
            ahead.push_back(stack_[i].path);
        }
        lister_.Ahead(ahead);
        uint32_t folder_error = 0;
        WalkResult folder_result;
        try {
            folder_result = WalkOne(folder, &folder_error);
        } catch (...) {
            // Whatever went wrong in this folder ends its walk; the walk
            // carries on with the next folder.
            std::string message = std::string("Scanning process failed with uninspected error") + checkpoint +
                                  " [folders info \"" + platform::WideToUtf8(folder.path) + "\"]";
            const uint32_t last_error = platform::LastError();
            message += last_error != 0 ? ". Previous operation completed with result: " + SystemErrorText(last_error)
                                       : std::string(".");
            LogError(message);
            folder_result = WalkResult::kFault;
        }
        if (folder_result == WalkResult::kStopped) {
            *error = folder_error;
            return WalkResult::kStopped;
        }
        // The top folder's own failure is the walk's; below it the last
        // failure met decides.
        if (first && folder_result == WalkResult::kNotListed && !subfolder) {
            *error = folder_error;
            return folder_result;
        }
        if (first) top_error = folder_error;
        first = false;
        if (folder_result != WalkResult::kDone) {
            result = folder_result;
            result_error = folder_error;
        }
    }
    *error = result == WalkResult::kDone ? top_error : result_error;
    return result;
}

WalkResult Walk::WalkOne(PendingFolder& folder, uint32_t* error) {
    checkpoint = "[0x001]";
    *error = 0;
    checkpoint = "[0x002]";
    checkpoint = "[0x003]";
    if (context_.stop_event.IsSet()) return WalkResult::kStopped;
    if (!context_.network) {
        *error = platform::kErrorNoNetwork;
        return folder.top ? WalkResult::kNotListed : WalkResult::kDone;
    }
    WaitSearchGate();
    checkpoint = "[0x004]";
    checkpoint = "[0x007]";

    // A folder the walk is already inside (a link back up, a junction, a
    // bind mount): not entered again.
    platform::NetFileId id{folder.entry.volume_id, folder.entry.file_id};
    if (!id.Known()) id = context_.network->IdentifyFolder(folder.path);
    if (Ancestry::Holds(folder.ancestors, id)) {
        notes_.warnings.push_back("warning: folder \"" + platform::WideToUtf8(folder.path) +
                                  "\" is skipped: it leads back into a folder that holds it");
        return AddOwnItem(folder) ? WalkResult::kDone : WalkResult::kAddFailed;
    }

    checkpoint = "[0x008]";
    FolderListing listing = lister_.Take(folder.path);
    checkpoint = listing.connected ? "[0x010]" : "[0x025]";
    if (!listing.listed) {
        checkpoint = "[0x009]";
        *error = listing.code;
        if (folder.top) return WalkResult::kNotListed;
        // A folder below the top that cannot be listed keeps its own item and
        // is named in a warning.
        notes_.warnings.push_back("warning: folder \"" + platform::WideToUtf8(folder.path) +
                                  "\" could not be listed: " + SystemErrorText(listing.code));
        if (!AddOwnItem(folder)) {
            *error = 1;
            return WalkResult::kAddFailed;
        }
        return WalkResult::kFolderErrors;
    }
    if (folder.top) {
        notes_.top_listed = true;
        notes_.top_needed_account = listing.connected;
    }
    // Listed with the station's account: the first refusal stays in the
    // error output.
    *error = listing.code;
    checkpoint = "[0x026]";

    std::vector<PendingFolder> subfolders;
    auto self = std::make_shared<const Ancestry>(Ancestry{id, folder.ancestors});
    if (!IndexEntries(folder, listing.entries, &subfolders)) {
        *error = 1;
        return WalkResult::kAddFailed;
    }
    // Depth first: the subfolders in listing order, before the folders that
    // were waiting.
    for (size_t i = subfolders.size(); i-- > 0;) {
        subfolders[i].ancestors = self;
        stack_.push_back(std::move(subfolders[i]));
    }
    return WalkResult::kDone;
}

bool Walk::IndexEntries(const PendingFolder& folder, const std::vector<platform::NetFolderEntry>& entries,
                        std::vector<PendingFolder>* subfolders) {
    bool long_paths_warned = false;
    for (const platform::NetFolderEntry& entry : entries) {
        checkpoint = "[0x015]";
        if (entry.name == u"..") continue;
        // A "\" inside a name would split its path: it is stored as "/",
        // which no name can hold.
        std::string name = platform::WideToUtf8(entry.name);
        std::replace(name.begin(), name.end(), '\\', '/');
        const bool is_folder = (entry.attributes & platform::kAttributeDirectory) != 0;
        if (is_folder && entry.name != u".") {
            checkpoint = "[0x023]";
            PendingFolder sub;
            sub.folder = folder.folder + "\\" + name;
            // Its own item is "<folder>\.": a folder whose item cannot be
            // stored is not entered.
            if (sub.folder.size() + 2 > kMaxPathBytes || station_.size() > kMaxPathBytes) {
                LeaveOut(folder, &long_paths_warned);
                continue;
            }
            sub.path = SubfolderPath(folder.path, entry.name);
            sub.entry = entry;
            subfolders->push_back(std::move(sub));
            checkpoint = "[0x024]";
        } else {
            checkpoint = "[0x016]";
            checkpoint = "[0x017]";
            if (folder.folder.size() + 1 + name.size() > kMaxPathBytes || station_.size() > kMaxPathBytes) {
                LeaveOut(folder, &long_paths_warned);
                continue;
            }
            if (!AddEntry(folder.folder, entry, name)) return false;
            checkpoint = "[0x021]";
        }
        WaitSearchGate();
        checkpoint = "[0x022]";
    }
    return true;
}

bool Walk::AddEntry(const std::string& folder, const platform::NetFolderEntry& entry, const std::string& name) {
    SetText(item_.station, station_);
    SetText(item_.folder, folder);
    SetText(item_.name, name);
    checkpoint = "[0x018]";
    if (!Matches(filter_, item_, true, true, filter_text_)) return true;
    checkpoint = "[0x019]";
    // A creation time of 0 is one the server does not know.
    const int64_t created = entry.creation_time != 0 ? entry.creation_time : entry.last_write_time;
    item_.creationTime = static_cast<FileTime>(created);
    item_.lastAccessTime = static_cast<FileTime>(entry.last_access_time);
    item_.lastWriteTime = static_cast<FileTime>(entry.last_write_time);
    item_.size = static_cast<int64_t>(entry.size);
    item_.scanTime = static_cast<FileTime>(platform::FileTimeFromUnixMs(platform::CurrentClock().NowMs()));
    Echo().Add(name);
    ++context_.scan_items;
    checkpoint = "[0x020]";
    return sink_.AddItem(item_);
}

bool Walk::AddOwnItem(const PendingFolder& folder) {
    if (folder.top) return true;
    static const std::string kDot(1, '.');
    platform::NetFolderEntry self = folder.entry;
    self.name.assign(1, u'.');
    return AddEntry(folder.folder, self, kDot);
}

void Walk::LeaveOut(const PendingFolder& folder, bool* warned) {
    ++notes_.left_out;
    if (*warned) return;
    *warned = true;
    notes_.warnings.push_back("warning: paths in folder \"" + platform::WideToUtf8(folder.path) +
                              "\" are too long to be stored; such items are left out");
}

}  // namespace

bool DatabaseSink::AddItem(FileItem& item) { return database_.AddItem(item); }

WalkResult WalkFolder(ServiceState& context, ItemSink& sink, const SearchQuery& filter, const std::u16string& path,
                      uint32_t* error, bool subfolder, WalkNotes* notes) {
    WalkNotes own_notes;
    WalkNotes& kept = notes != nullptr ? *notes : own_notes;
    WalkResult result = WalkResult::kFault;
    *error = 0;
    try {
        const std::string path_utf8 = platform::WideToUtf8(path);
        const std::string station = path_utf8.size() > 2 ? path_utf8.substr(2, path_utf8.find('\\', 2) - 2) : "";
        std::unique_ptr<FolderLister> lister =
            CreateFolderLister(context, station, context.scan_listings_per_station.load());
        Walk walk(context, sink, filter, *lister, kept);
        result = walk.Run(path, subfolder, error);
    } catch (...) {
        LogError("Scanning process failed with uninspected error[0x001] [folders info \"" +
                 platform::WideToUtf8(path) + "\"].");
        result = WalkResult::kFault;
    }
    if (!subfolder) Echo().Flush();
    return result;
}

WalkResult WalkFolder(ServiceState& context, FileDatabase& database, const SearchQuery& filter, const std::u16string& path,
                      uint32_t* error, bool subfolder, WalkNotes* notes) {
    DatabaseSink sink(database);
    return WalkFolder(context, sink, filter, path, error, subfolder, notes);
}

}  // namespace tovak
