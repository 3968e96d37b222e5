/*
 * Finds one item by its identifier, lists what lies directly in a folder, and makes the identifier
 * and display name of a row. Both readers hold the database's read gate from before opening until
 * they return, and fill caller-owned rows that stay usable afterwards. They also set each row's
 * offset, which ItemIdOf needs to name the item again later.
 */
#include "search/item_lookup.h"

#include <algorithm>

#include "database/file_database.h"
#include "database/item_id.h"
#include "database/order_walk.h"
#include "database/records.h"
#include "search/local_search.h"

namespace tovak {

ItemLookup LookUpItem(const std::string& database_folder, std::string_view id_text, SearchRow* row) {
    ItemId id;
    // Parsed before the gate is entered, so a malformed identifier never opens the database.
    if (!ParseItemId(id_text, &id)) return ItemLookup::kNotFound;
    DatabaseReadHold hold(database_folder);
    FileDatabase& database = hold.Database();
    if (!database.OpenForSearch()) return ItemLookup::kNoDatabase;
    FileItem item;
    ResultCursor cursor;
    if (!FindItem(database, id, &item, cursor)) return ItemLookup::kNotFound;
    FillSearchRow(item, row);
    // The identifier counts records and a row counts bytes, so the record number is multiplied by
    // the record size, in 64 bits.
    row->offset = id.record * static_cast<int64_t>(kFileRecordSize);
    return ItemLookup::kFound;
}

std::string ItemIdOf(const SearchRow& row) {
    if (row.offset < 0) return std::string();
    return ItemIdText(row.offset, row.station, row.folder + "\\" + row.name);
}

std::string_view ShownName(const SearchRow& row) {
    // A folder item's own name is just ".", so the last part of its path is shown: "b" for
    // "docs\a\b". The view points into the row and must not outlive it.
    if (!row.IsFolder()) return row.name;
    const std::string_view folder = row.folder;
    const size_t cut = folder.rfind('\\');
    return cut == std::string_view::npos ? folder : folder.substr(cut + 1);
}

bool ListFolderItems(const std::string& database_folder, std::string_view station, std::string_view folder,
                     size_t limit, std::vector<SearchRow>* rows, bool* more) {
    rows->clear();
    *more = false;
    DatabaseReadHold hold(database_folder);
    FileDatabase& database = hold.Database();
    if (!database.OpenForSearch()) return false;
    constexpr int kStationIndex = 0;  // the walk that keeps to one station's records
    const std::string below = std::string(folder) + '\\';
    FileItem item;
    ResultCursor cursor;
    const std::string station_name(station);
    for (bool next = database.GetFirstItem(true, kStationIndex, item, cursor, station_name); next;
         next = database.GetNextItem(item, cursor, station_name)) {
        // The exact comparison here decides which station's items are taken, whatever the walk
        // hands over.
        if (TextOf(item.station) != station) continue;
        const std::string_view item_folder = TextOf(item.folder);
        const bool is_folder = TextOf(item.name) == ".";
        // For "docs\a", the folder item "docs\a\b" is inside; "docs\a\b\c" has a further
        // backslash, "docs\ab" lacks the separator and "docs\a" is the folder itself. A file must
        // lie in exactly the folder asked for.
        const bool inside = is_folder ? item_folder.size() > below.size() && item_folder.starts_with(below) &&
                                            item_folder.find('\\', below.size()) == std::string_view::npos
                                      : item_folder == folder;
        if (!inside) continue;
        SearchRow row;
        FillSearchRow(item, &row);
        row.offset = cursor.RecordOffset();
        rows->push_back(std::move(row));
    }
    std::sort(rows->begin(), rows->end(), [](const SearchRow& a, const SearchRow& b) {
        if (a.IsFolder() != b.IsFolder()) return a.IsFolder();
        return ShownName(a) < ShownName(b);
    });
    // Cut only after sorting, so that the rows kept are the first in list order and not the first
    // met in the walk. All of the folder's rows are in memory until then.
    if (rows->size() > limit) {
        rows->resize(limit);
        *more = true;
    }
    return true;
}

}  // namespace tovak
