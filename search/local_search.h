// The search of the local database, as the service's pages and API run it:
// the read gate held around the open database, then the generation's
// in-memory index when it is ready (search/accelerated_search.h) and the
// walk of the files otherwise (search/search_walk.h).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "search/search_backend.h"

namespace tovak {

class FileDatabase;

// The database of `folder` inside the read gate: BeginRead, then the
// database (not opened yet); at the end the database is closed, then
// EndRead, whatever path the reader takes.
class DatabaseReadHold {
public:
    explicit DatabaseReadHold(const std::string& folder);
    ~DatabaseReadHold();
    DatabaseReadHold(const DatabaseReadHold&) = delete;
    DatabaseReadHold& operator=(const DatabaseReadHold&) = delete;
    FileDatabase& Database() { return *database_; }

private:
    std::unique_ptr<FileDatabase> database_;
};

class LocalSearch : public SearchBackend {
public:
    explicit LocalSearch(std::string database_folder) : folder_(std::move(database_folder)) {}

    // Between BeginRead and EndRead (released on every path, after the
    // database is closed). Not opened when the live database cannot be
    // opened for search. A request answered without a walk neither waits
    // for nor starts a build of the in-memory index.
    SearchOutcome Search(const SearchRequest& request) override;

private:
    std::string folder_;
};

// Builds the in-memory index of the live database in `database_folder`
// on the caller's thread, so that the first search after a start finds it
// ready (the service calls it before its port answers). False when there is
// no database or no index can be held (searches then walk the files).
bool PrepareSearchIndex(const std::string& database_folder);

// One request of LocalSearch over the database in `database_folder`.
SearchOutcome RunSearch(const std::string& database_folder, const SearchSpec& spec, int64_t known_count,
                        int64_t first, int64_t limit, const AbortCheck& aborted, const ReachCheck& reachable);

}  // namespace tovak
