#include "search/local_search.h"

#include <memory>

#include "database/file_database.h"
#include "search/accelerated_search.h"
#include "search/search_accelerator.h"
#include "search/search_walk.h"

namespace tovak {

DatabaseReadHold::DatabaseReadHold(const std::string& folder) {
    FileDatabase::BeginRead();
    database_ = std::make_unique<FileDatabase>(folder);
}

DatabaseReadHold::~DatabaseReadHold() {
    database_.reset();
    FileDatabase::EndRead();
}

SearchOutcome LocalSearch::Search(const SearchRequest& request) {
    DatabaseReadHold hold(folder_);
    FileDatabase& database = hold.Database();
    if (!database.OpenForSearch()) return SearchOutcome();
    if (AnsweredWithoutWalk(request)) return CollectPage(request, {});
    // A commit puts the index of its files in place as they go live; when it
    // could not (the two indexes would not fit in the memory limit
    // together), the new index is being built: a search waits for it a
    // little rather than walk the files.
    constexpr uint32_t kIndexWaitMs = 2000;
    const std::shared_ptr<const SearchAccelerator> accelerator = AcceleratorSoon(database, kIndexWaitMs);
    if (accelerator) return AcceleratedSearch(*accelerator, database).Search(request);
    return FileWalkSearch(database).Search(request);
}

bool PrepareSearchIndex(const std::string& database_folder) {
    DatabaseReadHold hold(database_folder);
    FileDatabase& database = hold.Database();
    if (!database.OpenForSearch()) return false;
    return AcceleratorFor(database) != nullptr;
}

SearchOutcome RunSearch(const std::string& database_folder, const SearchSpec& spec, int64_t known_count,
                        int64_t first, int64_t limit, const AbortCheck& aborted, const ReachCheck& reachable) {
    return LocalSearch(database_folder)
        .Search({.spec = spec,
                 .known_count = known_count,
                 .first = first,
                 .limit = limit,
                 .aborted = aborted,
                 .reachable = reachable});
}

}  // namespace tovak
