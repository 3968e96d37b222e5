// The walks of the file database in the order of an index, and the state of
// one walk (its cursor).
//
// A search lists the items of the database in the order of one of the seven
// indexes, ascending or descending, one FileItem per call of
// FileDatabase::GetFirstItem / GetNextItem (database/file_database.h). The
// walks do not filter by the search mask; the caller tests every item itself.
//
//   index  order of the items (ascending)           inside a station or run
//   0      stations by name, each with its records  file.dat order
//   1      stations by scan time, likewise          file.dat order
//   2      folder runs by folder text               file.dat order
//   3      records by file name
//   4      records by size (signed)
//   5      records by creation time
//   6      records by last write time
//
// Descending reverses the order of the index entries (stations, folder runs or
// records, ties included); the records inside a station or a folder run always
// come in forward file.dat order. Equal keys come in the order the index holds
// them (mostly the order in which they were added).
//
// One cursor per search, owned by the caller and handed to every call of one
// walk; a new GetFirstItem starts over with it.
#pragma once

#include <cstdint>

#include "database/btree_index.h"
#include "database/records.h"

namespace tovak {

class ResultCursor {
public:
    ResultCursor();
    ResultCursor(const ResultCursor&) = delete;
    ResultCursor& operator=(const ResultCursor&) = delete;

    // How many StationRecords the walks of this cursor have read: a station
    // is read again only when the record being read belongs to another
    // station than the one read before.
    int64_t StationReads() const { return station_reads_; }
    // The file.dat offset of the record given by the last call (-1 before
    // the first).
    int64_t RecordOffset() const { return record_offset_; }

private:
    friend class FileDatabase;
    friend class OrderWalk;  // database/order_walk.cpp

    void Reset();

    // The index walk: text keys (indexes 0, 2, 3), 64-bit keys (1, 4, 5, 6).
    TraversalStack text_stack_;
    TraversalStack number_stack_;
    // The station of the records being read: the name and scan time of the
    // StationRecord at station_offset_ (the walk fills the caller's item
    // from the record and from these).
    FileItem working_;
    size_t station_length_ = 0;
    int64_t station_offset_ = -1;
    // Station walks: the stationOffset of the record that follows the last
    // one read (-1 at the end of file.dat).
    int64_t next_station_offset_ = -1;
    // Station and folder walks: where in file.dat the run continues
    // (negative when there is none), and a folder run's folder text.
    int64_t run_offset_ = -1;
    char run_folder_[kNameSize] = {};
    size_t run_folder_length_ = 0;
    // The value of the entry found by the index walk's First, not yet used
    // by a station step.
    bool pending_ = false;
    int64_t pending_value_ = -1;
    int64_t station_reads_ = 0;
    // Record walks: the next values of the index walk, taken ahead so that
    // their records can be fetched from memory while earlier ones are read.
    static constexpr int kAhead = 16;
    int64_t ahead_[kAhead] = {};
    int ahead_first_ = 0;
    int ahead_count_ = 0;
    bool index_ended_ = false;
    int64_t record_offset_ = -1;
};

}  // namespace tovak
