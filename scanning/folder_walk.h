// The walk of one folder tree of a share: every item that passes the
// extension filter is added to the database being rebuilt.
#pragma once

#include <cstdint>
#include <string>

namespace tovak {

class FileDatabase;
class SearchQuery;
class ServiceState;

// Walks `path` (a UNC path "\\STATION\share\...", UTF-16), adding items to
// `database` and counting them in context.scan_items. `filter` is the
// compiled extension filter. `subfolder` is false for the top-level call.
// Returns 0, 4 (stop), 5 (fault caught), 6 (top folder not listed, *error
// holds the code), 7 (AddItem failed, *error is 1) or the last non-zero
// result of a subfolder.
int WalkFolder(ServiceState& context, FileDatabase& database, const SearchQuery& filter, const std::u16string& path,
               uint32_t* error, bool subfolder);

}  // namespace tovak
