// Discovery of the stations of the network and of their shared folders, with
// progress lines for the scan page and lines in the scan log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/network.h"

namespace tovak {

class ServiceState;

// Share paths ("\\STATION\share") and bare station names met by a walk.
// Names are UTF-8, at most 259 bytes. A new name takes the first empty slot;
// when every slot is taken the list grows by a slot, so a network of more
// than 1024 shares or stations loses none of them. Slots are freed one by one
// (Free) or all at once (Clear, or with the list).
class ResourceList {
public:
    static constexpr size_t kInitialSlots = 1024;
    static constexpr size_t kNameBytes = 259;

    ResourceList();

    // Stores `name` (cut to 259 bytes) in the first empty slot, adding a
    // slot when none is empty.
    void Add(const std::string& name);
    // Empties one slot (nothing for an empty or missing one).
    void Free(size_t slot);
    void Clear();  // empties every slot

    size_t Slots() const { return slots_.size(); }  // 1024 or more
    size_t Count() const;                            // non-empty slots
    const std::string* At(size_t slot) const;        // null for an empty or missing slot
    // The names of the non-empty slots, in slot order.
    std::vector<std::string> Names() const;

private:
    std::vector<std::unique_ptr<std::string>> slots_;
    size_t first_free_ = 0;  // no empty slot below this one
};

// The network resource of one station ("\\NAME", a disk container of the
// Windows network): what a walk of its shares or a connection to it names.
platform::NetResource StationResource(const std::string& name);

enum class EnumerationMode { kCollectShares = 0, kListStations = 1 };

// The recursive walk of the network below `parent` (null: the whole
// network). `station`: null, a bare station name (station search) or
// "\\NAME" (inside a station during a scan). `user`/`password`: an account
// for a station that refuses access, or null for the station's own account.
// Returns 0, 4 (stop), 53 (unreachable), 1237 (fault caught), 1222 when the
// context has no network, or the code of opening the enumeration or
// connecting. Reports to the context's progress list and the scan log.
uint32_t EnumerateResources(ServiceState& context, const platform::NetResource* parent, ResourceList& list,
                            const std::string* station, EnumerationMode mode, unsigned level,
                            const std::string* user, const std::string* password);

// Lists the stations of the whole network, adding the unknown ones.
void ReEnumerateNetwork(ServiceState& context, bool at_service_start);

// Looks for the station named in the context's station-search fields.
void SearchStation(ServiceState& context);

// Cached access test for result pages; the last three arguments are state
// the caller keeps across calls for one page.
int CheckStationAccess(ServiceState& context, const std::string& station, const std::string& path,
                       std::string& last_station, std::string& last_top_folder, int& known);

// The time-out callers give the probe.
constexpr uint32_t kProbeTimeoutMs = 500;

// The reachability probe: callers treat 53 as a station that cannot be
// reached. It sends nothing and always answers 1, so no station is skipped.
uint32_t ProbeStation(const std::string& station, uint32_t timeout_ms);

}  // namespace tovak
