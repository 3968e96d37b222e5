/*
 * Turns the raw fields of a search request into a SearchSpec, and database items into result rows.
 * PrepareSearch takes the station selector as given, so NormalizeStationSelector has to run before
 * it. The mask is compiled first, because the query text and the match-everything flag come from
 * the compiled query.
 */
#include "search/search_spec.h"

#include <utility>

#include "platform/text.h"

namespace tovak {

namespace {

constexpr size_t kMaxMaskCharacters = 1023;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

StationSelector NormalizeStationSelector(std::string_view raw) {
    StationSelector selector;
    const std::string_view text = Trimmed(raw);
    if (text.empty() || text == "~@") return selector;
    if (text == "~#") {
        selector.scope = StationScope::kAvailable;
        return selector;
    }
    selector.scope = StationScope::kOne;
    selector.name.assign(text);
    return selector;
}

int ValidSortColumn(int column) { return column >= 0 && column < kSortColumnCount ? column : 0; }

int IndexOfSortColumn(int column) {
    // Column 1 walks index 2, and index 1 belongs to the last column, 6. ValidSortColumn keeps the
    // subscript inside the table: -1 or 7 becomes 0.
    static constexpr int kIndexes[kSortColumnCount] = {0, 2, 3, 4, 5, 6, 1};
    return kIndexes[ValidSortColumn(column)];
}

void PrepareSearch(SearchSpec* spec, std::string_view mask, bool files, bool folders,
                   bool filesfolders, StationSelector stations, int sort_column, bool ascending) {
    std::u16string wide = platform::Utf8ToWide(std::string(mask));
    if (wide.size() > kMaxMaskCharacters) wide.resize(kMaxMaskCharacters);
    spec->mask.assign(mask);
    // One UTF-16 unit makes at most three UTF-8 bytes, so the size test spots a long mask without
    // converting back: 5000 ASCII bytes cut to 1023 units give 3069 < 5000.
    if (wide.empty()) {
        wide = u"*.*";
        spec->mask = "*.*";
    } else if (wide.size() * 3 < spec->mask.size() || platform::WideToUtf8(wide) != spec->mask) {
        // Cut or not valid UTF-8: show what is searched for.
        spec->mask = platform::WideToUtf8(wide);
    }
    spec->matches_everything = spec->query.Compile(wide) == 1;
    if (spec->matches_everything) {
        wide = u"*.*";
        spec->mask = "*.*";
    }
    spec->wide_mask = std::move(wide);
    spec->query_text = platform::WideToUtf8(spec->query.Text());
    spec->files = files;
    spec->folders = folders;
    spec->folder_only = files && filesfolders;
    spec->stations = std::move(stations);
    spec->sort_column = ValidSortColumn(sort_column);
    spec->ascending = ascending;
}

// Leaves site and offset as they were, so a caller that reuses a row has to set them itself.
void FillSearchRow(const FileItem& item, SearchRow* row) {
    row->station.assign(TextOf(item.station));
    row->folder.assign(TextOf(item.folder));
    row->name.assign(TextOf(item.name));
    row->size = item.size;
    row->created = item.creationTime;
    row->modified = item.lastWriteTime;
    row->scanned = item.scanTime;
}

}  // namespace tovak
