// Sending a site's database to the engine as that site's new snapshot.
//
// The whole live database is streamed (a few thousand records at a time,
// never the whole database in memory) into a staging table on the site's
// shard; then one ALTER TABLE ... REPLACE PARTITION puts the new rows in
// place of the old ones in one step, so that a search across the sites sees
// the site's old snapshot or its new one, never half of each. The staging
// table is dropped, the site's partition is dropped on every other shard (a
// site that moved when the shard count changed) and the front's tovak_sites
// records where the site now lives.
//
// A send that fails anywhere before the replacement leaves the previous
// snapshot in place. The live database is read inside the read gate; when
// a commit comes to wait for the gate the send gives up at once (the newer
// database is sent next), so a commit waits at most for one piece in
// flight.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cluster/cluster_tables.h"
#include "search/hidden_shares.h"

namespace tovak {

struct SendOutcome {
    bool sent = false;
    int64_t rows = 0;
    std::string error;  // why it failed: the engine's own text where it answered
};

// `give_up` (optional) is polled between pieces: true ends the send as a
// failure. Each row carries its share's visibility at the time of the send:
// private when `private_shares` (the site's private shares) hides it.
SendOutcome SendSnapshot(const ClusterConfig& config, const std::string& database_folder,
                         const std::function<bool()>& give_up = {}, const HiddenShares& private_shares = {});

// One row of tovak_items as the sender writes it (TabSeparated, with its
// line end), for the item `item` of site `site`, record number `seq`.
struct FileItem;
void AppendItemRow(const std::string& site, uint64_t seq, const FileItem& item, bool is_private, std::string* out);

}  // namespace tovak
