// The records of the file database and the in-memory item.
//
// station.dat is a plain sequence of 276-byte StationRecords, file.dat of
// 300-byte FileRecords; no header, no version. All numbers are little-endian,
// a record's identity is its byte offset. Texts are fixed 260-byte fields with
// a NUL-terminated UTF-8 string of at most 259 bytes, zero after the
// terminator. Times are FILETIMEs (100 ns intervals since 1601-01-01 UTC),
// stored low half first, i.e. as one little-endian 64-bit number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovak {

constexpr int kNameSize = 260;  // text fields: 259 bytes and a terminator
constexpr size_t kStationRecordSize = 276;
constexpr size_t kFileRecordSize = 300;

using FileTime = uint64_t;

// station.dat: offset 0 firstFileOffset (8), 8 name (260), 268 scanTime (8).
struct StationRecord {
    int64_t firstFileOffset = 0;  // offset in file.dat of the station's first FileRecord
    char name[kNameSize] = {};
    FileTime scanTime = 0;        // scan time of the first item added for the station
};

// file.dat: offset 0 stationOffset (8), 8 path (260), 268 creation time,
// 276 last access time, 284 last write time, 292 size (8 each).
struct FileRecord {
    int64_t stationOffset = 0;  // offset in station.dat of the station's record
    char path[kNameSize] = {};  // folder, one backslash, file name
    FileTime creationTime = 0;
    FileTime lastAccessTime = 0;
    FileTime lastWriteTime = 0;
    int64_t size = 0;
};

void EncodeStationRecord(const StationRecord& record, uint8_t out[kStationRecordSize]);
void DecodeStationRecord(const uint8_t in[kStationRecordSize], StationRecord* record);
void EncodeFileRecord(const FileRecord& record, uint8_t out[kFileRecordSize]);
void DecodeFileRecord(const uint8_t in[kFileRecordSize], FileRecord* record);

// The unit the scan hands to the database and a search returns. A scanned
// folder is an item named "." whose path is the folder followed by "\.".
// A search tests it against a compiled query (database/search_query.h).
struct FileItem {
    char station[kNameSize] = {};
    FileTime scanTime = 0;
    char folder[kNameSize] = {};  // the folder's path on the station
    char name[kNameSize] = {};
    char path[kNameSize] = {};    // folder + "\" + name
    FileTime creationTime = 0;
    FileTime lastAccessTime = 0;
    FileTime lastWriteTime = 0;
    int64_t size = 0;
};

// Stores `text` in a text field: cut to 259 bytes, NUL-terminated, the rest
// zero-filled.
void SetText(char (&field)[kNameSize], std::string_view text);
// The string held by a text field (up to its terminator, at most 259 bytes).
std::string_view TextOf(const char (&field)[kNameSize]);
// Splits a stored path at its last backslash into folder and file name; a
// path without a backslash is all name.
void SplitPath(const char (&path)[kNameSize], char (&folder)[kNameSize], char (&name)[kNameSize]);

}  // namespace tovak
