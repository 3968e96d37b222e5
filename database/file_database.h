// The file database: station.dat, file.dat and the seven index files in one
// database folder (see database/database_folder.h for where that folder is).
//
// A FileDatabase is created by its user for one task, opened in one of two
// modes, used and destroyed:
//   - a search: BeginRead -> FileDatabase(folder) -> OpenForSearch -> walks ->
//     destroy -> EndRead. It reads the live files.
//   - a rebuild (the scan, one at a time in the process): OpenForRebuild ->
//     AddItem / CopyStationItems (GetFirstStation / GetNextStation at any time)
//     -> CommitRebuild -> destroy. It writes station.tmp, file.tmp and
//     "<index>.tmp" beside the live files and renames them over the live ones
//     at the commit. Destroying it without a commit discards the temporary
//     files and leaves the live database untouched.
//
// The commit is recorded before its first rename in a marker file
// (commit.mrk); whoever opens the folder next completes the renames of a
// commit that was interrupted, so that a search sees either the whole old or
// the whole new database.
//
// Failures are logged to the error log; write-side failures also go into
// LastDatabaseError (database/database_error.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/btree_index.h"
#include "database/index_builder.h"
#include "database/index_sort.h"
#include "database/records.h"
#include "platform/file.h"

namespace tovak {

// Record buffers of a rebuild: records are written in batches of this many.
constexpr size_t kStationBufferRecords = 1000;
constexpr size_t kFileBufferRecords = 28000;

// File names inside the database folder.
constexpr const char* kStationFileName = "station.dat";
constexpr const char* kFileFileName = "file.dat";
constexpr const char* kStationTempName = "station.tmp";
constexpr const char* kFileTempName = "file.tmp";
constexpr const char* kCommitMarkerName = "commit.mrk";

class ResultCursor;

// How a rebuild fills its index files. Sorted (the default): the keys are
// kept compactly and each index is sorted and written whole at the commit
// (database/index_sort.h); equal keys walk in record order. Insertion: every
// key is inserted into its tree as its record is added, the trees' own
// insertion order deciding among equal keys (mostly record order).
enum class IndexBuild { kSorted, kInsertion };

class FileDatabase {
public:
    // `folder` is the database folder; a path separator is appended when it
    // does not end with one.
    explicit FileDatabase(const std::string& folder);
    // Closes every file. A rebuild that was not committed deletes its
    // temporary files.
    ~FileDatabase();
    FileDatabase(const FileDatabase&) = delete;
    FileDatabase& operator=(const FileDatabase&) = delete;

    const std::string& Folder() const { return folder_; }
    // folder + name
    std::string PathOf(const std::string& name) const { return folder_ + name; }

    // ---- searching ----------------------------------------------------------
    // Opens station.dat and file.dat read-only (denying writers); each of the
    // seven index files is opened on its first use (Index). A missing index
    // file does not make it fail (its walks find nothing; the failed open is
    // logged at that use). Call between BeginRead and EndRead.
    bool OpenForSearch();
    // The system's error code of the failed open of the last OpenForSearch
    // (0 when none failed): what the message's text stands for.
    uint32_t OpenErrorCode() const { return open_error_; }
    // The same for the files a rebuild of this folder wrote and is about to
    // make live (station.tmp, file.tmp, "<index>.tmp"), read as the live ones
    // are: what a commit hands to those who prepare from its generation
    // (database/database_generation.h). No read gate is needed; it must be
    // destroyed before the commit renames the files.
    bool OpenPendingForSearch();
    // Opens the files `other` was opened for search on (the live or the
    // pending ones), as the matching call above does.
    bool OpenForSearchAs(const FileDatabase& other) {
        return other.pending_ ? OpenPendingForSearch() : OpenForSearch();
    }

    // The reader side of the commit gate. BeginRead waits while a commit
    // replaces the files; EndRead must follow after the searching
    // FileDatabase was destroyed (also when OpenForSearch failed).
    static void BeginRead();
    static void EndRead();
    // Gate state, for status displays and tests.
    static int ActiveReaders();
    static bool CommitWaitingForReaders();

    // The search walks (database/order_walk.h lists the orders). Both are
    // used between OpenForSearch and destruction. GetFirstItem starts a walk
    // over index `index` (0..6) in the given direction and gives its first
    // item; GetNextItem gives the next item of the walk started by the last
    // GetFirstItem. False at the end, on a reading error (logged) and for an
    // illegal index number (logged). The item's mask is not touched. A
    // non-empty `station_filter` makes the station walks (0 and 1) return only
    // the records of the station of exactly that name; the other walks
    // ignore it.
    bool GetFirstItem(bool ascending, int index, FileItem& item, ResultCursor& cursor,
                      std::string_view station_filter);
    bool GetNextItem(FileItem& item, ResultCursor& cursor, std::string_view station_filter);
    // Reads the record at the file.dat offset `offset` (one that a walk gave,
    // ResultCursor::RecordOffset) into the item, as a record walk does.
    bool ReadItemAt(int64_t offset, FileItem& item, ResultCursor& cursor);

    // For the search walks: the open files and indexes.
    platform::File& StationFile() { return station_file_; }
    platform::File& FileFile() { return file_file_; }
    // A search opens each index file on its first use here (a search
    // answered from memory opens none).
    BTreeIndex& Index(IndexKind kind);

    // ---- rebuilding -----------------------------------------------------------
    // Creates the temporary files (any leftovers are truncated), the indexes
    // in write mode with a node cache of `cache_megabytes` each, and opens the
    // previous station.dat and file.dat for copying (created empty when
    // missing).
    bool OpenForRebuild(int cache_megabytes);
    // The same with the index cache given in nodes (benchmarks and tests).
    bool OpenForRebuildWithCacheNodes(size_t cache_nodes);

    // Appends one item (items of one station must arrive consecutively) and
    // sets its path to folder + "\" + name. False when an index insertion
    // failed; the offsets of later records stay correct.
    bool AddItem(FileItem& item);

    // Copies every record of `station` from the previous database, keeping
    // its scan time; adds the number of items copied to `*count`.
    bool CopyStationItems(const std::string& station, int* count);

    // The station names of the previous database in file order; false at the
    // end and on errors.
    bool GetFirstStation(std::string* name);
    bool GetNextStation(std::string* name);

    // Writes the last records and syncs the new files, hands them to the
    // generation's preparers (PrepareDatabaseGeneration; searches go on
    // meanwhile), then waits until no search holds the database, renames
    // the new files over the live ones and publishes a new generation
    // (database/database_generation.h). Refuses (false, live database
    // untouched) when a record write of this rebuild failed or an index file
    // is unusable, so that no index can point at records that are not there,
    // and when the indexes and the records do not hold the same number of
    // entries (every station once in the two station indexes, every folder
    // run once in the folder index, every record once in the other four, and
    // every record's path reading back as its folder).
    bool CommitRebuild();
    // True once a record write of this rebuild failed or was short.
    bool RebuildFailed() const { return !broken_reason_.empty(); }

    // Counters of AddItem for the scan's statistics (process-wide).
    static int64_t FilesAdded();
    static int64_t FoldersAdded();
    static void ResetAddedCounters();

    // Completes a commit that was interrupted in `folder` (a marker file is
    // present): renames the remaining temporary files and removes the
    // marker, then publishes a new generation. True when no commit is
    // pending afterwards. Called by both open operations.
    static bool FinishPendingCommit(const std::string& folder);

    // Test seam: record writes to station.tmp and file.tmp behave as if the
    // disk held only `bytes` bytes per file (a negative value lifts it).
    static void SetRecordWriteLimitForTesting(int64_t bytes);
    // How rebuilds opened from now on fill their index files (process-wide;
    // tovak-db build --insertion and the tests choose the insertion build).
    static void SetIndexBuild(IndexBuild build);
    static IndexBuild CurrentIndexBuild();
    // Test seam: called after each successful rename of a commit with the
    // number of renames done so far (1 to 9); an empty function removes it.
    static void SetCommitRenameHookForTesting(std::function<void(int)> hook);

private:
    friend class OrderWalk;  // database/order_walk.cpp

    bool OpenForRebuildImpl(const BTreeIndex::Options& index_options);
    bool OpenForReading(bool pending);
    bool FlushStations();
    bool FlushFiles();
    // Empty when the entry counts agree; otherwise what disagrees.
    std::string CountMismatch() const;
    bool FlushBuffer(std::vector<uint8_t>& buffer, platform::File& file, int64_t* written, const char* name);
    bool ReadStationName(int64_t offset, std::string* name, const char* operation);
    void CloseAll();
    void DiscardTemporaryFiles();
    std::string IndexPrefix(int index) const;

    std::string folder_;
    bool rebuild_mode_ = false;
    bool committed_ = false;  // the commit was recorded: the temporary files are the new database
    bool pending_ = false;    // opened with OpenPendingForSearch
    // Bit i: index i is opened for search on its first use (Index).
    unsigned unopened_indexes_ = 0;
    uint32_t open_error_ = 0;

    platform::File station_file_;  // previous (rebuild) or live (search) station.dat
    platform::File file_file_;
    platform::File station_temp_;
    platform::File file_temp_;
    std::unique_ptr<BTreeIndex> indexes_[kIndexCount];
    // A rebuild's second thread for the name and creation-time indexes
    // (null: every index is filled on the rebuild's thread).
    std::unique_ptr<IndexBuilder> builder_;
    // The sorted build (null with the insertion build).
    std::unique_ptr<IndexSort> sort_;

    // The write path.
    std::vector<uint8_t> station_buffer_;
    std::vector<uint8_t> file_buffer_;
    int64_t station_written_ = 0;
    int64_t file_written_ = 0;
    std::string broken_reason_;
    bool have_station_ = false;  // the first item always starts a station
    bool have_folder_ = false;   // and a folder run
    char previous_station_[kNameSize] = {};
    char previous_folder_[kNameSize] = {};
    int64_t next_file_offset_ = 0;
    int64_t current_station_offset_ = 0;
    int64_t stations_appended_ = 0;
    // The guard before the commit: the entries each index was given, the
    // runs of one folder, the records, and the records whose path does not
    // read back as the folder they were written in.
    int64_t index_entries_[kIndexCount] = {};
    int64_t folder_runs_ = 0;
    int64_t records_added_ = 0;
    int64_t unreadable_records_ = 0;

    // GetFirstStation / GetNextStation: where the next name starts.
    int64_t station_cursor_ = 0;

    // The search walks: the order of the current walk, set by GetFirstItem,
    // and the record files mapped for reading (made on the first walk).
    bool search_ascending_ = true;
    int search_index_ = -1;
    bool views_made_ = false;
    platform::FileView station_view_;
    platform::FileView file_view_;
};

}  // namespace tovak
