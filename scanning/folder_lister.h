// The listings of one share walk: each folder listed with the connect-and-
// retry rule for a share that refuses access, and, when a station allows
// several listings at once, the next folders of the walk listed ahead on
// threads of their own while the walk indexes the current one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/network.h"

namespace tovak {

class ServiceState;

// One folder's listing as the walk needs it.
struct FolderListing {
    bool listed = false;
    uint32_t code = 0;       // the failure's code
    bool refused = false;    // refused, and the station's account did not help
    bool connected = false;  // listed with the station's account
    std::vector<platform::NetFolderEntry> entries;
};

class FolderLister {
public:
    // The most folders listed ahead of the walk at a time.
    static constexpr size_t kAheadLimit = 64;

    virtual ~FolderLister() = default;
    // The listing of `path`: listed ahead, or now.
    virtual FolderListing Take(const std::u16string& path) = 0;
    // The folders the walk will take next, nearest first; a lister may also
    // list ahead the subfolders of those it has listed, which a walk in
    // depth takes right after them.
    virtual void Ahead(const std::vector<std::u16string>& paths) = 0;
};

// The path by which the walk lists the subfolder `name` of `folder`.
std::u16string SubfolderPath(const std::u16string& folder, const std::u16string& name);

// The lister of a walk on `station` (UTF-8 name, for its account): with
// `listings` above 1, up to that many listings in flight, the walk's own
// included; otherwise one folder at a time, as the walk asks.
std::unique_ptr<FolderLister> CreateFolderLister(ServiceState& context, const std::string& station, int listings);

}  // namespace tovak
