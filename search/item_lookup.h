// Found items asked for again by their identifier (database/item_id.h), and
// the contents of a found folder as the database holds them: what "Open"
// reads before it asks any server.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_spec.h"

namespace tovak {

enum class ItemLookup { kFound, kNotFound, kNoDatabase };

// The item `id` names in the live database of `database_folder` (inside
// the read gate): kNotFound for an identifier that is not well formed or
// names no item of this database (another item at its record, a record
// beyond the file).
ItemLookup LookUpItem(const std::string& database_folder, std::string_view id, SearchRow* row);

// The items right inside `folder` of `station` (its files, and its
// subfolders as folder items named "."), folders first, then by name, at
// most `limit` of them; *more when the folder holds more. False when the
// database cannot be opened.
bool ListFolderItems(const std::string& database_folder, std::string_view station, std::string_view folder,
                     size_t limit, std::vector<SearchRow>* rows, bool* more);

// The identifier of a row's item (database/item_id.h); empty for a row
// without an offset (one of another site).
std::string ItemIdOf(const SearchRow& row);

// The name a row shows in a folder's list: the file's name, or the last
// part of a subfolder's path.
std::string_view ShownName(const SearchRow& row);

}  // namespace tovak
