// The identifier by which a found item is asked for again (to open a file,
// to list a folder): the item's record in file.dat and a check of what that
// record held when the identifier was made.
//
//   "<record number>-<16 hex digits>"   e.g. "1207-9c3e0d51a2b4f687"
//
// The record number is the record's offset in file.dat divided by 300; the
// hex digits are a 64-bit FNV-1a hash of the station name, a NUL and the
// record's path (folder, "\", name) as the database stores them. An
// identifier therefore names one item of one share of one station: after a
// scan has put another item at that record (a later generation of the
// database) or for a record of another share, the check no longer matches
// and the identifier opens nothing. Nothing but items the database holds can
// be named; no path is ever taken from the address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovak {

class FileDatabase;
class ResultCursor;
struct FileItem;

struct ItemId {
    int64_t record = -1;  // record number: the file.dat offset / 300
    uint64_t check = 0;
};

// The check of an item: its station and its stored path.
uint64_t ItemCheck(std::string_view station, std::string_view path);
// The identifier of the item at file.dat offset `offset`.
std::string ItemIdText(int64_t offset, std::string_view station, std::string_view path);
// Reads an identifier; false for anything but the form above.
bool ParseItemId(std::string_view text, ItemId* id);

// Reads the item `id` names from the open database (between OpenForSearch
// and its end): false when the record is outside file.dat or holds another
// item than the identifier was made for.
bool FindItem(FileDatabase& database, const ItemId& id, FileItem* item, ResultCursor& cursor);

}  // namespace tovak
