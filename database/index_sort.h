// The sorted build of a rebuild's seven index files. Instead of inserting
// every key into its tree as the records arrive, a rebuild hands the keys to
// an IndexSort, which keeps them compactly (each distinct file name once,
// number keys as plain numbers) and, at the commit, sorts each index's
// entries by key, equal keys in the order they were added (record order),
// and writes each tree whole (BTreeIndex::WriteSorted). The walks then return
// equal keys in record order; the files have the format of inserted ones.
//
// Memory: about 8 bytes per record for each of the three number indexes and
// 4 for the name index, plus each distinct name once and the folder runs;
// while one number index is sorted, 24 bytes per record more.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/btree_index.h"

namespace tovak {

class IndexSort {
public:
    IndexSort();
    ~IndexSort();
    IndexSort(const IndexSort&) = delete;
    IndexSort& operator=(const IndexSort&) = delete;

    // Each Add is false once memory ran out (reported like a failed block
    // allocation; the sort then writes nothing).
    bool AddStation(std::string_view name, uint64_t scan_time, int64_t station_offset);
    bool AddFolderRun(std::string_view folder, int64_t first_record_offset);
    // The record that follows the last one added (record n lies at
    // n * kFileRecordSize in file.dat).
    bool AddRecord(std::string_view name, int64_t size, uint64_t creation_time, uint64_t write_time);

    // Entries held for an index (the rebuild's guard counts them).
    int64_t Entries(IndexKind kind) const;

    // Sorts and writes every index into its fresh write-mode BTreeIndex,
    // releasing the keys of each index once written. False on a write or
    // memory failure (LastDatabaseError holds it).
    bool WriteAll(BTreeIndex* const indexes[kIndexCount]);

private:
    struct Names;
    template <class T>
    struct Chunked;

    bool WriteTexts(BTreeIndex& index, std::vector<std::pair<std::string, int64_t>>* entries);
    bool WriteNames(BTreeIndex& index);
    bool WriteNumbers(BTreeIndex& index, Chunked<uint64_t>* keys, bool is_signed);
    bool OutOfMemory();

    std::vector<std::pair<std::string, int64_t>> stations_;
    std::vector<std::pair<uint64_t, int64_t>> scan_times_;
    std::vector<std::pair<std::string, int64_t>> folders_;
    std::unique_ptr<Names> names_;
    std::unique_ptr<Chunked<uint32_t>> name_ids_;  // per record
    std::unique_ptr<Chunked<uint64_t>> sizes_;    // per record, as the bits of the signed size
    std::unique_ptr<Chunked<uint64_t>> created_;
    std::unique_ptr<Chunked<uint64_t>> written_;
    int64_t records_ = 0;
    bool failed_ = false;
};

}  // namespace tovak
