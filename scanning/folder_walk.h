// The walk of one folder tree of a share: every item that passes the
// extension filter is handed to the database being rebuilt (or to a buffer
// that feeds it in order, when stations are scanned side by side).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovak {

class FileDatabase;
struct FileItem;
class SearchQuery;
class ServiceState;

// What a walk answers. The numbers are those of the scan's folder table
// (scanning/scan_process.cpp reports each).
enum class WalkResult : int {
    kDone = 0,             // nothing fatal
    kStopped = 4,          // the service's stop event was set
    kFault = 5,            // an unexpected fault was caught inside the walk
    kNotListed = 6,        // the folder could not be listed; the error holds the code
    kAddFailed = 7,        // adding an item to the database failed; the error holds 1
    kFolderErrors = 8,     // some folder below could not be listed (warned); the error holds the code
};

// Where the walk's items go, in walk order.
class ItemSink {
public:
    virtual ~ItemSink() = default;
    // False when the item could not be stored.
    virtual bool AddItem(FileItem& item) = 0;
};

// The database being rebuilt as a sink.
class DatabaseSink : public ItemSink {
public:
    explicit DatabaseSink(FileDatabase& database) : database_(database) {}
    bool AddItem(FileItem& item) override;

private:
    FileDatabase& database_;
};

// What a walk leaves beside its items: warning lines for the scan log and
// the progress list (folders it did not enter: loops, folders that could not
// be listed, paths too long to store), in walk order, and the number of items
// it left out because their path does not fit a record.
// Beside them, whether the top folder was listed and whether that took the
// station's account (anonymous access was refused): what the default
// visibility of a share goes by (search/share_visibility.h).
struct WalkNotes {
    std::vector<std::string> warnings;
    int64_t left_out = 0;
    bool top_listed = false;
    bool top_needed_account = false;
};

// Walks `path` (a UNC path "\\STATION\share\...", UTF-16), adding items to
// `sink` and counting them in context.scan_items. `filter` is the compiled
// extension filter. `subfolder` is false for the top-level call.
// The walk is depth first by folder: all entries of one folder, then its
// subfolders in listing order. It never enters a folder it is already inside
// (by the identity the provider reports), nor one whose items could not be
// stored; each such folder is one warning in `notes`.
WalkResult WalkFolder(ServiceState& context, ItemSink& sink, const SearchQuery& filter, const std::u16string& path,
                      uint32_t* error, bool subfolder, WalkNotes* notes = nullptr);
WalkResult WalkFolder(ServiceState& context, FileDatabase& database, const SearchQuery& filter, const std::u16string& path,
                      uint32_t* error, bool subfolder, WalkNotes* notes = nullptr);

}  // namespace tovak
