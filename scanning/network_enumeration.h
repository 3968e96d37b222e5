// Discovery of the stations of the network and of their shared folders, with
// progress lines for the scan page and lines in the scan log.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/network.h"

namespace tovak {

class ServiceContext;

// Share paths ("\\STATION\share") and bare station names met by a walk; new
// names take the first empty slot. Names are UTF-8, at most 259 bytes.
class ResourceList {
public:
    static constexpr size_t kSlots = 1024;
    static constexpr size_t kNameBytes = 259;

    // Stores `name` (cut to 259 bytes) in the first empty slot; false when
    // every slot is taken.
    bool Add(const std::string& name);
    size_t Count() const;             // non-empty slots
    const std::string* At(size_t slot) const;  // null for an empty slot
    void Clear();

private:
    std::array<std::unique_ptr<std::string>, kSlots> slots_;
};

enum class EnumerationMode { kCollectShares = 0, kListStations = 1 };

// The recursive walk of the network below `parent` (null: the whole
// network). `station`: null, a bare station name (station search) or
// "\\NAME" (inside a station during a scan). `user`/`password`: an account
// for a station that refuses access, or null for the station's own account.
// Returns 0, 4 (stop), 53 (unreachable), 1237 (fault caught) or the code of
// opening the enumeration or connecting.
uint32_t EnumerateResources(ServiceContext& context, const platform::NetResource* parent, ResourceList& list,
                            const std::string* station, EnumerationMode mode, unsigned level,
                            const std::string* user, const std::string* password);

// Lists the stations of the whole network, adding the unknown ones.
void ReEnumerateNetwork(ServiceContext& context, bool at_service_start);

// Looks for the station named in the context's station-search fields.
void SearchStation(ServiceContext& context);

// Cached access test for result pages; the last three arguments are state
// the caller keeps across calls for one page.
int CheckStationAccess(ServiceContext& context, const std::string& station, const std::string& path,
                       std::string& last_station, std::string& last_top_folder, int& known);

// The reachability probe: 53 when the station cannot be reached.
uint32_t ProbeStation(const std::string& station, uint32_t timeout_ms);

}  // namespace tovak
