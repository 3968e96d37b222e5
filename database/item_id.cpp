/*
 * Makes the text identifiers of stored records and resolves them again. ItemIdText joins a record
 * number with the hash from ItemCheck, and ParseItemId takes that text apart without touching the
 * database. FindItem then reads the record and recomputes its hash, so a parsed identifier proves
 * nothing until FindItem returns true.
 */
#include "database/item_id.h"

#include <cstdio>

#include "database/file_database.h"
#include "database/order_walk.h"
#include "database/records.h"

namespace tovak {

uint64_t ItemCheck(std::string_view station, std::string_view path) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    const auto add = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    };
    for (char c : station) add(static_cast<unsigned char>(c));
    // The zero byte marks the boundary; without it "ab" + "c" and "a" + "bc" would hash alike.
    add(0);
    for (char c : path) add(static_cast<unsigned char>(c));
    return hash;
}

std::string ItemIdText(int64_t offset, std::string_view station, std::string_view path) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld-%016llx", static_cast<long long>(offset / static_cast<int64_t>(kFileRecordSize)),
                  static_cast<unsigned long long>(ItemCheck(station, path)));
    return text;
}

bool ParseItemId(std::string_view text, ItemId* id) {
    const size_t dash = text.find('-');
    // At most 12 digits keep the number below 10^12, so the multiplication by the record size in
    // FindItem cannot overflow.
    if (dash == std::string_view::npos || dash == 0 || dash > 12 || text.size() != dash + 17) return false;
    int64_t record = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        record = record * 10 + (text[i] - '0');
    }
    uint64_t check = 0;
    for (size_t i = dash + 1; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return false;
        }
        check = check << 4 | static_cast<uint64_t>(digit);
    }
    id->record = record;
    id->check = check;
    return true;
}

bool FindItem(FileDatabase& database, const ItemId& id, FileItem* item, ResultCursor& cursor) {
    if (id.record < 0) return false;
    const int64_t offset = id.record * static_cast<int64_t>(kFileRecordSize);
    const int64_t size = database.FileFile().Size();
    if (size < 0 || offset + static_cast<int64_t>(kFileRecordSize) > size) return false;
    // The item is filled before its check is compared, so after a false result it may hold another
    // record's data.
    if (!database.ReadItemAt(offset, *item, cursor)) return false;
    return ItemCheck(TextOf(item->station), TextOf(item->path)) == id.check;
}

}  // namespace tovak
